#pragma once
// The small window in which the user picks the network adapter to disable when the tunnel drops.
// Its list and buttons are filled and handled by the adapter guard.
#include "app/model/window.h"

namespace tarvo {

class AdapterPickerWindow final : public model::Window {
public:
    explicit AdapterPickerWindow(model::WindowRegistry& registry);

    model::Label 标签EX1;
    model::ComboBox 组合框_网卡组;
    model::Button 按钮_确定;
    model::Button 按钮_取消;
    model::Button 按钮_关闭;
};

}  // namespace tarvo
