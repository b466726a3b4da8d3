/*
 * Builds the adapter-picker window model and fills its combo box from the lister each time the
 * window is created. Every selection is copied into state_.pickedAdapterName. 按钮_确定 sets
 * state_.pickerConfirmed and destroys the window; cancel and close only destroy it.
 * openAdapterPicker loads one picker modally over its owner and centres it. It then waits until
 * either window dies and copies the last pick into the policy's HF_WangKa.
 */
#include "vpn/adapter_picker_window.h"

namespace tarvo {

AdapterPickerWindow::AdapterPickerWindow(model::WindowRegistry& registry, AppState& state,
                                         AdapterLister adapters)
    : model::Window(registry, "请选择要禁用的网卡", {50, 50, 323, 197}),
      标签EX1(*this, "标签EX1", {24, 52, 120, 24}, "请选择网卡："),
      组合框_网卡组(*this, "组合框_网卡组", {24, 82, 275, 30}),
      按钮_确定(*this, "按钮_确定", {48, 140, 90, 32}, "确定"),
      按钮_取消(*this, "按钮_取消", {185, 140, 90, 32}, "取消"),
      按钮_关闭(*this, "按钮_关闭", {291, 16, 16, 16}, "×"),
      state_(state),
      adapters_(std::move(adapters)) {
    组合框_网卡组.onSelectionChanged = [this](int index) { selectionChanged(index); };
    按钮_确定.onClick = [this] {
        state_.pickerConfirmed = true;
        destroy();
    };
    按钮_取消.onClick = [this] { destroy(); };
    按钮_关闭.onClick = [this] { destroy(); };
}

void AdapterPickerWindow::onCreated() {
    // Reset on every creation, so a picker that closes any other way than through 按钮_确定 reports
    // false.
    state_.pickerConfirmed = false;
    for (const std::string& name : adapters_ ? adapters_() : std::vector<std::string>())
        组合框_网卡组.addItem(name, 0);
    组合框_网卡组.setCurrentIndex(0);
    const auto& items = 组合框_网卡组.items();
    // Reselects the adapter picked last time if it is still listed; otherwise the first entry
    // (index 0) stays selected.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].text == state_.pickedAdapterName) {
            组合框_网卡组.setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    // Stores the resulting selection explicitly, so pickedAdapterName matches the shown entry even
    // when no selection event arrives.
    selectionChanged(组合框_网卡组.currentIndex());
}

void AdapterPickerWindow::selectionChanged(int index) {
    const auto& items = 组合框_网卡组.items();
    // An empty list has no selected entry, whose text is empty.
    if (index >= 0 && static_cast<size_t>(index) < items.size())
        state_.pickedAdapterName = items[static_cast<size_t>(index)].text;
    else
        state_.pickedAdapterName.clear();
}

bool openAdapterPicker(model::WindowRegistry& registry, model::Window& owner, AppState& state,
                       AdapterLister adapters) {
    if (registry.find<AdapterPickerWindow>()) return false;
    auto& picker = registry.load<AdapterPickerWindow>(state, std::move(adapters));
    picker.setModal(true, &owner);
    // Centres the picker on its owner using the fixed 323x197 size given in the constructor; e.g.
    // an owner at x 100 with width 623 gives x 100 + 150 = 250.
    picker.move(owner.geometry().x + (owner.geometry().width - 323) / 2,
                owner.geometry().y + (owner.geometry().height - 197) / 2);
    auto alive = picker.aliveToken();
    auto ownerAlive = owner.aliveToken();
    while (Liveness::alive(alive) && Liveness::alive(ownerAlive)) registry.dispatcher().wait(50);
    if (Liveness::alive(alive)) picker.destroy();  // the owner went first
    state.vpnState.policy.HF_WangKa = state.pickedAdapterName;
    return state.pickerConfirmed;
}

}  // namespace tarvo
