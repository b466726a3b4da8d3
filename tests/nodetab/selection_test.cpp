/*
 * Tests NodeSelection on a Tab filled with three nodes in two groups. Left clicks on node rows
 * move the highlight and, unless connected, also the selected node, its labels and the 当前选中节点
 * section of pz.ini; tests call flushSelectionFile before reading that section back. Right clicks
 * set the enabled state and captions of the menu items from the selection and connection state.
 * Menu commands reach the connect, disconnect and favourite actions, and the last test round-trips
 * every NodeRecord field through writeSelectionToIni and loadSelectedNode.
 */
#include "nodes/selection.h"

#include <gtest/gtest.h>

#include "../support/temp_folder.h"
#include "desktop/options.h"
#include "screen.h"
#include "support/profile.h"

using namespace tarvo;
using namespace tarvo::nodetab;

namespace {

struct SelectionTest : ::testing::Test {
    SelectionTest() {
        tab.state.dataFolder = temp.path() + "/";
        // 深圳 has latency 50, 广州 has latency -1, and 杭州 has latency 20 and is a favourite.
        tab.state.catalogue.groups = groupsOf({
            makeNode("广东", "深圳", 0, 50),
            makeNode("广东", "广州", 0, -1),
            makeNode("浙江", "杭州", 0, 20, 1),
        });
        tab.view.fillAllView();  // [广东] 深圳 广州 [浙江] 杭州
    }
    std::string ini() const { return tab.state.dataFolder + "pz.ini"; }
    const model::ListRow& row(int i) const { return tab.screen.超级列表框EX1.row(i); }

