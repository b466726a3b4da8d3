/*
 * Tests ConnectionController against FakeDialler and a ConnectionScreen of model controls, with no
 * real network. The fixture fills the catalogue with one group of one node, sets the account, and
 * routes each service (IP lookup, window hide, adapter command, wait, clock) into counters and
 * lists the tests read back. onDialProgress turns dialler progress into link state, captions,
 * buttons and watchdog period. watchdogTick and switchTick are called by hand instead of by the
 * screen's timers, so each test decides when a drop, redial or switch is seen. connectNow leaves
 * the controller connected to gd1.nodes.example, the usual starting point.
 */
#include "vpn/connection_controller.h"

#include <gtest/gtest.h>

#include "app/model/window.h"
#include "app/queue_dispatcher.h"
#include "connection_screen.h"
#include "nodes/node_catalogue.h"

using namespace tarvo;
using namespace tarvo::model;

namespace {

class FakeDialler : public Dialler {
public:
    // result is what dial returns, and 0 is the refused dial below. tunnelIp returns ip, and an
    // empty ip is how the tests make the watchdog see a drop. A non-empty reason must replace the
    // usual failure text.
    int32_t result = 1;
    std::string ip = "10.64.0.2";
    std::string reason;
    std::vector<DialRequest> dials;
    int hangUps = 0;

    int32_t dial(const DialRequest& r) override {
        dials.push_back(r);
        return result;
    }
    void hangUp() override { ++hangUps; }
    std::string tunnelIp() override { return ip; }
    std::string unavailableReason() override { return reason; }
};

NodeRecord node(std::string domain, int32_t latency = 0) {
    NodeRecord n;
    n.province = "广东";
    n.city = "深圳";
    n.domain = std::move(domain);
    n.YanChi = latency;
    return n;
}

struct Fixture : ::testing::Test {
    QueueDispatcher ui;
    WindowRegistry registry{ui};
    tarvo::testing::ConnectionScreen s{registry};
    AppState state;
    FakeDialler dialler;
    // The clock is what now() returns. It counts milliseconds, since the timed reconnect test adds
    // CL_JianGe × 1000.
    int64_t clock = 1'000'000;
    int ipLookups = 0;
    int hides = 0;
    bool lookupStarts = true;
    std::vector<std::pair<std::string, bool>> adapterCommands;
    std::vector<int> waits;
    std::unique_ptr<ConnectionController> c;

    void SetUp() override {
        state.catalogue.lock.Create();
        state.account.userName = "demo";
        // The password holds '&' and a space; the dial test expects it in the DialRequest
        // unchanged.
        state.account.password = "p&ss word";
        state.catalogue.groups.push_back({"广东", {node("gd1.nodes.example", 40)}});
        ConnectionServices svc;
        svc.startIpLookup = [this] {
            ++ipLookups;
            return lookupStarts;
        };
        svc.hideMainWindow = [this] { ++hides; };
        svc.setAdapter = [this](const std::string& a, bool up) {
            adapterCommands.emplace_back(a, up);
            return true;
        };
        svc.waitProcessing = [this](int ms) { waits.push_back(ms); };
        svc.now = [this] { return clock; };
        c = std::make_unique<ConnectionController>(state, s.controls(), dialler, svc);
    }

