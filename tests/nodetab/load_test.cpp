// The node tab inside the real main window: the hooks of its creation, from the cache files and
// pz.ini to a selected node.
#include <gtest/gtest.h>

#include "../windows/harness.h"
#include "desktop/options.h"
#include "nodes/node_cache.h"
#include "screen.h"
#include "support/profile.h"

using namespace tarvo;
using namespace tarvo::nodetab;

namespace {

// Points the data folder at a cache directory under the harness's temporary path and logs in as
// bob, which previousRun also uses for its files.
struct MainWindowTab : ::testing::Test {
    MainWindowTab() {
        folder = h.temp.path() + "/cache/";
        std::filesystem::create_directories(folder);
        h.ctx.main.computeDataFolder = [this] { return folder; };
        h.state.account.userName = "bob";
    }
    ~MainWindowTab() override {
        h.windows.setListener({});
        h.state.catalogue.lock.Delete();  // the main window created them; the state never frees
        h.state.vpnState.lock.Delete();
    }
    // The caches and options a previous run of bob left behind.
    void previousRun() {
        // A separate state, pointed at the same folder, writes the caches that the main window
        // will load.
        AppState before;
        before.dataFolder = folder;
        before.account.userName = "bob";
        before.catalogue.groups = groupsOf({
            makeNode("广东", "深圳", 0, 50, 1),
            makeNode("广东", "东莞", 0, -1),
            makeNode("浙江", "杭州", 0, 20),
        });
        before.vpnState.policy.ChongLian = true;
        before.vpnState.policy.CL_JianGe = 300;
        before.vpnState.policy.HuiFu = true;  // no adapter named: off after the load
        ASSERT_TRUE(saveNodeCaches(before));
        std::string ini = folder + "pz.ini";
        // The 当前选中节点 entries name 浙江/杭州 as the last selection, and the 软件设置 entries are read into
        // the option boxes.
        writeProfileString(ini, "当前选中节点", "省份", "浙江");
        writeProfileString(ini, "当前选中节点", "城市", "杭州");
        writeProfileString(ini, "软件设置", "自动最小化", "1");
        writeProfileString(ini, "软件设置", "重连", "300");
    }
    // The services record their calls in log instead of doing network or connection work. The base
    // load hooks put the account name, connection display and options on the window and log "load
    // worker".
    MainWindow& open() {
        NodeTabServices services;
        services.startRefresh = [this](MainWindow&) { log.push_back("refresh command worker"); };
        services.connect = [this](MainWindow&) { log.push_back("connect"); };
        services.openAdapterPicker = [this](MainWindow& w) {
            log.push_back(std::string("picker over ") + w.title());
            return true;
        };
        services.baseLoadHooks = [this](MainWindow& w) {
            NodeCacheLoadHooks base;
            base.showAccount = [&w](const AccountPanelTexts& t) {
                w.标签_用户名.setText(t.userName);
            };
            base.showConnection = [&w] { w.resetConnectionDisplay(); };
            base.showOptions = [&w] { w.showLoadedOptions(); };
            base.startRefresh = [this] { log.push_back("load worker"); };
            return base;
        };
        // Hooks are installed once per fixture. currentTab then returns the tab of the window most
        // recently created, as EachMainWindowGetsATabOfItsOwn checks.
        if (!currentTab) currentTab = installNodeTabHooks(h.ctx.main, services);
        MainWindow* main = h.logIn();
        EXPECT_NE(main, nullptr);
        return *main;
    }

