#pragma once
// The working window, from a successful login to an exit or logout: user panel, node list tab,
// settings tab, connection controls, the two timers and the two menus. Its creation sets up the
// tray icon, the locks, the data folder, the list and the caches in a fixed order.
#include <functional>
#include <memory>
#include <string>

#include "app/model/window.h"
#include "nodes/node_list.h"
#include "nodes/node_record.h"

namespace tarvo {

struct AppContext;
class MainWindow;
class ConnectionController;
class ConnectionHub;
class LatencyTester;
class Dialler;

// The steps of the main window's life that other parts of the program carry out. Each is called
// at its place in the order; an empty one is skipped.
struct MainWindowHooks {
    // tray icon
    std::function<void(MainWindow&)> trayAdd;
    std::function<void(MainWindow&)> trayAttachEvents;  // events go to MainWindow::trayEvent
    std::function<void(const std::string& tip)> traySetTip;
    std::function<void()> traySetIcon;
    std::function<void()> trayRemove;
    std::function<bool()> trayAvailable;  // false: a desktop without a notification area
    // node catalogue
    std::function<std::string()> computeDataFolder;
    std::function<void(MainWindow&)> createListColumns;  // empty: the list's standard columns
    std::function<void(MainWindow&)> loadNodeCaches;
    std::function<void(MainWindow&)> refreshCommand;  // the menu command "刷新线路(&F)"
    std::function<void(MainWindow&)> refillList;      // the current view again, no download
    std::function<void(MainWindow&)> saveNodeCaches;
    // options
    std::function<NodeRecord(MainWindow&)> loadSelectedNode;
    std::function<void(MainWindow&)> loadSettings;
    std::function<void(MainWindow&)> saveSettings;
};

inline constexpr const char* kExitQuestion = "是否确定退出程序？";
inline constexpr const char* kLogoutQuestion = "是否确定注销？";
inline constexpr const char* kTrayTip = "TarvoIP";
// Tray event codes: left double click, right button up.
inline constexpr int kTrayDoubleClick = 515;
inline constexpr int kTrayRightButtonUp = 517;

class MainWindow final : public model::Window, public RefreshView {
public:
    MainWindow(model::WindowRegistry& registry, AppContext& context);
    ~MainWindow() override;

    AppContext& context() const { return ctx_; }
    // The connection controls' behaviour: dial, hang up, progress, watchdog, switch, restore.
    ConnectionController& connection() { return *connection_; }

    // user panel
    model::PictureBox 图片框_头像;
    model::Label 标签_用户名;
    model::Button 按钮_注销;
    model::Label 标签_到期时间;
    model::Button 按钮_全局代理;
    model::Button 按钮_软件设置;
    model::Button 按钮_连接;
    model::Button 按钮_切换IP;
    // title bar
    model::Label 标签_标题;
    model::Button 按钮_最小化;
    model::Button 按钮_关闭;
    // tab control: page 0 node list, page 1 settings
    model::TabControl 选择夹EX1;
    // node page
    model::ComboBox 组合框_选择区域;
    model::EditBox 编辑框_搜索;
    model::Button 按钮_搜索;
    model::ReportList 超级列表框EX1;
    model::Label 标签_已选线路;
    model::Label 标签_状态0;
    model::Label 标签_当前IP;
    model::Label 标签_归属地;
    model::Label 标签_状态2;
    model::Label 标签_状态1;
    // settings page
    model::CheckBox 选择框_自启动;
    model::CheckBox 选择框_定时重连;
    model::EditBox 编辑框_重连;
    model::CheckBox 选择框_掉线自动重连;
    model::CheckBox 选择框_异常掉线禁止网卡;
    model::Button 按钮_恢复网卡;
    model::Label 标签_管理员提示;
    model::CheckBox 选择框_自动最小化;
    model::Label 标签_模式选择;
    model::RadioButton 单选框_PPTP;
    model::RadioButton 单选框_L2TP;
    model::RadioButton 单选框_SSTP;
    // timers
    model::Timer 时钟_连接后执行;
    model::Timer 时钟_一键切换启动;
    // menus
    model::Menu _右键菜单;
    model::Menu _托盘菜单;

    // The list's standard columns: the province column, then 名称, 运营商, 状态.
    void createStandardColumns();
    // The connection controls' disconnected look: protocol from MuoShi (other values become
    // PPTP, 1), auto-minimise from YinChang, the hint and IP labels.
    void resetConnectionDisplay();
    // The reconnect options of the connection record shown in their controls.
    void showLoadedOptions();

    // Events.
    void closeClicked();     // 按钮_关闭 and the tray menu's "退出"
    void logoutClicked();    // 按钮_注销
    void minimiseClicked();  // 按钮_最小化
    void trayEvent(int code);
    void toggleVisible();  // the tray menu's "隐藏/显示"
    void trayExit();       // the tray menu's "退出"

    // RefreshView: the node-list download's progress.
    void setStatus1(const std::string& text) override { 标签_状态1.setText(text); }

    void closeRequested() override { closeClicked(); }
    bool minimiseRequested() override;

protected:
    void onCreated() override;
    void onDestroying() override;

private:
    void openConfirm(const std::string& question);
    void startLatencyTester();

    AppContext& ctx_;
    std::unique_ptr<Dialler> ownDialler_;  // when the program gave none
    std::unique_ptr<ConnectionController> connection_;
    ConnectionHub* hub_ = nullptr;            // outlives the program's windows
    std::unique_ptr<LatencyTester> latency_;  // "测试节点(&Z)" / "全部测试(&X)"
};

}  // namespace tarvo
