// The NetworkManager dialler against python-dbusmock's NetworkManager template on a private
// bus: the paths the real daemon cannot reach on this machine (a tunnel that comes up, drops,
// is hung up), driven state by state through the mock's control interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nm_test_support.h"

using namespace nmtest;
using tarvo::DialRequest;
using tarvo::kProtocolL2tp;
using tarvo::kProtocolPptp;
using tarvo::kProtocolSstp;

namespace {

constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
constexpr const char* kMockMain = "/org/freedesktop";

bool haveMockTools() {
    return access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0 &&
           std::system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, const std::string& busAddress) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, even when it dies abruptly
    int devnull = open("/dev/null", O_RDWR);
    dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
    dup2(devnull, 2);
    if (!busAddress.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A private bus with the NetworkManager mock on it, named as the system bus of this process.
class MockNetworkManager {
public:
    bool start(std::string* why) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        busPid_ =
            spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                  fds[1], "");
        close(fds[1]);
        char buf[512];
        std::string line;
        ssize_t n;
        while (line.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
            line.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        address_ = line.substr(0, line.find('\n'));
        if (address_.empty()) {
            *why = "dbus-daemon gave no address";
            return false;
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        client_ = std::make_unique<Client>(address_);
        if (!client_->connected()) {
            *why = "cannot reach the private bus: " + client_->error();
            return false;
        }
        mockPid_ = spawn(
            {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "networkmanager"}, -1,
            address_);
        for (int i = 0; i < 500 && !client_->nameHasOwner(kNm); ++i) usleep(20000);
        if (!client_->nameHasOwner(kNm)) {
            *why = "the NetworkManager mock did not start";
            return false;
        }
        return true;
    }
    void stopMock() { end(mockPid_); }
    ~MockNetworkManager() {
        client_.reset();
        end(mockPid_);
        end(busPid_);
    }

    Client& client() { return *client_; }

    Value mock(const char* path, const char* method, GVariant* params) {
        Value r = client_->call(kNm, path, kMockIface, method, params);
        EXPECT_TRUE(r) << method << ": " << client_->error();
        return r;
    }
    // A device, so that the mock's DeactivateConnection has something to take the VPN off.
    void addEthernetDevice() {
        mock(kMockMain, "AddEthernetDevice", g_variant_new("(ssi)", "eth0", "eth0", 100));
    }
    // The template's active connection is a plain one: give it the VPN interface and an
    // (empty) IPv4 configuration.
    void makeVpn(const std::string& active) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "VpnState", g_variant_new_uint32(1));
        g_variant_builder_add(&props, "{sv}", "Banner", g_variant_new_string(""));
        mock(active.c_str(), "AddProperties", g_variant_new("(sa{sv})", kVpnIface, &props));
        mock(active.c_str(), "AddProperty",
             g_variant_new("(ssv)", kActiveIface, "Ip4Config", g_variant_new_object_path("/")));
    }
    void emit(const std::string& path, const char* iface, const char* name, uint32_t a,
              uint32_t b) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(a));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(b));
        mock(path.c_str(), "EmitSignal", g_variant_new("(sssav)", iface, name, "uu", &args));
    }
    void vpnState(const std::string& active, uint32_t state, uint32_t reason) {
        emit(active, kVpnIface, "VpnStateChanged", state, reason);
    }
    void setAddress(const std::string& active, const char* address) {
        std::string config = "/org/freedesktop/NetworkManager/IP4Config/" + std::to_string(++ip4_);
        GVariantBuilder entry, list, props;
        g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&entry, "{sv}", "address", g_variant_new_string(address));
        g_variant_builder_add(&entry, "{sv}", "prefix", g_variant_new_uint32(32));
        g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
        g_variant_builder_add_value(&list, g_variant_builder_end(&entry));
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "AddressData", g_variant_builder_end(&list));
        mock(kMockMain, "AddObject",
             g_variant_new("(ssa{sv}a(ssss))", config.c_str(),
                           "org.freedesktop.NetworkManager.IP4Config", &props, nullptr));
        // Properties.Set announces the change with PropertiesChanged, as the daemon does.
        Value r = client_->call(kNm, active.c_str(), "org.freedesktop.DBus.Properties", "Set",
                                g_variant_new("(ssv)", kActiveIface, "Ip4Config",
                                              g_variant_new_object_path(config.c_str())));
        EXPECT_TRUE(r) << client_->error();
    }

private:
    pid_t busPid_ = -1, mockPid_ = -1;
    std::string address_;
    std::unique_ptr<Client> client_;
    int ip4_ = 0;
};

struct NmMock : ::testing::Test {
    MockNetworkManager nm;
    std::unique_ptr<DiallerUnderTest> d;

    void SetUp() override {
        if (!haveMockTools())
            GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock (scripts/packages.d/nm.txt)";
        std::string why;
        ASSERT_TRUE(nm.start(&why)) << why;
        d = std::make_unique<DiallerUnderTest>();
    }
    void TearDown() override {
        if (!d) return;
        d->dialler->hangUp();
        d->ui.pump();
    }