    void connectNow() {
        state.selectedNode = node("gd1.nodes.example");
        c->connectButtonPressed();
        c->onDialProgress("VPN连接成功", 0);
    }
    bool buttonsEnabled() const { return s.按钮_连接.enabled() && s.按钮_切换IP.enabled(); }
};

using Controller = Fixture;

// For each code, the controls are reset to marker values and linkState is set to 9, then the
// report's effects are read back. "(unchanged)" and 9 mean the code left those alone. Codes 4 and
// 6 both disconnect and stop the watchdog, but only 4 enables the buttons again. For every code,
// including 77, 标签_状态1 becomes " | " plus the message, and the call returns 0.
TEST_F(Controller, ProgressCodesDriveStateCaptionsAndButtons) {
    struct Case {
        int32_t code;
        std::string caption;
        std::string state0;
        int32_t linkState;
        bool buttonsAfter;  // buttons start disabled
        int watchdog;       // watchdog period after (it starts at 1000)
    } cases[] = {
        {0, "断  开", "状态：已连接", 2, true, 1000},
        {1, "连接中..", "状态：连接中..", 1, false, 1000},
        {2, "连  接", "状态：已断开", 4, true, 1000},
        {3, "(unchanged)", "(unchanged)", 9, false, 1000},
        {4, "连  接", "状态：已断开", 4, true, 0},
        {5, "断开中..", "状态：断开中..", 3, false, 1000},
        {6, "连  接", "状态：已断开", 4, false, 0},
        {77, "(unchanged)", "(unchanged)", 9, false, 1000},
    };
    for (const Case& k : cases) {
        s.按钮_连接.setCaption("(unchanged)");
        s.标签_状态0.setText("(unchanged)");
        s.按钮_连接.setEnabled(false);
        s.按钮_切换IP.setEnabled(false);
        s.时钟_连接后执行.setPeriod(1000);
        state.vpnState.currentNode.linkState = 9;
        EXPECT_EQ(c->onDialProgress("msg", k.code), 0);
        EXPECT_EQ(s.按钮_连接.caption(), k.caption) << k.code;
        EXPECT_EQ(s.标签_状态0.text(), k.state0) << k.code;
        EXPECT_EQ(state.vpnState.currentNode.linkState, k.linkState) << k.code;
        EXPECT_EQ(buttonsEnabled(), k.buttonsAfter) << k.code;
        EXPECT_EQ(s.时钟_连接后执行.period(), k.watchdog) << k.code;
        EXPECT_EQ(s.标签_状态1.text(), " | msg") << k.code;
    }
}

// The message "24" leaves the label as it was, while an empty message still writes the separator.
TEST_F(Controller, MessageTwentyFourLeavesTheLabelAndEmptyMessageClearsIt) {
    s.标签_状态1.setText(" | before");
    c->onDialProgress("24", 1);
    EXPECT_EQ(s.标签_状态1.text(), " | before");
    EXPECT_EQ(state.vpnState.currentNode.linkState, 1);
    c->onDialProgress("", 1);
    EXPECT_EQ(s.标签_状态1.text(), " | ");
}

TEST_F(Controller, ConnectedReportCountsUseStartsLookupAndWatchdog) {
    // The domains differ only in letter case. The connected report also calls hideMainWindow
    // because 选择框_自动最小化 is checked, stores now() as lastTick, starts one IP lookup and sets the
    // watchdog to 1000 ms.
    state.catalogue.groups[0].nodes.push_back(node("GD1.nodes.example"));
    state.vpnState.currentNode = node("Gd1.Nodes.Example");
    s.选择框_自动最小化.setChecked(true);
    clock = 5000;
    c->onDialProgress("ok", 0);
    EXPECT_EQ(state.catalogue.groups[0].nodes[0].useCount, 1);  // first match, any letter case
    EXPECT_EQ(state.catalogue.groups[0].nodes[1].useCount, 0);
    EXPECT_EQ(ipLookups, 1);
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(state.vpnState.policy.lastTick, 5000);
    EXPECT_EQ(s.时钟_连接后执行.period(), 1000);

    // When the lookup cannot start, both IP labels show the query error text.
    lookupStarts = false;
    c->onDialProgress("ok", 0);
    EXPECT_EQ(s.标签_当前IP.text(), "当前IP：查询错误...");
    EXPECT_EQ(s.标签_归属地.text(), "归属地：查询错误...");
}

TEST_F(Controller, ConnectDialsTheSelectionWithAccountAndProtocol) {
    // Protocol 0 is dialled as 1, and the other values pass through. Only 5 adds ":4433" to the
    // server, and the entry is always "VPN".
    for (int32_t proto : {0, 1, 3, 5}) {
        dialler.dials.clear();
        state.vpnState.MuoShi = proto;
        state.selectedNode = node("gd1.nodes.example");
        c->connectButtonPressed();
        ASSERT_EQ(dialler.dials.size(), 1u);
        const DialRequest& r = dialler.dials[0];
        EXPECT_EQ(r.entry, "VPN");
        EXPECT_EQ(r.server, proto == 5 ? "gd1.nodes.example:4433" : "gd1.nodes.example");
        EXPECT_EQ(r.protocol, proto == 0 ? 1 : proto);
        EXPECT_EQ(r.userName, "demo");
        EXPECT_EQ(r.password, "p&ss word");
        EXPECT_EQ(state.vpnState.currentNode.linkState, 1);
        EXPECT_FALSE(s.按钮_连接.enabled());  // until a progress report
    }
}

TEST_F(Controller, RefusedDialShowsFailureAndMissingDiallerSaysWhy) {
    // A dial returning 0 sets the failure text, linkState 4 and the not-connected IP label, and
    // enables the buttons again. The dialler's reason, when set, is shown in place of that text.
    dialler.result = 0;
    c->connectButtonPressed();  // no selection, no current node: the server is empty
    ASSERT_EQ(dialler.dials.size(), 1u);
    EXPECT_EQ(dialler.dials[0].server, "");
    EXPECT_EQ(s.标签_状态1.text(), " | 连接VPN失败 请重启系统");
    EXPECT_EQ(state.vpnState.currentNode.linkState, 4);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(s.标签_当前IP.text(), "当前IP：未连接");

    dialler.reason = "拨号组件加载失败(libx.so)，请重新安装软件";
    c->connectButtonPressed();
    EXPECT_EQ(s.标签_状态1.text(), " | 拨号组件加载失败(libx.so)，请重新安装软件");
}

// Each of the three captions other than "连  接" hangs up once, shows 节点已断开, puts the caption back
// and stops the watchdog.
TEST_F(Controller, AnyOtherCaptionDisconnects) {
    connectNow();
    for (const char* caption : {"断  开", "连接中..", "断开中.."}) {
        dialler.hangUps = 0;
        s.按钮_连接.setCaption(caption);
        c->connectButtonPressed();
        EXPECT_EQ(dialler.hangUps, 1) << caption;
        EXPECT_EQ(s.标签_状态1.text(), " | 节点已断开");
        EXPECT_EQ(s.按钮_连接.caption(), "连  接");
        EXPECT_EQ(s.时钟_连接后执行.period(), 0);
        EXPECT_EQ(state.vpnState.currentNode.linkState, 4);
    }
}

// Only the last case hangs up. The row data must name a node, not 0 or a group row, and the
// selected node must be the connected one.
TEST_F(Controller, MenuDisconnectOnlyForTheConnectedClickedNode) {
    connectNow();
    struct Case {
        int32_t rowData;
        std::string selected;
        bool disconnects;
    } cases[] = {
        {0, "gd1.nodes.example", false},
        {NodeRef::make(1, 0), "gd1.nodes.example", false},  // a group row
        {NodeRef::make(1, 1), "other.nodes.example", false},
        {NodeRef::make(1, 1), "gd1.nodes.example", true},
    };
    for (const Case& k : cases) {
        dialler.hangUps = 0;
        state.vpnState.currentNode.linkState = 2;
        state.selectedRowData = k.rowData;
        state.selectedNode = node(k.selected);
        c->menuDisconnect();
        EXPECT_EQ(dialler.hangUps, k.disconnects ? 1 : 0) << k.rowData << k.selected;
    }
}

// MuoShi 1, 3 and 5 check the PPTP, L2TP and SSTP radios. Any other value checks PPTP and is
// rewritten to 1. YinChang sets 选择框_自动最小化.
TEST_F(Controller, ResetConnectionDisplayChecksTheProtocolRadio) {
    struct Case {
        int32_t muoShi;
        int checkedIndex;
        int32_t after;
    } cases[] = {{1, 0, 1}, {3, 1, 3}, {5, 2, 5}, {0, 0, 1}, {7, 0, 1}};
    for (const Case& k : cases) {
        state.vpnState.MuoShi = k.muoShi;
        state.vpnState.YinChang = k.muoShi == 3;
        c->resetConnectionDisplay();
        bool checked[] = {s.单选框_PPTP.checked(), s.单选框_L2TP.checked(),
                          s.单选框_SSTP.checked()};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(checked[i], i == k.checkedIndex) << k.muoShi;
        EXPECT_EQ(state.vpnState.MuoShi, k.after);
        EXPECT_EQ(s.选择框_自动最小化.checked(), k.muoShi == 3);
        EXPECT_EQ(s.标签_状态2.text(), " (单击选中/右键菜单)");
    }
}

// With GengHuan set, a tick while the tunnel has an IP does nothing. The first tick without one
// hangs up, shows disconnected and sets redialPending. The next tick dials the current node again
// and clears the flag.
TEST_F(Controller, DropWithRedialHangsUpAndRedialsOnTheNextTick) {
    state.vpnState.policy.GengHuan = true;
    connectNow();
    c->watchdogTick();  // tunnel up: nothing
    EXPECT_EQ(dialler.hangUps, 0);
    dialler.ip = "";
    c->watchdogTick();
    EXPECT_EQ(dialler.hangUps, 1);
    EXPECT_TRUE(state.vpnState.policy.redialPending);
    EXPECT_EQ(state.vpnState.currentNode.linkState, 4);
    EXPECT_EQ(s.标签_状态0.text(), "状态：已断开");
    EXPECT_EQ(s.标签_当前IP.text(), "当前IP：未连接");
    c->watchdogTick();
    EXPECT_EQ(dialler.dials.size(), 2u);
    EXPECT_EQ(dialler.dials[1].server, "gd1.nodes.example");
    EXPECT_FALSE(state.vpnState.policy.redialPending);

    // A refused redial stops the watchdog for good.
    dialler.ip = "";
    c->onDialProgress("ok", 0);
    c->watchdogTick();
    dialler.result = 0;
    c->watchdogTick();
    EXPECT_EQ(s.标签_状态1.text(), " | 连接失败,请重启电脑");
    EXPECT_EQ(s.时钟_连接后执行.period(), 0);
}

// With HuiFu set, a drop stops the watchdog. A named adapter gets one setAdapter(name, false) call
// and the 已禁用网卡 label, while an empty name runs nothing and leaves the label alone. The IP is
// restored at the end of each round so the next connectNow starts from a live tunnel.
TEST_F(Controller, DropWithAdapterGuardDisablesTheAdapterAndDoesNotRedial) {
    for (std::string adapter : {"eth0", ""}) {
        adapterCommands.clear();
        state.vpnState.policy.HuiFu = true;
        state.vpnState.policy.HF_WangKa = adapter;
        connectNow();
        dialler.ip = "";
        s.标签_状态1.setText(" | before");
        c->watchdogTick();
        EXPECT_EQ(s.时钟_连接后执行.period(), 0);
        if (adapter.empty()) {
            EXPECT_TRUE(adapterCommands.empty());
            EXPECT_EQ(s.标签_状态1.text(), " | before");
        } else {
            ASSERT_EQ(adapterCommands.size(), 1u);
            EXPECT_EQ(adapterCommands[0], std::make_pair(adapter, false));
            EXPECT_EQ(s.标签_状态1.text(), " | 已禁用网卡");
        }
        EXPECT_EQ(state.vpnState.currentNode.linkState, 4);
        dialler.ip = "10.64.0.2";
    }
}

// With no option set, a drop shows the disconnected state and stops the watchdog. A later tick
// must not dial again.
TEST_F(Controller, DropWithNoOptionIsShownInsteadOfStayingConnected) {
    connectNow();
    dialler.ip = "";
    c->watchdogTick();
    EXPECT_EQ(s.标签_状态0.text(), "状态：已断开");
    EXPECT_EQ(s.标签_当前IP.text(), "当前IP：未连接");
    EXPECT_EQ(state.vpnState.currentNode.linkState, 4);
    EXPECT_EQ(s.时钟_连接后执行.period(), 0);
    EXPECT_FALSE(state.vpnState.policy.redialPending);
    c->watchdogTick();
    EXPECT_EQ(dialler.dials.size(), 1u);  // never redials
}

// With ChongLian set, a tick hangs up only once now() is more than CL_JianGe × 1000 ms past the
// connect. For example, with 30 the tick at +30000 does nothing and the tick at +30001 reconnects.
// The policy is reset each round.
TEST_F(Controller, TimedReconnectFiresOnlyAfterTheIntervalHasPassed) {
    for (int32_t interval : {30, 0}) {
        state.vpnState.policy = {};
        state.vpnState.policy.ChongLian = true;
        state.vpnState.policy.CL_JianGe = interval;
        connectNow();
        dialler.hangUps = 0;
        clock += interval * 1000;
        c->watchdogTick();
        EXPECT_EQ(dialler.hangUps, 0) << interval;  // exactly the interval: not yet
        clock += 1;
        c->watchdogTick();
        EXPECT_EQ(dialler.hangUps, 1) << interval;
        EXPECT_EQ(s.标签_状态1.text(), " | 定时 重新连接中..");
        EXPECT_EQ(state.vpnState.policy.lastTick, clock);
        EXPECT_TRUE(state.vpnState.policy.redialPending);
    }
}

// A switch while connected hangs up, disables 按钮_切换IP and starts 时钟_一键切换启动 at 1000 ms. switchTick
// stops that timer, dials and enables the buttons. A refused switch dial shows its own text,
// without the restart hint the connect button adds.
TEST_F(Controller, SwitchWhileConnectedHangsUpAndRedialsASecondLater) {
    connectNow();
    c->switchIp();
    EXPECT_EQ(dialler.hangUps, 1);
    EXPECT_EQ(s.标签_状态1.text(), " | 一键切换 等待重连..");
    EXPECT_EQ(state.vpnState.currentNode.linkState, 4);
    EXPECT_FALSE(s.按钮_切换IP.enabled());
    EXPECT_EQ(s.时钟_一键切换启动.period(), 1000);
    c->switchTick();
    EXPECT_EQ(s.时钟_一键切换启动.period(), 0);
    EXPECT_EQ(dialler.dials.size(), 2u);
    EXPECT_TRUE(buttonsEnabled());

    // Refused: the switch's own failure text.
    dialler.result = 0;
    c->switchIp();
    c->switchTick();
    EXPECT_EQ(s.标签_状态1.text(), " | 连接VPN失败");
}

// With linkState 4 the switch dials without hanging up. The busy states 1 and 3 make switchIp
// leave the state as it was.
TEST_F(Controller, SwitchWhileDisconnectedDialsWithoutHangingUp) {
    state.vpnState.currentNode = node("gd1.nodes.example");
    state.vpnState.currentNode.linkState = 4;
    c->switchIp();
    EXPECT_EQ(dialler.hangUps, 0);
    c->switchTick();
    EXPECT_EQ(dialler.dials.size(), 1u);
    // Busy states do nothing.
    for (int32_t busy : {1, 3}) {
        state.vpnState.currentNode.linkState = busy;
        c->switchIp();
        EXPECT_EQ(state.vpnState.currentNode.linkState, busy);
    }
}

// The cases bound the choice. 99 is taken, while 100, 0 and -1 are not, and an empty group gives
// nothing. Of equal latencies the first wins: {50, 20, 20} picks index 1.
TEST_F(Controller, PickFastestNodeBounds) {
    struct Case {
        std::vector<int32_t> latencies;
        int expected;  // index of the node chosen, -1: none
    } cases[] = {
        {{100}, -1}, {{0, -1}, -1}, {{99}, 0}, {{50, 20, 20}, 1}, {{1000, 150, 99}, 2}, {{}, -1},
    };
    for (const Case& k : cases) {
        state.catalogue.groups.clear();
        NodeGroup g{"广东", {}};
        for (size_t i = 0; i < k.latencies.size(); ++i)
            g.nodes.push_back(node("n" + std::to_string(i), k.latencies[i]));
        state.catalogue.groups.push_back(g);
        auto pick = c->pickFastestNode();
        if (k.expected < 0) {
            EXPECT_FALSE(pick.has_value());
        } else {
            ASSERT_TRUE(pick.has_value());
            EXPECT_EQ(pick->domain, "n" + std::to_string(k.expected));
        }
    }
    // No current node and nothing fast enough: the switch does nothing at all.
    state.vpnState.currentNode = {};
    s.标签_状态1.setText(" | x");
    c->switchIp();
    EXPECT_EQ(s.标签_状态1.text(), " | x");
    EXPECT_EQ(s.时钟_一键切换启动.period(), 0);
}

TEST_F(Controller, RestoreAdapterRunsTheCommandAndWaits) {
    c->restoreAdapter();  // no adapter chosen: nothing, not even the caption
    EXPECT_TRUE(adapterCommands.empty());
    EXPECT_TRUE(waits.empty());
    state.vpnState.policy.HF_WangKa = "veth-guard";
    std::vector<std::string> captions;
    // The observer records each caption change. The button reads "执行中" first and "恢复网卡" last, and
    // the one setAdapter(name, true) call is followed by a 500 ms wait.
    s.按钮_恢复网卡.setObserver(
        [&](const Control& ctl) { captions.push_back(static_cast<const Button&>(ctl).caption()); });
    c->restoreAdapter();
    ASSERT_EQ(adapterCommands.size(), 1u);
    EXPECT_EQ(adapterCommands[0], std::make_pair(std::string("veth-guard"), true));
    EXPECT_EQ(waits, std::vector<int>{500});
    EXPECT_EQ(captions, (std::vector<std::string>{"执行中", "恢复网卡"}));
}

}  // namespace
