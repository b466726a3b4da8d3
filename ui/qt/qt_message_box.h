/*
 * Declares the Qt implementation of the program's message box interface.
 */
#pragma once
#include "app/message_box.h"

namespace tarvo::qt {

class QtMessageBox final : public MessageBox {
public:
    void show(const std::string& text, const std::string& caption) override;
};

}  // namespace tarvo::qt