    // Dials and returns the active connection the mock made of it (the newest).
    std::string dial(const DialRequest& request) {
        EXPECT_NE(d->dialler->dial(request), 0);
        EXPECT_TRUE(d->waitForCode(1, 5000));
        auto active = nm.client().activeConnections();
        EXPECT_FALSE(active.empty());
        return active.empty() ? std::string() : active.back();
    }
    // A dial through to "activated" with an address.
    std::string bringUp(const char* address) {
        nm.addEthernetDevice();
        std::string active = dial({"VPN", "vpn1.example.net", "alice", "s3cret", kProtocolPptp});
        nm.makeVpn(active);
        nm.vpnState(active, 3, 1);  // connect
        nm.vpnState(active, 4, 1);  // ip-config-get
        nm.vpnState(active, 5, 1);  // activated: the address follows
        nm.setAddress(active, address);
        EXPECT_TRUE(d->waitForCode(0, 5000));
        return active;
    }
};

TEST_F(NmMock, ConnectsThenADropShowsOnlyAsAnEmptyTunnelIp) {
    std::string active = bringUp("10.8.0.6");
    EXPECT_EQ(d->codes(), (std::vector<int32_t>{1, 1, 1, 0}));
    EXPECT_EQ(d->reports[1].first, "正在连接VPN服务器...");
    EXPECT_EQ(d->reports[2].first, "正在获取IP地址...");
    EXPECT_EQ(d->reports.back().first, "VPN连接成功");
    EXPECT_EQ(d->dialler->tunnelIp(), "10.8.0.6");
    // A dial refused on its arguments leaves the tunnel that is up alone.
    EXPECT_EQ(d->dialler->dial({"VPN", "vpn2.example.net", "alice", "s3cret", 2}), 0);
    EXPECT_EQ(d->dialler->tunnelIp(), "10.8.0.6");

    d->reports.clear();
    nm.vpnState(active, 7, 3);  // disconnected: device disconnected
    EXPECT_TRUE(d->pumpUntil([&] { return d->dialler->tunnelIp().empty(); }, 5000));
    // The library reports in order from one thread: a report for the drop would come before
    // the hang-up's.
    d->dialler->hangUp();
    d->ui.pump();
    EXPECT_EQ(d->codes(), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(d->reports[0].first, "正在断开...");
    EXPECT_EQ(d->reports[1].first, "VPN已断开");
}

TEST_F(NmMock, HangUpDeactivatesTheConnection) {
    bringUp("10.8.0.7");
    d->reports.clear();
    d->dialler->hangUp();
    d->ui.pump();
    EXPECT_EQ(d->codes(), (std::vector<int32_t>{5, 6}));
    EXPECT_TRUE(nm.client().activeConnections().empty());
    EXPECT_EQ(d->dialler->tunnelIp(), "");
}

TEST_F(NmMock, TheDaemonGoingAwayWhileUpIsADrop) {
    bringUp("10.8.0.8");
    d->reports.clear();
    nm.stopMock();
    EXPECT_TRUE(d->pumpUntil([&] { return d->dialler->tunnelIp().empty(); }, 5000));
    d->dialler->hangUp();
    d->ui.pump();
    EXPECT_EQ(d->codes(), (std::vector<int32_t>{5, 6}));
}

// A dial that ends before the tunnel is up is a failure (4), whatever way NetworkManager ends
// it, so the caller enables its buttons again; later signals of that connection say nothing.
TEST_F(NmMock, DialEndingBeforeUpFails) {
    struct Case {
        const char* iface;
        const char* signal;
        uint32_t state, reason;
        const char* message;
    } cases[] = {
        {kVpnIface, "VpnStateChanged", 6, 10, "连接失败：登录失败，请检查用户名和密码(原因 10)"},
        {kVpnIface, "VpnStateChanged", 7, 6, "连接失败：连接超时(原因 6)"},
        {kActiveIface, "StateChanged", 4, 8, "连接失败：VPN服务启动失败(原因 8)"},
        {kVpnIface, "VpnStateChanged", 6, 99, "连接失败：未知错误(原因 99)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        d->reports.clear();
        std::string active = dial({"", "vpn1.example.net", "alice", "wrong", kProtocolPptp});
        nm.makeVpn(active);
        nm.vpnState(active, 2, 1);  // need-auth
        nm.emit(active, c.iface, c.signal, c.state, c.reason);
        ASSERT_TRUE(d->waitForCode(4, 5000));
        EXPECT_EQ(d->codes(), (std::vector<int32_t>{1, 1, 4}));
        EXPECT_EQ(d->reports[1].first, "正在验证用户名和密码...");
        EXPECT_EQ(d->reports.back().first, c.message);
        EXPECT_EQ(d->dialler->tunnelIp(), "");
        nm.vpnState(active, 7, 2);
        d->dialler->hangUp();  // idle: 5 and 6, and nothing for the late signal before them
        d->ui.pump();
        EXPECT_EQ(d->codes(), (std::vector<int32_t>{1, 1, 4, 5, 6}));
    }
}

TEST_F(NmMock, HangUpWhileDiallingEndsWithoutFailure) {
    nm.addEthernetDevice();
    std::string active = dial({"VPN", "vpn1.example.net", "alice", "s3cret", kProtocolL2tp});
    nm.makeVpn(active);
    nm.vpnState(active, 3, 1);
    ASSERT_TRUE(d->pumpUntil([&] { return d->reports.size() == 2; }, 5000));
    d->dialler->hangUp();
    d->ui.pump();
    EXPECT_EQ(d->codes(), (std::vector<int32_t>{1, 1, 5, 6}));
    EXPECT_TRUE(nm.client().activeConnections().empty());
}

// One profile per entry name, rewritten by every dial with that dial's plugin and data.
TEST_F(NmMock, ProfileCarriesPluginGatewayUserAndSystemOwnedPassword) {
    struct Case {
        int32_t protocol;
        const char* server;
        const char* service;
        const char* data;
    } cases[] = {
        {kProtocolPptp, "pptp.example.net", "org.freedesktop.NetworkManager.pptp",
         "gateway=pptp.example.net,password-flags=0,user=alice"},
        {kProtocolL2tp, "l2tp.example.net", "org.freedesktop.NetworkManager.l2tp",
         "gateway=l2tp.example.net,password-flags=0,user=alice"},
        {kProtocolSstp, "sstp.example.net:4433", "org.freedesktop.NetworkManager.sstp",
         "connection-type=password,gateway=sstp.example.net:4433,password-flags=0,user=alice"},
    };
    nm.addEthernetDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        dial({"我的VPN", c.server, "alice", "密码 s3cret", c.protocol});
        auto profiles = nm.client().profiles();
        ASSERT_EQ(profiles.size(), 1u);
        Value s = nm.client().settings(profiles[0]);
        EXPECT_EQ(setting(s.v, "connection", "id"), "我的VPN");
        EXPECT_EQ(setting(s.v, "connection", "type"), "vpn");
        EXPECT_EQ(setting(s.v, "connection", "autoconnect"), "false");
        EXPECT_EQ(setting(s.v, "connection", "permissions"), ownUserPermission());
        EXPECT_EQ(setting(s.v, "vpn", "service-type"), c.service);
        EXPECT_EQ(setting(s.v, "vpn", "data"), c.data);
        EXPECT_EQ(setting(s.v, "ipv4", "method"), "auto");
        Value secrets = nm.client().settings(profiles[0], "vpn");
        EXPECT_EQ(setting(secrets.v, "vpn", "secrets"), "password=密码 s3cret");
        d->dialler->hangUp();
    }
}

TEST_F(NmMock, RefusesWhatCannotBeDialled) {
    struct Case {
        const char* server;
        int32_t protocol;
    } cases[] = {{"", kProtocolPptp},
                 {":4433", kProtocolSstp},
                 {"vpn1.example.net", 2},
                 {"vpn1.example.net", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(d->dialler->dial({"VPN", c.server, "alice", "s3cret", c.protocol}), 0);
    }
    EXPECT_TRUE(nm.client().profiles().empty());
    // No NetworkManager on the bus, then no bus at all.
    nm.stopMock();
    EXPECT_EQ(d->dialler->dial({"VPN", "vpn1.example.net", "alice", "s3cret", kProtocolPptp}), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-bus", 1);
    EXPECT_EQ(d->dialler->dial({"VPN", "vpn1.example.net", "alice", "s3cret", kProtocolPptp}), 0);
    d->ui.pump();
    EXPECT_TRUE(d->reports.empty());
    EXPECT_EQ(d->dialler->tunnelIp(), "");
}

int32_t ignoreProgress(const char*, int32_t) {
    return 0;
}

// Unloading the library while its thread follows a dial must not leave that thread in
// unmapped code.
TEST_F(NmMock, UnloadWhileDiallingIsSafe) {
    d.reset();
    std::string path = std::string(NM_DIALLER_DIR) + "libtarvo-dialler-nm.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto dialFn = reinterpret_cast<tarvo::DialFunction>(dlsym(lib, tarvo::kDialExport));
    ASSERT_NE(dialFn, nullptr);
    EXPECT_NE(dialFn("VPN", "vpn1.example.net", "alice", "s3cret", "", "", 1, kProtocolPptp, 1, 0,
                     "", nullptr, &ignoreProgress),
              0);
    EXPECT_EQ(dlclose(lib), 0);
    // The mock goes on; had the thread survived in unmapped code, this process would be gone.
    EXPECT_EQ(nm.client().activeConnections().size(), 1u);
}

}  // namespace
