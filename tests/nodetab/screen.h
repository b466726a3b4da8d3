/*
 * Builds the node-tab test fixture. Screen declares the tab's controls on a bare model window and
 * hands out the three control bundles that NodeListView, NodeSelection and OptionsPage take.
 * makeNode and groupsOf build catalogue data. Tab owns an AppState, a registry holding one Screen,
 * and a view and a selection wired to it, whose callbacks count refreshes and record menu actions.
 * Tab creates the catalogue and vpnState locks before any wiring and deletes them when it goes;
 * rowsText and rowOf read the list back for assertions.
 */
#pragma once
// The node tab's controls on a bare window, as the main window holds them, with the view, the
// selection and the options wired to them, and a catalogue built in the test.
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/model/window.h"
#include "app/queue_dispatcher.h"
#include "desktop/options.h"
#include "nodes/list_view.h"
#include "nodes/node_catalogue.h"
#include "nodes/selection.h"

namespace tarvo::nodetab {

struct Screen : model::Window {
    explicit Screen(model::WindowRegistry& r) : Window(r, "test", {0, 0, 900, 550}) {}
    model::ComboBox 组合框_选择区域{*this, "组合框_选择区域", {}};
    model::EditBox 编辑框_搜索{*this, "编辑框_搜索", {}, "输入线路名称"};
    model::Button 按钮_搜索{*this, "按钮_搜索", {}, "搜索"};
    model::ReportList 超级列表框EX1{*this, "超级列表框EX1", {10, 10, 600, 400}};
    model::Label 标签_状态2{*this, "标签_状态2", {}, " | 信息"};
    model::Label 标签_已选线路{*this, "标签_已选线路", {}};
    model::Button 按钮_连接{*this, "按钮_连接", {}, "连  接"};
    model::CheckBox 选择框_自启动{*this, "选择框_自启动", {}};
    model::CheckBox 选择框_定时重连{*this, "选择框_定时重连", {}};
    model::EditBox 编辑框_重连{*this, "编辑框_重连", {}};
    model::CheckBox 选择框_掉线自动重连{*this, "选择框_掉线自动重连", {}};
    model::CheckBox 选择框_异常掉线禁止网卡{*this, "选择框_异常掉线禁止网卡", {}};
    model::CheckBox 选择框_自动最小化{*this, "选择框_自动最小化", {}};
    // The argument after the caption is the tag string that OptionsPage stores into MuoShi: 1, 3
    // and 5 for these three buttons.
    model::RadioButton 单选框_PPTP{*this, "单选框_PPTP", {}, "PPTP", "1", 1};
    model::RadioButton 单选框_L2TP{*this, "单选框_L2TP", {}, "L2TP", "3", 1};
    model::RadioButton 单选框_SSTP{*this, "单选框_SSTP", {}, "SSTP", "5", 1};
    model::Button 按钮_软件设置{*this, "按钮_软件设置", {}, "软件设置"};
    model::Button 按钮_全局代理{*this, "按钮_全局代理", {}, "线路列表"};
    // Two pages, index 0 and index 1, switched by 按钮_全局代理 and 按钮_软件设置.
    model::TabControl 选择夹EX1{*this, "选择夹EX1", {}, {"线路列表", "软件设置"}, false};
    // Empty strings are separators, and they count as items: in the tests, items()[kMenuConnect]
    // reads 连接VPN(&Q).
    model::Menu _右键菜单{*this,
                          "_右键菜单",
                          {"刷新线路(&F)", "", "连接VPN(&Q)", "断开VPN(&W)", "", "测试节点(&Z)",
                           "全部测试(&X)", "", "查看收藏(&A)", "加入收藏(&S)", "取消收藏(&D)"}};

