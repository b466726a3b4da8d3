// Runs inside a network namespace of its own (see run_in_netns.sh) that holds a veth pair, so
// taking an interface down touches nothing of the machine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/model/window.h"
#include "app/queue_dispatcher.h"
#include "connection_screen.h"
#include "platform/network.h"
#include "vpn/connection_controller.h"

using namespace tarvo;
using namespace tarvo::model;

namespace {

// This is the interface the tests guard; the first test requires it to be present.
const char* kGuarded = "tvguard0";

// "UP" when the interface is administratively up, per `ip -o link`.
bool linkIsUp(const std::string& name) {
    // ip runs through popen and all of its output is read. A failed popen, or output without a '<'
    // … '>' flag list, yields false.
    std::string cmd = "ip -o link show dev " + name;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::array<char, 1024> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    pclose(p);
    size_t open = out.find('<');
    size_t close = out.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    // Wrapping the flag list in commas makes ",UP," match only the whole flag. For example,
    // "<BROADCAST,MULTICAST,UP,LOWER_UP>" gives true, while "<BROADCAST,NO-CARRIER,LOWER_UP>"
    // gives false.
    std::string flags = "," + out.substr(open + 1, close - open - 1) + ",";
    return flags.find(",UP,") != std::string::npos;
}

// The link is polled every 5 ms until it reaches the wanted state or time runs out. It is checked
// once more after the deadline, so a change right at the end still counts.
bool waitForLink(const std::string& name, bool up, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (linkIsUp(name) == up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return linkIsUp(name) == up;
}

// dial always reports success by returning 1. The test clears ip so that tunnelIp reports the
// tunnel as gone.
class DroppableDialler : public Dialler {
public:
    std::string ip = "10.64.0.2";
    int32_t dial(const DialRequest&) override { return 1; }
    void hangUp() override {}
    std::string tunnelIp() override { return ip; }
    std::string unavailableReason() override { return {}; }
};

}  // namespace

TEST(AdapterGuardNetns, DropTakesTheLinkDownAndRestoreBringsItUp) {
    // The test is skipped without admin rights, and fails unless the guarded interface exists and
    // is up.
    if (!platform::canAdministerNetwork()) GTEST_SKIP() << "needs root or CAP_NET_ADMIN";
    auto names = platform::listNetworkInterfaces();
    ASSERT_NE(std::find(names.begin(), names.end(), kGuarded), names.end())
        << "run through run_in_netns.sh";
    ASSERT_TRUE(waitForLink(kGuarded, true, 2000));

    QueueDispatcher ui;
    WindowRegistry registry(ui);
    tarvo::testing::ConnectionScreen w(registry);
    AppState state;
    state.catalogue.lock.Create();
    DroppableDialler dialler;
    ConnectionServices svc;
    // The IP lookup always reports it started, setAdapter runs the real platform link command, and
    // waits really sleep.
    svc.startIpLookup = [] { return true; };
    svc.setAdapter = platform::startLinkCommand;
    svc.waitProcessing = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    ConnectionController c(state, w.controls(), dialler, svc);
    c.wireEvents();
    // HuiFu is set and HF_WangKa names the guarded interface. Connect progress code 0 then starts
    // the 1000 ms watchdog.
    state.vpnState.policy.HuiFu = true;
    state.vpnState.policy.HF_WangKa = kGuarded;
    state.vpnState.currentNode.domain = "gd1.nodes.example";
    c.onDialProgress("ok", 0);

    // A 1-second watchdog clock as the window runs it; the tunnel drops between two ticks.
    using clock = std::chrono::steady_clock;
    // The watchdog is ticked by hand at 1, 2, 3 and 4 s after start, and the loop stops once its
    // period is 0. The IP clears at 1370 ms, so the tick at 2 s is the first to see the drop; the
    // printed latency is counted from 1370 ms.
    auto start = clock::now();
    auto dropAt = start + std::chrono::milliseconds(1370);
    bool dropped = false;
    clock::time_point downAt{};
    for (int tick = 1; tick <= 4 && w.时钟_连接后执行.period() != 0; ++tick) {
        auto next = start + std::chrono::milliseconds(1000 * tick);
        while (clock::now() < next) {
            if (!dropped && clock::now() >= dropAt) {
                dialler.ip.clear();
                dropped = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        w.时钟_连接后执行.tick();
    }
    // The link command may finish after the tick returns, so the test waits up to 3 s for the link
    // to go down. It then checks that the label was set and the watchdog stopped.
    ASSERT_TRUE(waitForLink(kGuarded, false, 3000));
    downAt = clock::now();
    EXPECT_EQ(w.标签_状态1.text(), " | 已禁用网卡");
    EXPECT_EQ(w.时钟_连接后执行.period(), 0);
    std::printf("kill-switch latency from drop to link down: %.0f ms (1-second watchdog tick)\n",
                std::chrono::duration<double, std::milli>(downAt - dropAt).count());

    // restoreAdapter must put the caption back to "恢复网卡" and bring the link up within 3 s.
    c.restoreAdapter();
    EXPECT_EQ(w.按钮_恢复网卡.caption(), "恢复网卡");
    EXPECT_TRUE(waitForLink(kGuarded, true, 3000));
}

TEST(AdapterGuardNetns, InterfaceNamesAreOneArgumentNeverAShellLine) {
    if (!platform::canAdministerNetwork()) GTEST_SKIP() << "needs root or CAP_NET_ADMIN";
    // A name carrying shell syntax reaches ip as one (invalid) name and changes nothing.
    EXPECT_TRUE(platform::startLinkCommand(std::string(kGuarded) + "; ip link set lo down", false));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(linkIsUp(kGuarded));
    EXPECT_TRUE(linkIsUp("lo"));
}
