/*
 * Drives one VPN connection from the main window's controls. Button and timer events route into
 * connect, disconnect, the one-click switch and the watchdog, which dial or hang up through the
 * Dialler and rewrite the status labels and radio buttons. Progress codes come back through
 * onDialProgress, where a dial is confirmed, the node's use count is bumped and the watchdog timer
 * is started. All state lives in state_.vpnState. currentNode.linkState tracks the link, and
 * policy.redialPending with lastTick carry the watchdog's plan between ticks, so a hang-up fired
 * on one tick is redialled on the next.
 */
#include "vpn/connection_controller.h"

#include <mutex>

#include "nodes/node_catalogue.h"
#include "support/ascii.h"

namespace tarvo {
// Monotonic milliseconds; this is the default clock for lastTick and the timed reconnect.
int64_t steadyTickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ConnectionController::ConnectionController(AppState& state, ConnectionControls controls,
                                           Dialler& dialler, ConnectionServices services)
    : state_(state), c_(controls), dialler_(dialler), services_(std::move(services)) {
    // A services struct that arrives with an empty clock still gets the steady one, so now() is
    // always callable.
    if (!services_.now) services_.now = steadyTickMs;
}

void ConnectionController::wireEvents() {
    c_.按钮_连接.onClick = [this] { connectButtonPressed(); };
    c_.按钮_切换IP.onClick = [this] { switchIp(); };
    c_.按钮_恢复网卡.onClick = [this] { restoreAdapter(); };
    c_.时钟_连接后执行.onTick = [this] { watchdogTick(); };
    c_.时钟_一键切换启动.onTick = [this] { switchTick(); };
}

void ConnectionController::setBothButtons(bool enabled) {
    c_.按钮_连接.setEnabled(enabled);
    c_.按钮_切换IP.setEnabled(enabled);
}

void ConnectionController::stopWatchdog() {
    // A period of 0 stops the timer; the watchdog runs from progress code 0 until the next stop.
    c_.时钟_连接后执行.setPeriod(0);
}

// A refused dial says why when the dialler itself is missing; otherwise the usual text.
std::string ConnectionController::refusalText(const char* fallback) {
    std::string reason = dialler_.unavailableReason();
    // The reason gets the same " | " prefix the fallback texts carry, so the status label reads
    // alike either way.
    return reason.empty() ? std::string(fallback) : " | " + reason;
}

bool ConnectionController::dialCurrentNode() {
    VpnState& v = state_.vpnState;
    DialRequest req;
    req.entry = "VPN";
    req.server = v.currentNode.domain;
    // SSTP nodes are dialled on port 4433, appended to the domain as DialRequest expects.
    if (v.MuoShi == kProtocolSstp) req.server += ":4433";
    req.userName = state_.account.userName;
    req.password = state_.account.password;
    // MuoShi 0 means no protocol chosen yet and is dialled as PPTP; other values pass through
    // unchanged.
    req.protocol = v.MuoShi == 0 ? kProtocolPptp : v.MuoShi;
    v.currentNode.linkState = kConnecting;
    // A nonzero result only means the dial started; the link counts as connected once progress
    // code 0 arrives.
    if (dialler_.dial(req) == 0) {
        v.currentNode.linkState = kDisconnected;
        return false;
    }
    return true;
}

void ConnectionController::hangUp() {
    dialler_.hangUp();
}

void ConnectionController::connectButtonPressed() {
    // The caption doubles as the state flag. The caption that disconnect and failed dials leave
    // means not connected, so this dials; any other caption hangs up.
    if (c_.按钮_连接.caption() == "连  接")
        connectSelected();
    else
        disconnect();
}

void ConnectionController::connectSelected() {
    VpnState& v = state_.vpnState;
    setBothButtons(false);
    // An empty selected domain keeps the current node, so connecting again redials the last one.
    if (!state_.selectedNode.domain.empty()) v.currentNode = state_.selectedNode;
    v.currentNode.linkState = kDisconnected;
    // On success both buttons stay disabled until progress code 0, 2 or 4 re-enables them.
    if (dialCurrentNode()) return;
    stopWatchdog();
    c_.按钮_连接.setCaption("连  接");
    c_.标签_状态0.setText("状态：已断开");
    c_.标签_状态1.setText(refusalText(" | 连接VPN失败 请重启系统"));
    v.currentNode.linkState = kDisconnected;
    resetConnectionDisplay();
    setBothButtons(true);
}

void ConnectionController::disconnect() {
    VpnState& v = state_.vpnState;
    setBothButtons(false);
    v.currentNode.linkState = kDisconnecting;
    c_.按钮_连接.setCaption("断开中..");
    c_.标签_状态0.setText("状态：断开中..");
    c_.标签_状态1.setText(" | 节点断开中..");
    // The labels switch to the disconnected texts as soon as hangUp returns, without waiting for a
    // progress report.
    hangUp();
    stopWatchdog();
    c_.按钮_连接.setCaption("连  接");
    c_.标签_状态0.setText("状态：已断开");
    c_.标签_状态1.setText(" | 节点已断开");
    v.currentNode.linkState = kDisconnected;
    resetConnectionDisplay();
    setBothButtons(true);
}

void ConnectionController::menuConnect() {
    connectSelected();
}

void ConnectionController::menuDisconnect() {
    int32_t ref = state_.selectedRowData;
    // Only a row that decodes to positive group and node numbers counts as a node. The disconnect
    // also requires that node to be the connected one, compared by domain.
    bool clicked = ref != 0 && NodeRef::group(ref) > 0 && NodeRef::node(ref) > 0;
    const NodeRecord& cur = state_.vpnState.currentNode;
    if (clicked && cur.linkState == kConnected && state_.selectedNode.domain == cur.domain)
        disconnect();
}

int32_t ConnectionController::onDialProgress(const std::string& message, int32_t code) {
    VpnState& v = state_.vpnState;
    switch (code) {
        case 0: {
            c_.按钮_连接.setCaption("断  开");
            c_.标签_状态0.setText("状态：已连接");
            v.currentNode.linkState = kConnected;
            {
                NodeCatalogue& cat = state_.catalogue;
                // Held while walking the catalogue; only the first node whose domain matches
                // case-insensitively has its useCount bumped.
                std::lock_guard<CriticalSectionLock> lock(cat.lock);
                bool done = false;
                for (NodeGroup& g : cat.groups) {
                    for (NodeRecord& n : g.nodes) {
                        if (ascii::equalsIgnoringCase(n.domain, v.currentNode.domain)) {
                            ++n.useCount;
                            done = true;
                            break;
                        }
                    }
                    if (done) break;
                }
            }
            // Without a lookup service, or when it cannot start, the labels show the query error
            // at once.
            if (!services_.startIpLookup || !services_.startIpLookup()) {
                c_.标签_当前IP.setText("当前IP：查询错误...");
                c_.标签_归属地.setText("归属地：查询错误...");
            }
            if (c_.选择框_自动最小化.checked() && services_.hideMainWindow)
                services_.hideMainWindow();
            // lastTick starts the timed-reconnect interval; clearing redialPending and starting
            // the 1 s watchdog begin a fresh cycle.
            v.policy.lastTick = services_.now();
            v.policy.redialPending = false;
            c_.时钟_连接后执行.setPeriod(1000);
            setBothButtons(true);
            break;
        }
        case 1:
            c_.按钮_连接.setCaption("连接中..");
            c_.标签_状态0.setText("状态：连接中..");
            v.currentNode.linkState = kConnecting;
            break;
        case 2:
            c_.按钮_连接.setCaption("连  接");
            c_.标签_状态0.setText("状态：已断开");
            v.currentNode.linkState = kDisconnected;
            setBothButtons(true);
            break;
        case 4:
            stopWatchdog();
            c_.按钮_连接.setCaption("连  接");
            c_.标签_状态0.setText("状态：已断开");
            v.currentNode.linkState = kDisconnected;
            resetConnectionDisplay();
            setBothButtons(true);
            break;
        case 5:
            v.currentNode.linkState = kDisconnecting;
            c_.按钮_连接.setCaption("断开中..");
            c_.标签_状态0.setText("状态：断开中..");
            break;
        case 6:
            // The watchdog's own hang-up before its redial reports this too: the redial on
            // the next tick must still come.
            if (!v.policy.redialPending) stopWatchdog();
            c_.按钮_连接.setCaption("连  接");
            c_.标签_状态0.setText("状态：已断开");
            v.currentNode.linkState = kDisconnected;
            resetConnectionDisplay();
            break;
        default:
            break;
    }
    // Message "24" leaves 标签_状态1 unchanged; every other message replaces its text.
    if (message != "24") c_.标签_状态1.setText(" | " + message);
    return 0;
}

void ConnectionController::resetConnectionDisplay() {
    VpnState& v = state_.vpnState;
    c_.单选框_PPTP.setChecked(false);
    c_.单选框_L2TP.setChecked(false);
    c_.单选框_SSTP.setChecked(false);
    // Exactly one radio button ends checked. Any MuoShi other than L2TP or SSTP is set to PPTP, so
    // later dials send a known code.
    if (v.MuoShi == kProtocolL2tp) {
        c_.单选框_L2TP.setChecked(true);
    } else if (v.MuoShi == kProtocolSstp) {
        c_.单选框_SSTP.setChecked(true);
    } else {
        c_.单选框_PPTP.setChecked(true);
        v.MuoShi = kProtocolPptp;
    }
    c_.选择框_自动最小化.setChecked(v.YinChang);
    c_.标签_状态2.setText(" (单击选中/右键菜单)");
    c_.标签_当前IP.setText("当前IP：未连接");
    c_.标签_归属地.setText("归属地：未连接");
}

void ConnectionController::showDisconnected() {
    c_.按钮_连接.setCaption("连  接");
    c_.标签_状态0.setText("状态：已断开");
    c_.标签_当前IP.setText("当前IP：未连接");
    c_.标签_归属地.setText("归属地：未连接");
}

void ConnectionController::watchdogTick() {
    VpnState& v = state_.vpnState;
    ReconnectPolicy& p = v.policy;
    // This is the second half of a watchdog action: an earlier tick hung up and set redialPending.
    // This tick returns while the link is not yet disconnected, then redials once.
    if (p.redialPending) {
        if (v.currentNode.linkState != kDisconnected) return;
        p.redialPending = false;
        if (!dialCurrentNode()) {
            stopWatchdog();
            c_.按钮_连接.setCaption("连  接");
            c_.标签_状态0.setText("状态：已断开");
            c_.标签_状态1.setText(refusalText(" | 连接失败,请重启电脑"));
            v.currentNode.linkState = kDisconnected;
            resetConnectionDisplay();
        }
        return;
    }

    bool fired = false;
    // With GengHuan or HuiFu on, an empty tunnel IP counts as a drop. HuiFu also stops the
    // watchdog and turns off HF_WangKa when one was picked.
    if (p.GengHuan || p.HuiFu) {
        if (dialler_.tunnelIp().empty()) {
            if (p.HuiFu) {
                stopWatchdog();
                if (!p.HF_WangKa.empty()) {
                    c_.标签_状态1.setText(" | 已禁用网卡");
                    if (services_.setAdapter) services_.setAdapter(p.HF_WangKa, false);
                }
            }
            v.currentNode.linkState = kDisconnecting;
            showDisconnected();
            fired = true;
        }
    } else if (v.currentNode.linkState == kConnected && dialler_.tunnelIp().empty()) {
        // No drop option is on: nothing redials, but the screen must not keep saying "connected"
        // over a dead tunnel.
        stopWatchdog();
        hangUp();
        v.currentNode.linkState = kDisconnected;
        showDisconnected();
        c_.标签_状态1.setText(" | 连接已断开");
        return;
    }
    // The timed reconnect runs only when no drop fired this tick. It fires once more than
    // CL_JianGe seconds have passed since lastTick; e.g. CL_JianGe 60 and lastTick 10000 ms fire
    // at now 70001 ms, where passed is 1.
    if (!fired && p.ChongLian) {
        double passed = static_cast<double>(services_.now() - p.lastTick) -
                        static_cast<double>(p.CL_JianGe) * 1000.0;
        if (passed > 0.0000001) {
            p.lastTick = services_.now();
            v.currentNode.linkState = kDisconnecting;
            c_.按钮_连接.setCaption("断开中..");
            c_.标签_状态0.setText("状态：断开中..");
            c_.标签_状态1.setText(" | 定时 重新连接中..");
            fired = true;
        }
    }
    // Either trigger hangs up now and leaves the redial to the redialPending branch on the next
    // tick.
    if (fired) {
        hangUp();
        v.currentNode.linkState = kDisconnected;
        p.redialPending = true;
    }
}

void ConnectionController::switchIp() {
    VpnState& v = state_.vpnState;
    int32_t was = v.currentNode.linkState;
    // Ignored while a dial or hang-up is under way.
    if (was == kConnecting || was == kDisconnecting) return;
    if (v.currentNode.domain.empty()) {
        // With no current node, the fastest measured node is used; when no node is under 100 ms,
        // nothing happens.
        std::optional<NodeRecord> pick = pickFastestNode();
        if (!pick) return;
        v.currentNode = *pick;
    }
    setBothButtons(false);
    if (was == kConnected) {
        v.currentNode.linkState = kDisconnecting;
        c_.按钮_连接.setCaption("断开中..");
        c_.标签_状态0.setText("状态：断开中..");
        c_.标签_状态1.setText(" | 一键切换 断开中...");
        hangUp();
        c_.按钮_连接.setCaption("连接中..");
        c_.标签_状态0.setText("状态：连接中..");
        v.currentNode.linkState = kConnecting;
        c_.标签_状态1.setText(" | 一键切换 等待重连..");
    }
    // The dial itself happens in switchTick when 时钟_一键切换启动 fires 1 s later; 按钮_切换IP stays disabled
    // until then.
    v.currentNode.linkState = kDisconnected;
    resetConnectionDisplay();
    c_.按钮_切换IP.setEnabled(false);
    c_.时钟_一键切换启动.setPeriod(1000);
}

void ConnectionController::switchTick() {
    VpnState& v = state_.vpnState;
    c_.按钮_切换IP.setEnabled(true);
    // One-shot: the timer stops itself before dialling.
    c_.时钟_一键切换启动.setPeriod(0);
    if (!dialCurrentNode()) {
        stopWatchdog();
        c_.按钮_连接.setCaption("连  接");
        c_.标签_状态0.setText("状态：已断开");
        v.currentNode.linkState = kDisconnected;
        resetConnectionDisplay();
        c_.标签_状态1.setText(refusalText(" | 连接VPN失败"));
    }
    setBothButtons(true);
}

std::optional<NodeRecord> ConnectionController::pickFastestNode() {
    NodeCatalogue& cat = state_.catalogue;
    std::lock_guard<CriticalSectionLock> lock(cat.lock);
    // best starts at 1000, so any positive latency below it is a candidate, but only a winner
    // under 100 is returned. E.g. latencies 0, 250, 80, 80 pick the first 80 node, while 0 and 250
    // alone yield nothing; zero or negative latencies are skipped.
    int32_t best = 1000;
    const NodeRecord* choice = nullptr;
    for (const NodeGroup& g : cat.groups)
        for (const NodeRecord& n : g.nodes)
            if (n.YanChi > 0 && n.YanChi < best) {
                choice = &n;
                best = n.YanChi;
            }
    if (choice && best > 0 && best < 100) return *choice;
    return std::nullopt;
}

void ConnectionController::restoreAdapter() {
    const std::string& name = state_.vpnState.policy.HF_WangKa;
    if (name.empty()) return;
    c_.按钮_恢复网卡.setCaption("执行中");
    if (services_.setAdapter) services_.setAdapter(name, true);
    // setAdapter does not wait, so the busy caption stays up for 500 ms while events keep running.
    if (services_.waitProcessing) services_.waitProcessing(500);
    c_.按钮_恢复网卡.setCaption("恢复网卡");
}

}  // namespace tarvo
