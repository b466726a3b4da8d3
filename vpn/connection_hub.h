#pragma once
// The process-wide end of the dialler: progress reports and the hang-up of exit and logout reach
// the connection controller of the main window that is open now, and nothing when none is.
#include <cstdint>
#include <string>

#include "app/connection_control.h"
#include "vpn/connection_controller.h"

namespace tarvo {

class ConnectionHub final : public ConnectionControl {
public:
    // The main window's controller while that window lives (UI thread only).
    void attach(ConnectionController* controller) { current_ = controller; }
    void detach(ConnectionController* controller) {
        if (current_ == controller) current_ = nullptr;
    }
    ConnectionController* current() const { return current_; }

    // Exit and logout: the disconnect action, which hangs up and shows it.
    void hangUp() override {
        if (current_) current_->disconnect();
    }
    // A progress report, already on the UI thread. A report that arrives after the window has
    // gone (a late hang-up report) changes nothing.
    void progress(const std::string& message, int32_t code) {
        if (current_) current_->onDialProgress(message, code);
    }

private:
    ConnectionController* current_ = nullptr;
};

}  // namespace tarvo
