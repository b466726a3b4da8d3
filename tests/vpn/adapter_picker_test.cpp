/*
 * Tests openAdapterPicker, which shows a modal AdapterPickerWindow over an owner window and writes
 * the chosen adapter name into state.vpnState.policy.HF_WangKa. run posts the user's actions
 * before opening the picker, so they run from inside the picker's modal wait, find the window by
 * type and act on it. The picker's return value tells whether it was confirmed, and the adapter
 * list comes from the lambda given at each call.
 */
#include "vpn/adapter_picker_window.h"

#include <gtest/gtest.h>

#include "app/queue_dispatcher.h"

using namespace tarvo;

namespace {

struct Owner : model::Window {
    explicit Owner(model::WindowRegistry& r) : model::Window(r, "owner", {50, 50, 900, 550}) {}
};

struct Picker : ::testing::Test {
    QueueDispatcher ui;
    model::WindowRegistry windows{ui};
    AppState state;
    // The owner window is loaded while the fixture is built. The adapters are listed in this
    // order, so index 1 is wlan0 and index 2 is veth1.
    Owner& owner = windows.load<Owner>();
    std::vector<std::string> adapters{"eth0", "wlan0", "veth1"};

    // Runs the modal picker; `act` is what the user does once it shows.
    bool run(std::function<void(AdapterPickerWindow&)> act) {
        ui.post([this, act] {
            if (auto* p = windows.find<AdapterPickerWindow>()) act(*p);
        });
        return openAdapterPicker(windows, owner, state, [this] { return adapters; });
    }
};

}  // namespace

TEST_F(Picker, ConfirmTakesTheSelectedAdapter) {
    EXPECT_TRUE(run([](AdapterPickerWindow& p) {
        EXPECT_TRUE(p.modal());
        EXPECT_EQ(p.组合框_网卡组.items().size(), 3u);
        EXPECT_EQ(p.组合框_网卡组.currentIndex(), 0);
        p.组合框_网卡组.userSelect(1);
        p.按钮_确定.click();
    }));
    EXPECT_EQ(state.vpnState.policy.HF_WangKa, "wlan0");
    // The next picker starts on the entry picked before.
    EXPECT_FALSE(run([](AdapterPickerWindow& p) {
        EXPECT_EQ(p.组合框_网卡组.currentIndex(), 1);
        p.按钮_关闭.click();
    }));
}

TEST_F(Picker, CancelStillTakesTheEntrySelectedButReturnsFalse) {
    EXPECT_FALSE(run([](AdapterPickerWindow& p) {
        p.组合框_网卡组.userSelect(2);
        p.按钮_取消.click();
    }));
    EXPECT_EQ(state.vpnState.policy.HF_WangKa, "veth1");
}

TEST_F(Picker, NoAdaptersConfirmsAnEmptyName) {
    adapters.clear();
    // state.pickedAdapterName is set beforehand, yet confirming an empty list still writes an
    // empty name.
    state.pickedAdapterName = "old";
    EXPECT_TRUE(run([](AdapterPickerWindow& p) { p.按钮_确定.click(); }));
    EXPECT_EQ(state.vpnState.policy.HF_WangKa, "");
}

TEST_F(Picker, ASecondPickerIsRefusedWhileOneIsOpen) {
    bool inner = true;
    EXPECT_FALSE(run([&](AdapterPickerWindow& p) {
        // The nested call happens while the first picker is still open and returns false at once.
        inner = openAdapterPicker(windows, owner, state, [this] { return adapters; });
        p.按钮_取消.click();
    }));
    EXPECT_FALSE(inner);
}
