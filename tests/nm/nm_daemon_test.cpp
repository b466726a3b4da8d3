// The NetworkManager dialler against the real daemon, which run-in-netns.sh starts in a network
// namespace with its own system bus. This kernel has no PPP, so every dial ends in the failure
// path: what is checked is the profile the daemon stored, the progress up to the failure, and
// a hang-up in the middle of a dial.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "nm_test_support.h"

using namespace nmtest;
using tarvo::kProtocolL2tp;
using tarvo::kProtocolPptp;
using tarvo::kProtocolSstp;

namespace {

// Runs a command and returns what it printed.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

struct NmDaemon : ::testing::Test {
    std::unique_ptr<DiallerUnderTest> d;
    std::unique_ptr<Client> bus;

    void SetUp() override {
        const char* inside = std::getenv("TARVO_NM_NETNS");
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Never against the machine's own NetworkManager: only inside the script's namespace.
        if (!inside || std::string(inside) != "1" || !address)
            GTEST_SKIP() << "runs only inside tests/nm/run-in-netns.sh";
        bus = std::make_unique<Client>(address);
        ASSERT_TRUE(bus->connected()) << bus->error();
        ASSERT_TRUE(bus->nameHasOwner(kNm)) << "NetworkManager is not on the private bus";
        d = std::make_unique<DiallerUnderTest>();
    }
    void TearDown() override {
        if (!d) return;
        d->dialler->hangUp();
        d->ui.pump();
    }

    // The profile named `id`, as the daemon stored it.
    std::string nmcli(const char* fields, const char* id, bool secrets = false) {
        return run(std::string("nmcli -t ") + (secrets ? "--show-secrets " : "") + "-g " + fields +
                   " connection show id '" + id + "' 2>&1");
    }
};

TEST_F(NmDaemon, DialFailsWithoutPppAndLeavesTheProfileBehind) {
    struct Case {
        int32_t protocol;
        const char* server;
        const char* service;
        const char* data;
    } cases[] = {
        {kProtocolPptp, "192.0.2.1", "org.freedesktop.NetworkManager.pptp",
         "gateway = 192.0.2.1, password-flags = 0, user = alice"},
        {kProtocolSstp, "192.0.2.1:4433", "org.freedesktop.NetworkManager.sstp",
         // nmcli escapes the colon
         "connection-type = password, gateway = 192.0.2.1\\:4433, password-flags = 0, user = "
         "alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        d->reports.clear();
        ASSERT_NE(d->dialler->dial({"VPN", c.server, "alice", "s3cret", c.protocol}), 0);
        ASSERT_TRUE(d->waitForCode(4, 30000));
        auto codes = d->codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(codes.back(), 4);
        for (size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], 1) << i;
        EXPECT_EQ(d->reports.front().first, "正在连接VPN服务器...");
        EXPECT_EQ(d->reports.back().first.rfind("连接失败：", 0), 0u) << d->reports.back().first;
        EXPECT_EQ(d->dialler->tunnelIp(), "");

        EXPECT_EQ(
            nmcli("connection.type,connection.autoconnect,vpn.service-type,ipv4.method", "VPN"),
            std::string("vpn\nno\n") + c.service + "\nauto\n");
        EXPECT_EQ(nmcli("vpn.data", "VPN"), std::string(c.data) + "\n");
        std::string owner = ownUserPermission();  // nmcli escapes the colon
        EXPECT_EQ(nmcli("connection.permissions", "VPN"), owner.replace(4, 1, "\\:") + "\n");
        EXPECT_EQ(nmcli("vpn.secrets", "VPN", true), "password = s3cret\n");
    }
    // Each dial rewrote the same profile.
    std::string names = run("nmcli -t -f NAME connection show");
    EXPECT_EQ(names.find("VPN\n"), names.rfind("VPN\n")) << names;

    // Nothing is up any more: a hang-up only says so.
    d->reports.clear();
    d->dialler->hangUp();
    d->ui.pump();
    EXPECT_EQ(d->codes(), (std::vector<int32_t>{5, 6}));
}

// L2TP takes long to fail here: hang up while it is still dialling.
TEST_F(NmDaemon, HangUpWhileDiallingDeactivates) {
    ASSERT_NE(d->dialler->dial({"L2TP线路", "192.0.2.2", "bob", "pw", kProtocolL2tp}), 0);
    ASSERT_TRUE(d->waitForCode(1, 5000));
    EXPECT_EQ(nmcli("vpn.service-type", "L2TP线路"), "org.freedesktop.NetworkManager.l2tp\n");
    ASSERT_EQ(bus->activeConnections().size(), 3u);  // lo, the ethernet base and the VPN
    d->dialler->hangUp();
    d->ui.pump();
    // Connecting reports, then the hang-up's: no failure for a dial the user ended.
    auto codes = d->codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(codes.end() - 2, codes.end()), (std::vector<int32_t>{5, 6}));
    for (size_t i = 0; i + 2 < codes.size(); ++i) EXPECT_EQ(codes[i], 1) << i;
    EXPECT_TRUE(d->pumpUntil([&] { return bus->activeConnections().size() == 2; }, 5000));
}

}  // namespace
