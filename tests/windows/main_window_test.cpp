/*
 * Tests for MainWindow use the same Harness. Most start from loggedIn(), which completes a login
 * so a main window exists and then clears the call log. They check layout, labels, the option
 * display, the exit and logout questions answered in a ConfirmWindow, tray events and the tray
 * menu. Each hook call is recorded as a string in h.log, so several tests compare the whole log to
 * fix the order of steps. Tests that replace a hook in h.ctx.main or h.ui.onWait do so before the
 * step that calls it.
 */
#include <gtest/gtest.h>

#include "app/confirm_window.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "harness.h"
#include "vpn/adapter_picker_window.h"

using namespace tarvo;
using wtest::Harness;

namespace {

using Log = std::vector<std::string>;

struct MainWindowTest : ::testing::Test {
    Harness h;
    // Logged in, with the log of the login cleared.
    MainWindow& loggedIn() {
        // After the clear, h.log holds only the calls that the test itself triggers.
        MainWindow* main = h.logIn();
        EXPECT_NE(main, nullptr);
        h.log.clear();
        return *main;
    }
    // Returns null when no question is open, so tests use it both to reach the question and to
    // check that it has gone.
    ConfirmWindow* confirm() { return h.windows.find<ConfirmWindow>(); }
};

// Creation runs in a fixed order: the tray steps, the data folder, the list columns, the node
// caches, a wait of 1000, then refresh, the selected node and the settings. loadNodeCaches is
// replaced here to record the column count, which shows the four columns exist before the caches
// load.
TEST_F(MainWindowTest, CreationRunsItsStepsInOrder) {
    h.state.loggedOut = true;
    h.windows.load<LoginWindow>(h.ctx).按钮_登录.click();
    h.log.clear();
    h.ctx.main.loadNodeCaches = [this](MainWindow& w) {
        h.log.push_back("loadNodeCaches columns=" +
                        std::to_string(w.超级列表框EX1.columns().size()));
    };
    h.succeedLogin();
    EXPECT_EQ(h.log,
              (Log{"trayAdd", "trayAttachEvents", "traySetTip TarvoIP", "traySetIcon",
                   "computeDataFolder locks=1", "createListColumns", "loadNodeCaches columns=4",
                   "wait 1000", "refreshCommand", "loadSelectedNode", "loadSettings"}));
    EXPECT_EQ(h.state.dataFolder, "/home/u/.cache/tarvoip/");
    EXPECT_EQ(h.windows.find<LoginWindow>(), nullptr);
    // the login window was already gone (and saved) before the tray step
    EXPECT_EQ(h.ini.get(h.iniPath(), "YongHu", "DangQian"), "");
}

// Besides checking fixed geometry, the test checks that 按钮_软件设置 swaps the node list for the
// settings page and that 按钮_全局代理 swaps it back. The picker is loaded only so it can take part in
// the bounds check.
TEST_F(MainWindowTest, ListColumnsAndControlsStandWhereTheyBelong) {
    auto& w = loggedIn();
    const auto& cols = w.超级列表框EX1.columns();
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[1].title, "名称");
    EXPECT_EQ(cols[3].width, 100);
    EXPECT_EQ(w.超级列表框EX1.rowHeight(), 38);
    EXPECT_EQ(w.geometry(), (model::Rect{50, 50, 900, 550}));
    EXPECT_EQ(w.按钮_关闭.geometry(), (model::Rect{859, 24, 16, 16}));
    EXPECT_EQ(w.选择夹EX1.geometry(), (model::Rect{200, 56, 690, 484}));
    EXPECT_EQ(w.按钮_连接.caption(), "连  接");
    EXPECT_EQ(w.时钟_连接后执行.period(), 0);
    EXPECT_TRUE(w.超级列表框EX1.shown());
    EXPECT_FALSE(w.选择框_自启动.shown());
    w.按钮_软件设置.click();
    EXPECT_TRUE(w.选择框_自启动.shown());
    EXPECT_FALSE(w.超级列表框EX1.shown());
    w.按钮_全局代理.click();
    EXPECT_TRUE(w.超级列表框EX1.shown());
    EXPECT_EQ(w._右键菜单.items().size(), 11u);
    EXPECT_EQ(w._托盘菜单.items()[2].caption, "退出");
    // every window's controls stay inside it
    AdapterPickerWindow& picker = h.windows.load<AdapterPickerWindow>(h.state, AdapterLister{});
    // Control geometry is relative to its window, so each control's right and bottom edges must
    // not pass the window's width and height. For example, 按钮_关闭 at x 859 with width 16 ends at
    // 875, which is within 900.
    for (model::Window* win :
         {static_cast<model::Window*>(&w), static_cast<model::Window*>(&picker)})
        for (auto* c : win->controls()) {
            auto g = c->geometry();
            EXPECT_LE(g.x + g.width, win->geometry().width) << c->name();
            EXPECT_LE(g.y + g.height, win->geometry().height) << c->name();
        }
}