    tarvo::testing::TempFolder temp;
    Tab tab;
};

TEST_F(SelectionTest, ClickOnANodeHighlightsSelectsWritesAndNamesIt) {
    auto& list = tab.screen.超级列表框EX1;
    // A group row, a negative index and an index past the end are all ignored.
    list.rowClicked(0);  // group row
    list.rowClicked(-1);
    list.rowClicked(99);
    EXPECT_EQ(tab.state.selectedRow, 0);  // untouched from its start value
    EXPECT_EQ(tab.state.selectedRowData, 0);
    EXPECT_EQ(row(0).icon, 0);

    list.rowClicked(1);
    EXPECT_EQ(tab.state.selectedRow, 1);
    EXPECT_EQ(row(1).icon, model::kIconSelection);
    EXPECT_EQ(row(1).color, kSelectedTextColor);
    // NodeRef::make(1, 1) is the reference of groups[0].nodes[0], so both numbers count from one.
    EXPECT_EQ(tab.state.selectedRowData, NodeRef::make(1, 1));
    EXPECT_EQ(tab.state.selectedNode.domain, tab.state.catalogue.groups[0].nodes[0].domain);
    EXPECT_EQ(tab.screen.标签_已选线路.text(), "已选线路：广东 | 深圳");
    EXPECT_EQ(tab.screen.标签_状态2.text(), " | 广东 | 深圳 (单击选中/右键菜单)");
    tab.selection.flushSelectionFile();
    EXPECT_EQ(readProfileString(ini(), "当前选中节点", "城市"), "深圳");

    // Row 4 is 杭州; row 1 goes back to no icon and the plain list colour.
    list.rowClicked(4);
    EXPECT_EQ(row(1).icon, 0);
    EXPECT_EQ(row(1).color, kListTextColor);
    EXPECT_EQ(row(4).icon, model::kIconSelection);
    EXPECT_EQ(tab.state.selectedNode.city, "杭州");
    tab.selection.flushSelectionFile();
    EXPECT_EQ(readProfileString(ini(), "当前选中节点", "省份"), "浙江");
}

TEST_F(SelectionTest, WhileConnectedAClickMovesOnlyTheHighlight) {
    auto& list = tab.screen.超级列表框EX1;
    list.rowClicked(1);
    // Changing the caption to "断  开" is all this test does to make the tab count as connected.
    tab.screen.按钮_连接.setCaption("断  开");
    list.rowClicked(4);
    EXPECT_EQ(tab.state.selectedRow, 4);
    EXPECT_EQ(row(4).icon, model::kIconSelection);
    EXPECT_EQ(row(1).icon, 0);
    EXPECT_EQ(tab.state.selectedNode.city, "深圳");
    EXPECT_EQ(tab.state.selectedRowData, NodeRef::make(1, 1));
    EXPECT_EQ(tab.screen.标签_已选线路.text(), "已选线路：广东 | 深圳");
    tab.selection.flushSelectionFile();
    EXPECT_EQ(readProfileString(ini(), "当前选中节点", "城市"), "深圳");
}

TEST_F(SelectionTest, AStaleReferenceSelectsNothing) {
    // Row 4's data still refers to the second group, which is gone, so the click resolves to no
    // node: selectedNode stays empty and the label stays blank.
    tab.state.catalogue.groups.pop_back();  // 浙江 goes while its row is still shown
    tab.screen.超级列表框EX1.rowClicked(4);
    EXPECT_EQ(tab.state.selectedNode.domain, "");
    EXPECT_EQ(tab.screen.标签_已选线路.text(), "");
}

TEST_F(SelectionTest, RightClickMenuFollowsSelectionAndConnectionRowByRow) {
    struct Case {
        const char* what;
        int clickRow;       // -1: nothing selected
        int32_t linkState;  // of the connection's current node
        bool currentIsSelected;
        // enabled: refresh, connect, disconnect, test, test all, favourites view, add, remove
        std::string enabled;
        std::string connectCaption, disconnectCaption;
    } cases[] = {
        {"nothing selected", -1, 4, false, "10001100", "连接VPN(&Q)", "断开VPN(&W)"},
        {"latency -1", 2, 2, true, "10011110", "连接VPN(&Q)", "断开VPN(&W)"},
        {"connected to it", 1, 2, true, "10111110", "连接VPN(&Q)", "断开VPN(&W)"},
        {"connected elsewhere", 1, 2, false, "11011110", "连接VPN(&Q)", "断开VPN(&W)"},
        {"connecting", 1, 1, false, "10011110", "连接中..", "断开VPN(&W)"},
        {"disconnecting", 1, 3, false, "10011110", "连接VPN(&Q)", "断开中.."},
        {"disconnected", 1, 4, false, "11011110", "连接VPN(&Q)", "断开VPN(&W)"},
        {"never dialled", 1, 0, false, "11011110", "连接VPN(&Q)", "断开VPN(&W)"},
        {"favourite selected", 4, 0, false, "11011101", "连接VPN(&Q)", "断开VPN(&W)"},
        {"unknown state", 1, 7, false, "10011110", "连接VPN(&Q)", "断开VPN(&W)"},
    };
    // Listed in the order of the digits in each case's enabled string.
    const int items[] = {kMenuRefresh,      kMenuConnect,        kMenuDisconnect,
                         kMenuTestNode,     kMenuTestAll,        kMenuShowFavourites,
                         kMenuAddFavourite, kMenuRemoveFavourite};
    for (const auto& c : cases) {
        // A fresh Tab for each case, so nothing from an earlier case carries over; it copies the
        // fixture's groups and fills its own list.
        Tab fresh;
        fresh.state.dataFolder = temp.path() + "/";
        fresh.state.catalogue.groups = tab.state.catalogue.groups;
        fresh.view.fillAllView();
        if (c.clickRow >= 0) fresh.screen.超级列表框EX1.rowClicked(c.clickRow);
        // Set after the left click and before the right click, so the menu is built from these
        // values.
        fresh.state.vpnState.currentNode.linkState = c.linkState;
        fresh.state.vpnState.currentNode.domain =
            c.currentIsSelected ? fresh.state.selectedNode.domain : "other.example.net";
        // Captions left by an earlier state must not survive into a state that names them.
        if (c.clickRow >= 0 && c.linkState != 7) {
            fresh.screen._右键菜单.setItemCaption(kMenuConnect, "连接中..");
            fresh.screen._右键菜单.setItemCaption(kMenuDisconnect, "断开中..");
        }
        int before = fresh.screen._右键菜单.popupRequests();
        // An index of -1 still rebuilds and pops the menu; popupRequests grows by exactly one in
        // every case, including when nothing is selected.
        fresh.screen.超级列表框EX1.rowRightClicked(-1);
        std::string enabled;
        for (int i : items) enabled += fresh.screen._右键菜单.itemEnabled(i) ? '1' : '0';
        EXPECT_EQ(enabled, c.enabled) << c.what;
        EXPECT_EQ(fresh.screen._右键菜单.items()[kMenuConnect].caption, c.connectCaption) << c.what;
        EXPECT_EQ(fresh.screen._右键菜单.items()[kMenuDisconnect].caption, c.disconnectCaption)
            << c.what;
        EXPECT_EQ(fresh.screen._右键菜单.popupRequests(), before + 1) << c.what;
    }
}

TEST_F(SelectionTest, MenuCommandsReachTheirActions) {
    auto& list = tab.screen.超级列表框EX1;
    auto& menu = tab.screen._右键菜单;
    list.rowClicked(1);
    list.rowRightClicked(1);
    // The selected node is made the current one with linkState 2 before the second right click,
    // the same situation as the "connected to it" case.
    menu.trigger(kMenuConnect);
    tab.state.vpnState.currentNode = tab.state.selectedNode;
    tab.state.vpnState.currentNode.linkState = 2;
    list.rowRightClicked(1);
    menu.trigger(kMenuDisconnect);
    menu.trigger(kMenuTestNode);  // no action, no crash
    EXPECT_EQ(tab.menuCalls, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(SelectionTest, FavouritesMarkTheCatalogueNodeAndShowInTheNextFill) {
    auto& list = tab.screen.超级列表框EX1;
    auto& menu = tab.screen._右键菜单;
    list.rowClicked(1);  // 深圳
    list.rowRightClicked(1);
    // The flag is written into the catalogue node itself, so the next favourites fill lists 深圳
    // beside 杭州, which was already a favourite.
    menu.trigger(kMenuAddFavourite);
    EXPECT_EQ(tab.state.catalogue.groups[0].nodes[0].ShouCang, 1);
    // The menu now offers to remove it.
    list.rowRightClicked(1);
    EXPECT_FALSE(menu.itemEnabled(kMenuAddFavourite));
    EXPECT_TRUE(menu.itemEnabled(kMenuRemoveFavourite));
    tab.view.fillFavouritesView();
    EXPECT_EQ(tab.rowsText(), "[广东] 深圳 [浙江] 杭州");

    // Refilled with all nodes first, because row 4 is 杭州 only in the full view; in the favourites
    // view it sits at row 3.
    tab.view.fillAllView();
    list.rowClicked(4);  // 杭州
    list.rowRightClicked(4);
    menu.trigger(kMenuRemoveFavourite);
    EXPECT_EQ(tab.state.catalogue.groups[1].nodes[0].ShouCang, 0);
    tab.view.fillFavouritesView();
    EXPECT_EQ(tab.rowsText(), "[广东] 深圳");

    tab.state.selectedRowData = NodeRef::make(7, 1);  // stale: ignored
    tab.selection.addFavourite();
    tab.state.selectedRowData = NodeRef::make(1, 9);
    tab.selection.removeFavourite();
    // Neither stale reference changed anything, so 深圳 keeps ShouCang 1.
    EXPECT_EQ(tab.state.catalogue.groups[0].nodes[0].ShouCang, 1);
}

TEST_F(SelectionTest, HistoryListsNodesWithAUse) {
    // Only 杭州 is given a use; the other nodes keep makeNode's default of 0 and are left out of the
    // history.
    tab.state.catalogue.groups[1].nodes[0].useCount = 2;
    tab.view.fillHistoryView();
    EXPECT_EQ(tab.rowsText(), "[浙江] 杭州");
}

TEST_F(SelectionTest, SelectionSectionRoundTripsEveryField) {
    NodeRecord n = makeNode("广东", "深圳 南山", 3, -1, 1, 4);
    n.url = "http://a.example.net/x?y=1";
    // 9007199254740993 is 2^53 + 1, a value a double cannot hold exactly, so this checks that the
    // time survives both the file and its text form without rounding.
    n.update_time = 9007199254740993LL;
    n.linkState = 2;
    // A negative stamp checks that the sign survives the round trip.
    n.seenStamp = -123456;
    ASSERT_TRUE(writeSelectionToIni(ini(), n));
    NodeRecord back = loadSelectedNode(ini());
    EXPECT_EQ(back.province, n.province);
    EXPECT_EQ(back.city, n.city);
    EXPECT_EQ(back.domain, n.domain);
    EXPECT_EQ(back.url, n.url);
    EXPECT_EQ(back.isp, n.isp);
    EXPECT_EQ(back.update_time, n.update_time);
    EXPECT_EQ(back.status, n.status);
    EXPECT_EQ(back.YanChi, n.YanChi);
    EXPECT_EQ(back.ShouCang, n.ShouCang);
    EXPECT_EQ(back.linkState, n.linkState);
    EXPECT_EQ(back.useCount, n.useCount);
    EXPECT_EQ(back.seenStamp, n.seenStamp);
    // 计数 holds useCount and 最后时间 holds update_time, both as plain decimal text.
    EXPECT_EQ(readProfileString(ini(), "当前选中节点", "计数"), "4");
    EXPECT_EQ(readProfileString(ini(), "当前选中节点", "最后时间"), "9007199254740993");

    // Without a data folder nothing lands in the current folder.
    EXPECT_EQ(pzIniPath(""), "");
    // An empty folder gives an empty path, and writing to that path reports failure.
    EXPECT_FALSE(writeSelectionToIni(pzIniPath(""), n));

    // A missing file loads as a default record, with empty strings and zero numbers.
    NodeRecord none = loadSelectedNode(temp.path() + "/missing.ini");
    EXPECT_EQ(none.province, "");
    EXPECT_EQ(none.update_time, 0);
    EXPECT_EQ(none.status, 0);
}

}  // namespace
