#include "vpn/adapter_picker_window.h"

namespace tarvo {

AdapterPickerWindow::AdapterPickerWindow(model::WindowRegistry& registry)
    : model::Window(registry, "请选择要禁用的网卡", {50, 50, 323, 197}),
      标签EX1(*this, "标签EX1", {24, 52, 120, 24}, "请选择网卡："),
      组合框_网卡组(*this, "组合框_网卡组", {24, 82, 275, 30}),
      按钮_确定(*this, "按钮_确定", {48, 140, 90, 32}, "确定"),
      按钮_取消(*this, "按钮_取消", {185, 140, 90, 32}, "取消"),
      按钮_关闭(*this, "按钮_关闭", {291, 16, 16, 16}, "×") {}

}  // namespace tarvo