// With no last node, both labels keep their separators around the empty fields. Each row sets
// h.lastNode before logging in and destroys the window afterwards, so the next row gets a new main
// window.
TEST_F(MainWindowTest, LastChosenNodeLabels) {
    struct Case {
        std::string province, city, chosen, summary;
    } cases[] = {
        {"", "", "已选线路： | ", " |  |  (单击选中/右键菜单)"},
        {"广东", "深圳", "已选线路：广东 | 深圳", " | 广东 | 深圳 (单击选中/右键菜单)"},
    };
    for (auto& c : cases) {
        h.lastNode.province = c.province;
        h.lastNode.city = c.city;
        auto& w = loggedIn();
        EXPECT_EQ(w.标签_已选线路.text(), c.chosen);
        EXPECT_EQ(w.标签_状态2.text(), c.summary);
        w.destroy();
    }
}

// resetConnectionDisplay leaves exactly one protocol radio ticked, according to MuoShi. Values
// outside 1, 3 and 5, such as 0 and 7, are rewritten to 1 and tick PPTP. 单选框_SSTP is ticked before
// each call, so a stale tick must be cleared.
TEST_F(MainWindowTest, DisconnectedDisplayAndLoadedOptions) {
    auto& w = loggedIn();
    struct Case {
        int32_t muoShi;
        const model::RadioButton& checked;
        int32_t after;
    } cases[] = {
        {1, w.单选框_PPTP, 1}, {3, w.单选框_L2TP, 3}, {5, w.单选框_SSTP, 5},
        {0, w.单选框_PPTP, 1}, {7, w.单选框_PPTP, 1},
    };
    for (auto& c : cases) {
        h.state.vpnState.MuoShi = c.muoShi;
        w.单选框_SSTP.setChecked(true);
        w.resetConnectionDisplay();
        int checkedCount =
            w.单选框_PPTP.checked() + w.单选框_L2TP.checked() + w.单选框_SSTP.checked();
        EXPECT_EQ(checkedCount, 1) << c.muoShi;
        EXPECT_TRUE(c.checked.checked()) << c.muoShi;
        EXPECT_EQ(h.state.vpnState.MuoShi, c.after);
    }
    // YinChang ticks 自动最小化, and the address labels fall back to their 未连接 texts.
    h.state.vpnState.YinChang = true;
    w.resetConnectionDisplay();
    EXPECT_TRUE(w.选择框_自动最小化.checked());
    EXPECT_EQ(w.标签_状态2.text(), " (单击选中/右键菜单)");
    EXPECT_EQ(w.标签_当前IP.text(), "当前IP：未连接");
    EXPECT_EQ(w.标签_归属地.text(), "归属地：未连接");

    // showLoadedOptions copies the policy into the boxes. ChongLian ticks 定时重连, CL_JianGe 120
    // shows as "120" and HuiFu ticks 异常掉线禁止网卡, while 掉线自动重连 stays unticked.
    h.state.vpnState.policy.ChongLian = true;
    h.state.vpnState.policy.CL_JianGe = 120;
    h.state.vpnState.policy.HuiFu = true;
    w.showLoadedOptions();
    EXPECT_TRUE(w.选择框_定时重连.checked());
    EXPECT_EQ(w.编辑框_重连.text(), "120");
    EXPECT_FALSE(w.选择框_掉线自动重连.checked());
    EXPECT_TRUE(w.选择框_异常掉线禁止网卡.checked());
}

// Clicking 按钮_关闭 saves the options before any answer is given. Confirming then hangs up, removes
// the tray icon and saves the caches, in that order. The question is modal and owned by the main
// window; with the main window moved to (100, 40), it opens at (430, 190).
TEST_F(MainWindowTest, ExitSavesOptionsAsksThenHangsUpAndLeavesNoWindow) {
    auto& w = loggedIn();
    w.move(100, 40);
    w.按钮_关闭.click();
    auto* c = confirm();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->标签_温馨提示.text(), "是否确定退出程序？");
    EXPECT_EQ(c->geometry(), (model::Rect{430, 190, 241, 209}));
    EXPECT_TRUE(c->modal());
    EXPECT_EQ(c->owner(), &w);
    EXPECT_EQ(h.log, (Log{"saveSettings"}));
    c->按钮_确定.click();
    EXPECT_EQ(h.log, (Log{"saveSettings", "hangUp", "trayRemove", "saveNodeCaches"}));
    EXPECT_TRUE(h.windows.empty());
    h.ui.pump();  // frees them
}

TEST_F(MainWindowTest, CancelAndCloseOfTheQuestionChangeNothing) {
    // Both dismiss buttons are looked up by name, and the cast relies on each being a
    // model::Button. Either one leaves the main window open and visible.
    for (const char* button : {"按钮_取消", "按钮_关闭"}) {
        auto& w = loggedIn();
        w.按钮_关闭.click();
        static_cast<model::Button*>(confirm()->findControl(button))->click();
        EXPECT_EQ(confirm(), nullptr) << button;
        EXPECT_EQ(h.windows.find<MainWindow>(), &w) << button;
        EXPECT_TRUE(w.visible());
        EXPECT_EQ(h.log, (Log{"saveSettings"})) << button;  // the options were written anyway
        w.destroy();
    }
}