    wtest::Harness h;
    std::string folder;
    std::vector<std::string> log;
    std::function<NodeTab*()> currentTab;
};

TEST_F(MainWindowTab, CreationFillsComboListLabelsAndOptions) {
    previousRun();
    MainWindow& w = open();
    // Creation starts the cache-load worker and then the refresh command worker, in that order.
    EXPECT_EQ(log, (std::vector<std::string>{"load worker", "refresh command worker"}));
    EXPECT_EQ(w.标签_用户名.text(), "bob");
    // There are 3 fixed items plus 广东 and 浙江. The list holds 2 headers and 3 nodes, with 杭州 on row
    // 4.
    ASSERT_EQ(w.组合框_选择区域.items().size(), 5u);
    EXPECT_EQ(w.组合框_选择区域.items()[3].text, "广东");
    EXPECT_EQ(w.组合框_选择区域.currentIndex(), 1);
    EXPECT_EQ(w.超级列表框EX1.rowCount(), 5u);
    EXPECT_EQ(w.超级列表框EX1.cell(4, 1), "杭州");
    EXPECT_EQ(h.state.catalogue.groups[0].nodes[0].ShouCang, 1);
    // The saved selection fills the labels, yet selectedNode stays empty until a row is clicked.
    EXPECT_EQ(w.标签_已选线路.text(), "已选线路：浙江 | 杭州");
    EXPECT_EQ(w.标签_状态2.text(), " | 浙江 | 杭州 (单击选中/右键菜单)");
    EXPECT_EQ(h.state.selectedNode.domain, "");  // nothing selected until a click
    // pz.ini has the last word on the boxes; the loaded policy stays until a click.
    EXPECT_TRUE(w.选择框_自动最小化.checked());
    EXPECT_FALSE(w.选择框_定时重连.checked());
    EXPECT_EQ(w.编辑框_重连.text(), "300");
    EXPECT_TRUE(h.state.vpnState.policy.ChongLian);
    EXPECT_FALSE(h.state.vpnState.policy.HuiFu);

    // Row 1 is 深圳, the first node under the 广东 header.
    w.超级列表框EX1.rowClicked(1);
    EXPECT_EQ(h.state.selectedNode.city, "深圳");
    // The selection reaches pz.ini only once it is flushed.
    currentTab()->selection.flushSelectionFile();
    EXPECT_EQ(loadSelectedNode(folder + "pz.ini").city, "深圳");
    w.超级列表框EX1.rowRightClicked(1);
    EXPECT_TRUE(w._右键菜单.itemEnabled(kMenuConnect));
    w._右键菜单.trigger(kMenuConnect);
    EXPECT_EQ(log.back(), "connect");

    // Checking this box opens the adapter picker over the main window. The picker returns true
    // here, so HuiFu turns on.
    w.选择框_异常掉线禁止网卡.click();
    EXPECT_EQ(log.back(), "picker over TarvoIP");
    EXPECT_TRUE(h.state.vpnState.policy.HuiFu);
    w.选择框_掉线自动重连.click();
    w.按钮_关闭.click();  // saves the options before asking
    // The close button saves the options, so the just-checked box reads back as "1".
    EXPECT_EQ(readProfileString(folder + "pz.ini", "软件设置", "掉线自动重连"), "1");
}

TEST_F(MainWindowTab, EachMainWindowGetsATabOfItsOwn) {
    previousRun();
    MainWindow& first = open();
    EXPECT_EQ(&currentTab()->window, &first);
    // The first window is destroyed and collected before the second opens, and its tab must not
    // serve the new window.
    first.destroy();
    h.windows.collect();
    MainWindow& second = open();
    EXPECT_EQ(&currentTab()->window, &second);
    EXPECT_EQ(second.组合框_选择区域.items().size(), 5u);
    // Row 4 of the new window's list is 杭州, as in the first window.
    second.超级列表框EX1.rowClicked(4);
    EXPECT_EQ(h.state.selectedNode.city, "杭州");
}

// With no cache files or pz.ini, only the fixed combo items remain, the list is empty and the
// selection label shows empty province and city.
TEST_F(MainWindowTab, FirstStartWithoutFiles) {
    MainWindow& w = open();
    EXPECT_EQ(w.组合框_选择区域.items().size(), 3u);
    EXPECT_EQ(w.超级列表框EX1.rowCount(), 0u);
    EXPECT_EQ(w.标签_已选线路.text(), "已选线路： | ");
    EXPECT_FALSE(w.选择框_自启动.checked());
    EXPECT_EQ(w.编辑框_重连.text(), "");
}

}  // namespace
