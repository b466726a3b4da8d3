// The simulated dialler against the running stand-in service, loaded the way the program loads
// it: from a folder that holds the library and the deployment file naming the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/queue_dispatcher.h"
#include "service/testing/service_process.h"
#include "vpn/dialler.h"

using namespace tarvo;
namespace fs = std::filesystem;

namespace {

// Each test gets its own service process, a private folder holding a copy of the simulated library
// and a tarvoip.ini naming that service, and a dialler loaded from that folder; `reports` fills
// only as the tests pump `ui`.
struct SimulatedDialler : ::testing::Test {
    tarvo::testing::ServiceProcess service;
    QueueDispatcher ui;
    std::vector<std::pair<std::string, int32_t>> reports;
    fs::path folder;
    std::unique_ptr<LibraryDialler> dialler;

    void SetUp() override {
        ASSERT_TRUE(service.running()) << service.error();
        // The folder name carries the process id and the service port, so concurrent test runs
        // never share a folder.
        folder = fs::temp_directory_path() /
                 ("tarvo-sim-" + std::to_string(::getpid()) + "-" + std::to_string(service.port()));
        fs::create_directories(folder);
        fs::copy_file(fs::path(SIM_DIALLER_DIR) / "libtarvo-dialler-sim.so",
                      folder / "libtarvo-dialler-sim.so", fs::copy_options::overwrite_existing);
        // The deployment file, with CRLF line ends, points the library at this test's service on
        // loopback; it is written before the dialler is constructed.
        std::ofstream(folder / "tarvoip.ini")
            << "[service]\r\nhost=127.0.0.1\r\nport=" << service.port() << "\r\n";
        dialler = std::make_unique<LibraryDialler>(
            folder.string() + "/", "libtarvo-dialler-sim.so", ui,
            [this](const std::string& m, int32_t c) { reports.emplace_back(m, c); });
    }
    // Hang up first, then pump so the reports it queues are delivered while `reports` still
    // exists; the folder is removed only after the dialler that loaded the library from it is
    // destroyed.
    void TearDown() override {
        if (dialler) dialler->hangUp();
        ui.pump();
        dialler.reset();
        fs::remove_all(folder);
    }
    // Pumps `ui` until any report so far carries `code` or `ms` milliseconds pass, and returns
    // whether it was seen; because the whole list is searched, tests clear `reports` when an
    // earlier dial already produced that code.
    bool waitForCode(int32_t code, int ms) {
        return ui.pumpUntil(
            [&] {
                for (auto& r : reports)
                    if (r.second == code) return true;
                return false;
            },
            ms);
    }
    std::vector<int32_t> codes() const {
        std::vector<int32_t> out;
        for (auto& r : reports) out.push_back(r.second);
        return out;
    }
    // The service's IP page, compared before and after a dial to see the exit address change.
    std::string ipInfo() { return service.get("/ipinfohtml/").body; }
};

const char* kNode = "gd-shenzhen-dx1.nodes.example";

}  // namespace

// A good dial reports 1, 1, then 0 with the success text; hang-up reports 5 then 6 and the IP page
// goes back to its earlier content.
TEST_F(SimulatedDialler, DialReportsProgressAndTheServiceShowsTheNodesExitAddress) {
    std::string before = ipInfo();
    ASSERT_NE(dialler->dial({"VPN", kNode, "demo", "demo123", kProtocolPptp}), 0);
    ASSERT_TRUE(waitForCode(0, 5000));
    EXPECT_EQ(codes(), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(reports.back().first, "VPN连接成功");
    EXPECT_FALSE(dialler->tunnelIp().empty());
    std::string after = ipInfo();
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("中国-广东-深圳"), std::string::npos) << after;

    reports.clear();
    dialler->hangUp();
    ui.pump();
    EXPECT_EQ(codes(), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(dialler->tunnelIp(), "");
    EXPECT_EQ(ipInfo(), before);
}

// The unknown server is refused at once with 0; an SSTP server written as host:port is accepted
// and reaches code 0.
TEST_F(SimulatedDialler, SstpServerWithPortAndUnknownServers) {
    EXPECT_EQ(dialler->dial({"VPN", "nowhere.nodes.example", "demo", "demo123", kProtocolPptp}), 0);
    ASSERT_NE(
        dialler->dial({"VPN", std::string(kNode) + ":4433", "demo", "demo123", kProtocolSstp}), 0);
    ASSERT_TRUE(waitForCode(0, 5000));
}

// A drop gives no report at all, so the test polls tunnelIp every 20 ms for up to 3 seconds to see
// it.
TEST_F(SimulatedDialler, DropShowsOnlyAsAnEmptyTunnelIp) {
    ASSERT_NE(dialler->dial({"VPN", kNode, "demo", "demo123", kProtocolL2tp}), 0);
    ASSERT_TRUE(waitForCode(0, 5000));
    reports.clear();
    ASSERT_TRUE(service.control("disconnect").ok());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!dialler->tunnelIp().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dialler->tunnelIp(), "");
    ui.pump();
    EXPECT_TRUE(reports.empty());  // no progress report for a drop
}

TEST_F(SimulatedDialler, FailedDialOnDemandReportsFailure) {
    ASSERT_TRUE(service.control("fault?endpoint=dial&kind=status&value=503&times=1").ok());
    ASSERT_NE(dialler->dial({"VPN", kNode, "demo", "demo123", kProtocolPptp}), 0);
    // dial() still returned nonzero; the failure arrives only as a report with code 4.
    ASSERT_TRUE(waitForCode(4, 5000));
    EXPECT_EQ(dialler->tunnelIp(), "");
    // The fault was for one dial only.
    reports.clear();
    ASSERT_NE(dialler->dial({"VPN", kNode, "demo", "demo123", kProtocolPptp}), 0);
    EXPECT_TRUE(waitForCode(0, 5000));
}