// Unlike exit, logout saves no options before it asks. Confirming runs the same teardown, sets
// state.loggedOut and opens a login window filled from the INI, which does not log in by itself.
// The alive token is taken first so a rebuilt main window can be told from the old one.
TEST_F(MainWindowTest, LogoutOpensAFreshLoginWindowThatDoesNotLogInAgainByItself) {
    h.ini.set(h.iniPath(), "YongHu", "DangQian", "bob");
    h.ini.set(h.iniPath(), "bob", "MiMi", "pw");
    h.ini.set(h.iniPath(), "bob", "JiZu", "1");
    h.ini.set(h.iniPath(), "bob", "ZiDong", "1");
    auto& w = loggedIn();
    auto firstAlive = w.aliveToken();
    h.state.loggedOut = false;  // first logout of this run
    w.按钮_注销.click();
    EXPECT_EQ(h.log, Log{});  // the options are not saved here
    EXPECT_EQ(confirm()->标签_温馨提示.text(), "是否确定注销？");
    confirm()->按钮_确定.click();
    EXPECT_EQ(h.log, (Log{"hangUp", "trayRemove", "saveNodeCaches"}));
    EXPECT_TRUE(h.state.loggedOut);
    ASSERT_EQ(h.windows.size(), 1u);
    auto* login = h.windows.find<LoginWindow>();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->visible());
    EXPECT_EQ(login->编辑框_账号.text(), "bob");
    EXPECT_EQ(login->编辑框_密码.text(), "pw");
    EXPECT_TRUE(h.logins.empty());
    // logging in again builds the main window from scratch, tray icon included
    login->按钮_登录.click();
    h.log.clear();
    h.succeedLogin();
    EXPECT_EQ(h.log.front(), "trayAdd");
    // A new window, not the old one (whose memory the allocator may well have reused).
    EXPECT_FALSE(Liveness::alive(firstAlive));
    EXPECT_NE(h.windows.find<MainWindow>(), nullptr);
}

// 按钮_确定 acts on state.confirmQuestion. A text that matches neither question leaves both windows
// open and calls no hook.
TEST_F(MainWindowTest, UnknownQuestionDoesNothing) {
    auto& w = loggedIn();
    w.按钮_注销.click();
    h.state.confirmQuestion = "?";
    confirm()->按钮_确定.click();
    EXPECT_NE(confirm(), nullptr);
    EXPECT_EQ(h.windows.size(), 2u);
    EXPECT_EQ(h.log, Log{});
}

// Codes such as 1120 and 1130 leave the window as it is. kTrayDoubleClick hides the shown window,
// and kTrayRightButtonUp asks once for the menu. Menu item 0 shows the hidden window again and
// item 2 exits.
TEST_F(MainWindowTest, TrayEventsAndMenu) {
    auto& w = loggedIn();
    w.trayEvent(1120);
    w.trayEvent(1130);
    EXPECT_TRUE(w.visible());
    w.trayEvent(kTrayDoubleClick);
    EXPECT_FALSE(w.visible());
    w.trayEvent(kTrayRightButtonUp);
    EXPECT_EQ(w._托盘菜单.popupRequests(), 1);
    w._托盘菜单.trigger(0);  // 隐藏/显示
    EXPECT_TRUE(w.visible());
    w.按钮_最小化.click();
    EXPECT_FALSE(w.visible());
    // exit from the tray while hidden: the window shows first, then asks
    w._托盘菜单.trigger(2);
    EXPECT_TRUE(w.visible());
    ASSERT_NE(confirm(), nullptr);
    EXPECT_EQ(h.state.confirmQuestion, "是否确定退出程序？");
    // a second exit while the question is open asks no second question
    w._托盘菜单.trigger(2);
    EXPECT_EQ(h.windows.size(), 2u);
}

// When trayAvailable returns false, 按钮_最小化 minimises the window through its observer instead of
// hiding it, so the window stays visible.
TEST_F(MainWindowTest, MinimiseWithoutANotificationAreaKeepsTheWindowReachable) {
    h.ctx.main.trayAvailable = [] { return false; };
    auto& w = loggedIn();
    int minimised = 0;
    w.setObserver([&](const model::Window&, model::WindowChange c) {
        if (c == model::WindowChange::Minimise) ++minimised;
    });
    w.按钮_最小化.click();
    EXPECT_TRUE(w.visible());
    EXPECT_EQ(minimised, 1);
}

TEST_F(MainWindowTest, WindowClosedDuringTheCreationWaitStopsCreating) {
    h.state.loggedOut = true;
    h.windows.load<LoginWindow>(h.ctx).按钮_登录.click();
    // onWait fires at the creation's wait step. Destroying the main window there must stop the
    // remaining steps, so refreshCommand never appears and the teardown still ends with
    // saveNodeCaches.
    h.ui.onWait = [this](int) { h.windows.find<MainWindow>()->destroy(); };
    h.log.clear();
    h.succeedLogin();
    EXPECT_TRUE(h.windows.empty());
    EXPECT_EQ(h.log.back(), "saveNodeCaches");
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "refreshCommand"), 0);
}

}  // namespace