    // Each bundle lists its controls in the order of its aggregate's fields; the list, 标签_状态2 and
    // the menu appear in two bundles, so the view and the selection share them.
    NodeListControls listControls() {
        return {组合框_选择区域, 编辑框_搜索, 按钮_搜索, 超级列表框EX1, 标签_状态2, _右键菜单};
    }
    SelectionControls selectionControls() {
        return {超级列表框EX1, 按钮_连接, 标签_已选线路, 标签_状态2, _右键菜单};
    }
    OptionsControls optionsControls() {
        return {选择框_自启动,
                选择框_定时重连,
                编辑框_重连,
                选择框_掉线自动重连,
                选择框_异常掉线禁止网卡,
                选择框_自动最小化,
                单选框_PPTP,
                单选框_L2TP,
                单选框_SSTP,
                按钮_软件设置,
                按钮_全局代理,
                选择夹EX1};
    }
};

inline NodeRecord makeNode(std::string province, std::string city, int32_t status = 0,
                           int32_t latency = 0, int32_t favourite = 0, int32_t uses = 0) {
    NodeRecord n;
    n.province = std::move(province);
    n.city = std::move(city);
    // The domain is derived from a hash of "province/city" modulo 100000, so the same place always
    // gets the same domain and different places usually get different ones; the selection tests
    // match nodes by domain.
    n.domain = "n" + std::to_string(std::hash<std::string>{}(n.province + "/" + n.city) % 100000) +
               ".example.net";
    n.url = "http://" + n.domain + "/";
    n.isp = "电信";
    n.update_time = 1700000000;
    n.status = status;
    n.YanChi = latency;
    n.ShouCang = favourite;
    n.linkState = 4;
    n.useCount = uses;
    return n;
}

// Groups built from nodes in order, as the parse does.
inline std::vector<NodeGroup> groupsOf(const std::vector<NodeRecord>& nodes) {
    // A province seen again joins its existing group even when others came between, so groups keep
    // the order of first appearance and nodes keep input order.
    std::vector<NodeGroup> groups;
    for (const NodeRecord& n : nodes) {
        NodeGroup* g = nullptr;
        for (auto& x : groups)
            if (x.name == n.province) g = &x;
        // The pointer is taken after emplace_back, so growth of the vector cannot leave it
        // pointing at moved storage.
        if (!g) g = &groups.emplace_back(NodeGroup{n.province, {}});
        g->nodes.push_back(n);
    }
    return groups;
}

// One window with everything wired; the catalogue's lock is created as the main window does.
struct Tab {
    // The locks are created before the columns are made and the events wired; the destructor body
    // runs before members are destroyed, so they are deleted while state still exists.
    Tab() {
        state.catalogue.lock.Create();
        state.vpnState.lock.Create();
        createNodeListColumns(screen.超级列表框EX1, state);
        view.wireEvents();
        selection.wireEvents();
    }
    ~Tab() {
        state.catalogue.lock.Delete();
        state.vpnState.lock.Delete();
    }
    // Rows as text: a group row is "[name]", a node row its city ("∅" when empty).
    std::string rowsText() const {
        std::string out;
        const auto& list = screen.超级列表框EX1;
        for (size_t i = 0; i < list.rowCount(); ++i) {
            if (!out.empty()) out += ' ';
            const std::string& head = list.cell(i, 0);
            // A row whose data gives NodeRef::node of 0 is a group row; this is how group and node
            // rows are told apart.
            if (NodeRef::node(list.rowData(i)) == 0)
                out += "[" + head + "]";
            else
                out += list.cell(i, 1).empty() ? "∅" : list.cell(i, 1);
        }
        return out;
    }
    // Returns the first node row whose column-1 text equals the city, skipping group rows, or -1
    // when none matches.
    int rowOf(const std::string& city) const {
        const auto& list = screen.超级列表框EX1;
        for (size_t i = 0; i < list.rowCount(); ++i)
            if (NodeRef::node(list.rowData(i)) != 0 && list.cell(i, 1) == city)
                return static_cast<int>(i);
        return -1;
    }

    AppState state;
    QueueDispatcher ui;
    model::WindowRegistry windows{ui};
    // Bound after windows, which it is loaded from; the view and the selection below take their
    // controls from it, so member order here is construction order.
    Screen& screen = windows.load<Screen>();
    int refreshes = 0;
    // The refresh callback only counts its calls.
    NodeListView view{state, screen.listControls(), {[this] { ++refreshes; }}};
    std::vector<std::string> menuCalls;
    // The connect and disconnect actions append their names to menuCalls in the order they are
    // triggered.
    NodeSelection selection{state,
                            screen.selectionControls(),
                            {[this] { menuCalls.push_back("connect"); },
                             [this] { menuCalls.push_back("disconnect"); }}};
};

}  // namespace tarvo::nodetab
