#pragma once
// The settings page: the options of pz.ini (section "软件设置"), their check boxes with the
// mutual exclusions of the reconnect options, the interval box, the protocol buttons, start at
// login, and the two buttons that switch between the node list and the settings page. The live
// values the connection logic reads sit in `VpnState`; the handlers keep them in step.
// User-interface thread only.
#include <functional>
#include <string>

#include "app/app_state.h"
#include "app/model/controls.h"
#include "nodes/list_view.h"
#include "nodes/selection.h"

namespace tarvo {

class MainWindow;

inline constexpr std::string_view kSettingsSection = "软件设置";

// Section "软件设置" of pz.ini: the five boxes ("1" ticked) and the interval text as typed.
struct AppSettings {
    bool 自启动 = false;
    bool 定时重连 = false;
    bool 自动最小化 = false;
    bool 掉线自动重连 = false;
    bool 异常掉线禁止网卡 = false;
    std::string 重连;
};

// Reads the section; a box is ticked only by the exact text "1". Missing file or keys read as
// the defaults (all unticked, empty interval).
AppSettings readAppSettings(const std::string& pzIni);
// Writes the section, key by key in table order. True when every key was written.
bool writeAppSettings(const std::string& pzIni, const AppSettings& settings);

// Section "当前选中节点" read back into a record; missing keys read as "" and 0.
NodeRecord loadSelectedNode(const std::string& pzIni);

// The main window's controls the options drive.
struct OptionsControls {
    model::CheckBox& 选择框_自启动;
    model::CheckBox& 选择框_定时重连;
    model::EditBox& 编辑框_重连;
    model::CheckBox& 选择框_掉线自动重连;
    model::CheckBox& 选择框_异常掉线禁止网卡;
    model::CheckBox& 选择框_自动最小化;
    model::RadioButton& 单选框_PPTP;
    model::RadioButton& 单选框_L2TP;
    model::RadioButton& 单选框_SSTP;
    model::Button& 按钮_软件设置;
    model::Button& 按钮_全局代理;
    model::TabControl& 选择夹EX1;
};
OptionsControls optionsControls(MainWindow& w);

struct OptionsServices {
    // Shows the adapter picker modally; true when it was confirmed. Empty: never confirmed.
    std::function<bool()> openAdapterPicker;
    // The program file that start at login runs; empty result: nothing to register.
    std::function<std::string()> programFile;
    // Start at login on (writes the entry, only for an existing program file) and off.
    std::function<bool(const std::string& programFile)> installAutostart;
    std::function<bool(const std::string& programFile)> removeAutostart;
};
// The services over the platform's autostart entry and the running program file; the picker
// is left to the caller.
OptionsServices platformOptionsServices(std::function<bool()> openAdapterPicker);

// The interval bounds of timed reconnect, in seconds.
inline constexpr int32_t kMinReconnectSeconds = 30;
inline constexpr int32_t kMaxReconnectSeconds = 9999;

class OptionsPage {
public:
    OptionsPage(AppState& state, OptionsControls controls, OptionsServices services);

    // pz.ini into the boxes (no handler runs) and back.
    void loadSettings();
    void saveSettings();

    // Events.
    void timedReconnectClicked();  // 选择框_定时重连
    void intervalFocusLost();      // 编辑框_重连
    void autoRedialClicked();      // 选择框_掉线自动重连
    void adapterGuardClicked();    // 选择框_异常掉线禁止网卡
    void autoMinimiseClicked();    // 选择框_自动最小化
    void protocolClicked(const model::RadioButton& button);
    void autoStartClicked();  // 选择框_自启动
    void showSettingsPage();  // 按钮_软件设置
    void showNodePage();      // 按钮_全局代理

    void wireEvents();

private:
    std::string pzIni() const;

    AppState& state_;
    OptionsControls c_;
    OptionsServices services_;
};

struct MainWindowHooks;

// Everything the node tab needs from the rest of the program. The window-bound ones get the
// main window they act for.
struct NodeTabServices {
    std::function<void(MainWindow&)> startRefresh;       // the refresh worker (all-nodes view)
    std::function<void(MainWindow&)> connect;            // "连接VPN(&Q)"
    std::function<void(MainWindow&)> disconnect;         // "断开VPN(&W)"
    std::function<bool(MainWindow&)> openAdapterPicker;  // modal over the window
    // Start at login (the picker member is not used: openAdapterPicker above is).
    OptionsServices options = platformOptionsServices({});
    // The parts of the cache load that are not the node tab's (user panel, connection display,
    // loaded options, refresh worker); the tab adds the combo and list fill.
    std::function<NodeCacheLoadHooks(MainWindow&)> baseLoadHooks;
};

// The node tab and the settings page of one main window, with their events wired.
class NodeTab {
public:
    NodeTab(AppState& state, MainWindow& window, const NodeTabServices& services);
    MainWindow& window;
    NodeListView view;
    NodeSelection selection;
    OptionsPage options;
};

// Fills the main window's node-tab steps: the list's columns (which also build the tab of that
// window), the cache load with the combo and list fill, the refresh command, the last chosen
// node, and loading and saving the options. Returns the way to the newest window's tab (null
// before the first window).
std::function<NodeTab*()> installNodeTabHooks(MainWindowHooks& hooks, NodeTabServices services);

}  // namespace tarvo
