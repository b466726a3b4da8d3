#pragma once
// The small window in which the user picks the network adapter to disable when the tunnel drops,
// and the modal run of it that the adapter guard's check box uses.
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/model/window.h"

namespace tarvo {

using AdapterLister = std::function<std::vector<std::string>()>;

class AdapterPickerWindow final : public model::Window {
public:
    AdapterPickerWindow(model::WindowRegistry& registry, AppState& state, AdapterLister adapters);

    model::Label 标签EX1;
    model::ComboBox 组合框_网卡组;
    model::Button 按钮_确定;
    model::Button 按钮_取消;
    model::Button 按钮_关闭;

protected:
    void onCreated() override;

private:
    void selectionChanged(int index);

    AppState& state_;
    AdapterLister adapters_;
};

// Shows the picker modally over `owner` and waits (the UI keeps processing events) until it has
// closed; then `HF_WangKa` takes the entry last selected, also when the picker was cancelled.
// Returns whether it was closed with its OK button; false at once when a picker is already open.
bool openAdapterPicker(model::WindowRegistry& registry, model::Window& owner, AppState& state,
                       AdapterLister adapters);

}  // namespace tarvo
