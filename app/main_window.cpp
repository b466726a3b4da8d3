/*
 * Builds the main window. The constructor puts controls on the two tab pages, creates the
 * connection controller with a dialler and callbacks for IP lookup, hiding, adapters and waiting,
 * and wires the menus and buttons. onCreated runs the numbered start-up steps through optional
 * hooks, and onDestroying stops the latency tester and timers and saves the caches. Exit and
 * logout both go through the confirm window. The controller is attached to the hub while the
 * window lives and is detached before connection_ is freed.
 */
#include "app/main_window.h"

#include "nodes/latency_test.h"
#include "platform/network.h"
#include "vpn/connection_controller.h"
#include "vpn/connection_hub.h"
#include "vpn/ip_lookup.h"

#include "app/confirm_window.h"
#include "app/entry.h"
#include "app/login_window.h"

namespace tarvo {
namespace {
constexpr int kNodePage = 0;
constexpr int kSettingsPage = 1;
constexpr int kProtocolGroup = 1;
}  // namespace

MainWindow::MainWindow(model::WindowRegistry& registry, AppContext& context)
    : model::Window(registry, "TarvoIP", {50, 50, 900, 550}),
      图片框_头像(*this, "图片框_头像", {66, 76, 76, 76}, "avatar"),
      标签_用户名(*this, "标签_用户名", {45, 165, 120, 24}),
      按钮_注销(*this, "按钮_注销", {68, 200, 76, 26}, "注销"),
      标签_到期时间(*this, "标签_到期时间", {29, 234, 152, 24}, "2020-06-06 14:21:15到期"),
      按钮_全局代理(*this, "按钮_全局代理", {29, 290, 152, 36}, "线路列表"),
      按钮_软件设置(*this, "按钮_软件设置", {29, 336, 152, 36}, "软件设置"),
      按钮_连接(*this, "按钮_连接", {29, 420, 152, 44}, "连  接"),
      按钮_切换IP(*this, "按钮_切换IP", {29, 474, 152, 36}, "切换IP"),
      标签_标题(*this, "标签_标题", {20, 14, 300, 28}, "TarvoIP"),
      按钮_最小化(*this, "按钮_最小化", {835, 24, 16, 16}, "－"),
      按钮_关闭(*this, "按钮_关闭", {859, 24, 16, 16}, "×"),
      选择夹EX1(*this, "选择夹EX1", {200, 56, 690, 484}, {"线路列表", "软件设置"}, false),
      组合框_选择区域(*this, "组合框_选择区域", {212, 68, 160, 30}),
      编辑框_搜索(*this, "编辑框_搜索", {384, 68, 220, 30}, "输入线路名称"),
      按钮_搜索(*this, "按钮_搜索", {612, 68, 72, 30}, "搜索"),
      超级列表框EX1(*this, "超级列表框EX1", {212, 108, 666, 344}),
      标签_已选线路(*this, "标签_已选线路", {212, 458, 330, 24}),
      标签_状态0(*this, "标签_状态0", {548, 458, 330, 24}, "状态：未连接"),
      标签_当前IP(*this, "标签_当前IP", {212, 484, 330, 24}, "当前IP：查询中..."),
      标签_归属地(*this, "标签_归属地", {548, 484, 330, 24}, "归属地：查询中..."),
      标签_状态2(*this, "标签_状态2", {212, 510, 330, 24}, " | 信息"),
      标签_状态1(*this, "标签_状态1", {548, 510, 330, 24}, " | 信息"),
      选择框_自启动(*this, "选择框_自启动", {232, 92, 260, 24}, "电脑开机自动开启软件"),
      选择框_定时重连(*this, "选择框_定时重连", {232, 134, 130, 24}, "定时重连(秒)"),
      编辑框_重连(*this, "编辑框_重连", {368, 132, 90, 28}),
      选择框_掉线自动重连(*this, "选择框_掉线自动重连", {232, 176, 200, 24}, "掉线自动重连"),
      选择框_异常掉线禁止网卡(*this, "选择框_异常掉线禁止网卡", {232, 218, 170, 24},
                              "异常掉线禁止网卡"),
      按钮_恢复网卡(*this, "按钮_恢复网卡", {412, 216, 96, 28}, "恢复网卡"),
      标签_管理员提示(*this, "标签_管理员提示", {232, 248, 460, 24},
                      "此功能需要，启动程序时右键，以管理员身份运行"),
      选择框_自动最小化(*this, "选择框_自动最小化", {232, 290, 260, 24}, "连接成功后，自动最小化"),
      标签_模式选择(*this, "标签_模式选择", {232, 334, 120, 24}, "模式选择"),
      单选框_PPTP(*this, "单选框_PPTP", {232, 366, 80, 24}, "PPTP", "1", kProtocolGroup),
      单选框_L2TP(*this, "单选框_L2TP", {322, 366, 80, 24}, "L2TP", "3", kProtocolGroup),
      单选框_SSTP(*this, "单选框_SSTP", {412, 366, 80, 24}, "SSTP", "5", kProtocolGroup),
      时钟_连接后执行(*this, "时钟_连接后执行"),
      时钟_一键切换启动(*this, "时钟_一键切换启动"),
      _右键菜单(*this, "_右键菜单",
                {"刷新线路(&F)", "", "连接VPN(&Q)", "断开VPN(&W)", "", "测试节点(&Z)",
                 "全部测试(&X)", "", "查看收藏(&A)", "加入收藏(&S)", "取消收藏(&D)"}),
      _托盘菜单(*this, "_托盘菜单", {"隐藏/显示", "", "退出"}),
      ctx_(context) {
    // Node-list controls go on page 0 of 选择夹EX1 and settings controls on page 1; 按钮_全局代理 and
    // 按钮_软件设置 switch between those pages.
    for (model::Control* c : std::initializer_list<model::Control*>{
             &组合框_选择区域, &编辑框_搜索, &按钮_搜索, &超级列表框EX1, &标签_已选线路,
             &标签_状态0, &标签_当前IP, &标签_归属地, &标签_状态2, &标签_状态1})
        c->placeOnPage(选择夹EX1, kNodePage);
    for (model::Control* c : std::initializer_list<model::Control*>{
             &选择框_自启动, &选择框_定时重连, &编辑框_重连, &选择框_掉线自动重连,
             &选择框_异常掉线禁止网卡, &按钮_恢复网卡, &标签_管理员提示, &选择框_自动最小化,
             &标签_模式选择, &单选框_PPTP, &单选框_L2TP, &单选框_SSTP})
        c->placeOnPage(选择夹EX1, kSettingsPage);

    Dialler* dialler = ctx_.dialler;
    if (!dialler) {
        // Without a supplied dialler the window owns an UnavailableDialler, so the controller
        // always receives a reference that lives as long as the window.
        ownDialler_ = std::make_unique<UnavailableDialler>();
        dialler = ownDialler_.get();
    }
    ConnectionServices services;
    services.startIpLookup = [this] {
        // Each lookup builds a fresh target with the current liveness token and the UI dispatcher;
        // its callback writes the IP and location labels.
        IpLabelTarget target{&ctx_.ui, aliveToken(),
                             [this](const std::string& ip, const std::string& location) {
                                 标签_当前IP.setText(ip);
                                 标签_归属地.setText(location);
                             }};
        return startIpLookup(ctx_.apiBase, std::move(target));
    };
    // The controller's hide request goes through minimiseClicked, so the rule for a missing
    // notification area still applies.
    services.hideMainWindow = [this] { minimiseClicked(); };
    services.setAdapter = [](const std::string& adapter, bool up) {
        return platform::startLinkCommand(adapter, up);
    };
    // Pauses asked for by the controller keep the UI thread handling messages.
    services.waitProcessing = [this](int ms) { ctx_.ui.wait(ms); };
    connection_ = std::make_unique<ConnectionController>(
        ctx_.state,
        ConnectionControls{按钮_连接, 按钮_切换IP, 标签_状态0, 标签_状态1, 标签_状态2, 标签_当前IP,
                           标签_归属地, 单选框_PPTP, 单选框_L2TP, 单选框_SSTP, 选择框_自动最小化,
                           时钟_连接后执行, 时钟_一键切换启动, 按钮_恢复网卡},
        *dialler, std::move(services));
    connection_->wireEvents();
    hub_ = ctx_.hub;
    // indexOf is negative when the caption is absent, and such an item then gets no handler.
    if (int i = _右键菜单.indexOf("连接VPN(&Q)"); i >= 0)
        _右键菜单.setHandler(i, [this] { connection_->menuConnect(); });
    if (int i = _右键菜单.indexOf("断开VPN(&W)"); i >= 0)
        _右键菜单.setHandler(i, [this] { connection_->menuDisconnect(); });

    按钮_关闭.onClick = [this] { closeClicked(); };
    按钮_注销.onClick = [this] { logoutClicked(); };
    按钮_最小化.onClick = [this] { minimiseClicked(); };
    按钮_软件设置.onClick = [this] { 选择夹EX1.setCurrentPage(kSettingsPage); };
    按钮_全局代理.onClick = [this] { 选择夹EX1.setCurrentPage(kNodePage); };
    _托盘菜单.setHandler(_托盘菜单.indexOf("隐藏/显示"), [this] { toggleVisible(); });
    _托盘菜单.setHandler(_托盘菜单.indexOf("退出"), [this] { trayExit(); });
    _右键菜单.setHandler(_右键菜单.indexOf("刷新线路(&F)"), [this] {
        if (ctx_.main.refreshCommand) ctx_.main.refreshCommand(*this);
    });
}

void MainWindow::createStandardColumns() {
    超级列表框EX1.beginUpdate();
    // The columns are cleared first, so a second call does not add a second set.
    超级列表框EX1.clearColumns();
    超级列表框EX1.addColumn("", 60);
    超级列表框EX1.addColumn("名称", 300);
    超级列表框EX1.addColumn("运营商", 150);
    超级列表框EX1.addColumn("状态", 100);
    超级列表框EX1.setRowHeight(38);
    超级列表框EX1.endUpdate();
}

void MainWindow::resetConnectionDisplay() {
    connection_->resetConnectionDisplay();
}

MainWindow::~MainWindow() {
    // The hub loses the controller in the destructor body, before the members are destroyed, so
    // later reports cannot reach a freed controller.
    if (hub_) hub_->detach(connection_.get());
}

void MainWindow::showLoadedOptions() {
    const ReconnectPolicy& p = ctx_.state.vpnState.policy;
    选择框_定时重连.setChecked(p.ChongLian);
    // The interval is shown as decimal text, for example 30 becomes "30".
    编辑框_重连.setText(std::to_string(p.CL_JianGe));
    选择框_掉线自动重连.setChecked(p.GengHuan);
    选择框_异常掉线禁止网卡.setChecked(p.HuiFu);
}

void MainWindow::onCreated() {
    MainWindowHooks& h = ctx_.main;
    AppState& s = ctx_.state;
    // Progress reports of the dialler reach this window's controller from now on.
    if (ctx_.hub) ctx_.hub->attach(connection_.get());
    // 1. the record of the last choice, filled at step 10
    NodeRecord last;
    // 2. the login window goes; its destroy event saves APP.INI
    if (auto* login = registry().find<LoginWindow>()) login->destroy();
    // 3. tray icon
    if (h.trayAdd) h.trayAdd(*this);
    if (h.trayAttachEvents) h.trayAttachEvents(*this);
    if (h.traySetTip) h.traySetTip(kTrayTip);
    if (h.traySetIcon) h.traySetIcon();
    // 4. locks
    s.catalogue.lock.Create();
    s.vpnState.lock.Create();
    startLatencyTester();
    // 5. data folder
    if (h.computeDataFolder) s.dataFolder = h.computeDataFolder();
    // 6. list columns
    if (h.createListColumns)
        h.createListColumns(*this);
    else
        createStandardColumns();
    // 7. caches (they also start the node-list download)
    if (h.loadNodeCaches) h.loadNodeCaches(*this);
    // 8. one second with the messages (and the download's progress) processed
    auto alive = aliveToken();
    ctx_.ui.wait(1000);
    if (!Liveness::alive(alive)) return;  // closed during the wait
    // 9. the refresh command
    if (h.refreshCommand) h.refreshCommand(*this);
    // 10, 11. the last chosen node's labels
    if (h.loadSelectedNode) last = h.loadSelectedNode(*this);
    // Both labels show whatever record the hook returned; without the hook the default record is
    // used.
    标签_已选线路.setText("已选线路：" + last.province + " | " + last.city);
    标签_状态2.setText(" | " + last.province + " | " + last.city + " (单击选中/右键菜单)");
    // 12. options
    if (h.loadSettings) h.loadSettings(*this);
}

void MainWindow::startLatencyTester() {
    LatencyTesterSetup setup;
    setup.catalogue = &ctx_.state.catalogue;
    setup.dispatcher = &ctx_.ui;
    // The protocol is read again at each test, so a change of mode applies to the next test.
    setup.protocol = [this] { return static_cast<int>(ctx_.state.vpnState.MuoShi); };
    setup.tunnelActive = [this] {
        int32_t k = ctx_.state.vpnState.currentNode.linkState;
        // A tunnel counts as active for any link state in the numeric range from kConnecting to
        // kDisconnecting, inclusive.
        return k >= kConnecting && k <= kDisconnecting;
    };
    setup.writeStatus = [this](const std::string& text) { 标签_状态1.setText(text); };
    setup.refill = [this] {
        if (ctx_.main.refillList) ctx_.main.refillList(*this);
    };
    setup.finished = [this](const LatencyResults& results) {
        NodeRecord& selected = ctx_.state.selectedNode;
        // Only the selected node's YanChi is updated, matched by its domain; a domain not in the
        // results leaves it unchanged.
        if (auto it = results.find(selected.domain); it != results.end())
            selected.YanChi = it->second;
    };
    latency_ = std::make_unique<LatencyTester>(std::move(setup));
    if (int i = _右键菜单.indexOf("测试节点(&Z)"); i >= 0)
        _右键菜单.setHandler(i, [this] { latency_->testOne(ctx_.state.selectedNode); });
    if (int i = _右键菜单.indexOf("全部测试(&X)"); i >= 0)
        _右键菜单.setHandler(i, [this] { latency_->testAll(); });
}

void MainWindow::onDestroying() {
    latency_.reset();  // its worker stops before the window and the catalogue's lock go
    // Both timers get period 0 before the tray icon and caches are removed and saved.
    时钟_连接后执行.setPeriod(0);
    时钟_一键切换启动.setPeriod(0);
    if (ctx_.main.trayRemove) ctx_.main.trayRemove();
    if (ctx_.main.saveNodeCaches) ctx_.main.saveNodeCaches(*this);
    // The state file keeps what was up; the record itself is no longer connected.
    if (ctx_.state.vpnState.currentNode.linkState == kConnected)
        ctx_.state.vpnState.currentNode.linkState = kDisconnected;
    // Detaching here means no report arrives while the window is being torn down; the destructor's
    // detach repeats it.
    if (ctx_.hub) ctx_.hub->detach(connection_.get());
}

void MainWindow::openConfirm(const std::string& question) {
    // One question at a time: a second click while it is open only brings it forward.
    if (auto* open = registry().find<ConfirmWindow>()) {
        open->raise();
        return;
    }
    // The question is stored in the state before loading, because ConfirmWindow reads it in
    // onCreated and compares it in confirmClicked.
    ctx_.state.confirmQuestion = question;
    registry().load<ConfirmWindow>(ctx_, *this);
}

void MainWindow::closeClicked() {
    // Settings are saved when the exit is asked, before the answer, so they stay saved even if the
    // exit is cancelled.
    if (ctx_.main.saveSettings) ctx_.main.saveSettings(*this);
    openConfirm(kExitQuestion);
}

void MainWindow::logoutClicked() {
    openConfirm(kLogoutQuestion);
}

bool MainWindow::minimiseRequested() {
    // Without a notification area a hidden window could not be brought back: let the window
    // manager minimise it instead.
    if (ctx_.main.trayAvailable && !ctx_.main.trayAvailable()) return false;
    hide();
    return true;
}

void MainWindow::minimiseClicked() {
    // The window manager's minimise is used only when hiding was refused.
    if (!minimiseRequested()) minimise();
}

void MainWindow::trayEvent(int code) {
    // A double click toggles the window, a right-button release opens the tray menu, and any other
    // code is ignored.
    if (code == kTrayDoubleClick)
        toggleVisible();
    else if (code == kTrayRightButtonUp)
        _托盘菜单.popup();
}

void MainWindow::toggleVisible() {
    if (visible()) {
        hide();
    } else {
        show();
        // raise follows show so the returning window comes to the front.
        raise();
    }
}

void MainWindow::trayExit() {
    // The window is shown first because the confirm window is positioned relative to it.
    show();
    closeClicked();
}

}  // namespace tarvo
