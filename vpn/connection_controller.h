#pragma once
// The connection controller: dials and hangs up through the dialler, follows its progress
// reports, keeps the main window's connection controls in step, and runs the watchdog (drop
// check, timed reconnect, redial), the one-click switch and the adapter guard's actions.
// Everything runs on the UI thread; progress reports arrive there through the dispatcher.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/model/controls.h"
#include "vpn/dialler.h"

namespace tarvo {

// The main window's controls that the controller drives.
struct ConnectionControls {
    model::Button& 按钮_连接;
    model::Button& 按钮_切换IP;
    model::Label& 标签_状态0;
    model::Label& 标签_状态1;
    model::Label& 标签_状态2;
    model::Label& 标签_当前IP;
    model::Label& 标签_归属地;
    model::RadioButton& 单选框_PPTP;
    model::RadioButton& 单选框_L2TP;
    model::RadioButton& 单选框_SSTP;
    model::CheckBox& 选择框_自动最小化;
    model::Timer& 时钟_连接后执行;
    model::Timer& 时钟_一键切换启动;
    model::Button& 按钮_恢复网卡;
};

// Milliseconds of a monotonic 64-bit clock: it never wraps, so the timed reconnect keeps firing
// after any uptime. Tests advance it by hand.
using TickSource = std::function<int64_t()>;
int64_t steadyTickMs();

// What the controller does beyond its controls; each has a working default.
struct ConnectionServices {
    // Starts the public-IP lookup; false when it cannot start.
    std::function<bool()> startIpLookup;
    // Hides the main window as its minimise button does.
    std::function<void()> hideMainWindow;
    // Starts "turn adapter off/on" without waiting; the result is not looked at.
    std::function<bool(const std::string& adapter, bool up)> setAdapter;
    // Waits while the UI keeps processing events.
    std::function<void(int ms)> waitProcessing;
    TickSource now = steadyTickMs;
};

class ConnectionController {
public:
    ConnectionController(AppState& state, ConnectionControls controls, Dialler& dialler,
                         ConnectionServices services);

    // Dials `currentNode` with protocol `MuoShi`; false when the dialler refused.
    bool dialCurrentNode();
    void hangUp();
    void connectSelected();
    void disconnect();
    // The progress routine's body, on the UI thread. Returns 0.
    int32_t onDialProgress(const std::string& message, int32_t code);
    void resetConnectionDisplay();

    // Events of the window.
    void connectButtonPressed();  // 按钮_连接
    void menuConnect();           // "连接VPN(&Q)"
    void menuDisconnect();        // "断开VPN(&W)"
    void watchdogTick();          // 时钟_连接后执行
    void switchIp();              // 按钮_切换IP
    void switchTick();            // 时钟_一键切换启动
    void restoreAdapter();        // 按钮_恢复网卡
    // The node with the lowest measured latency below 100 ms, first found on ties.
    std::optional<NodeRecord> pickFastestNode();

    // Hooks the controls' events (buttons, timers) to the actions above.
    void wireEvents();

    int32_t linkState() const { return state_.vpnState.currentNode.linkState; }

private:
    void setBothButtons(bool enabled);
    void stopWatchdog();
    void showDisconnected();
    std::string refusalText(const char* fallback);

    AppState& state_;
    ConnectionControls c_;
    Dialler& dialler_;
    ConnectionServices services_;
};

}  // namespace tarvo
