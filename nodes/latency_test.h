#pragma once
// Latency tests of nodes ("测试节点" and "全部测试"): one worker thread resolves the nodes'
// names, probes them with the protocol chosen in the options (bounded concurrency, one
// monotonic clock, only the probe itself timed) and hands the results to the UI thread, which
// writes them into the catalogue under its lock and fills the list again.
//
// A test is refused while a tunnel is up or being made or ended: its probes would travel
// through the tunnel and measure the path to the tunnel's exit, not to the nodes. A tunnel made
// while a test runs drops that test's results.
//
// The main window owns one tester (created after the catalogue's lock, destroyed before it):
//   LatencyTesterSetup s;  s.catalogue = &state.catalogue;  s.dispatcher = &dispatcher;
//   s.protocol = [&] { return state.vpnState.MuoShi; };
//   s.tunnelActive = [&] { int k = state.vpnState.currentNode.linkState; return k >= 1 && k <= 3;
//   }; s.writeStatus = [&](const std::string& t) { 标签_状态1.setText(t); }; s.refill = ...fill the
//   current view again (no download)...; s.finished = ...update selectedNode.YanChi from the
//   results (the menu judges by it)...;
// "测试节点(&Z)" calls testOne(selectedNode); "全部测试(&X)" calls testAll().
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/dispatcher.h"
#include "nodes/node_record.h"
#include "platform/probe_sockets.h"

namespace tarvo {

inline constexpr const char* kLatencyRefusedConnected = " | 已连接VPN,请断开后再测试延迟";
inline constexpr const char* kLatencyNothingToTest = " | 没有可测试的节点";
inline constexpr const char* kLatencyDiscarded = " | 测试期间VPN已连接,结果未保存";

// Ports of the probes; the dialler uses the same ones.
struct ProbePorts {
    uint16_t pptp = 1723;
    uint16_t sstp = 4433;
    uint16_t ike = 500;
};

// The probe for a protocol code of the options (MuoShi: 1 PPTP, 3 L2TP, 5 SSTP; anything
// else is taken as PPTP, as the rest of the program does).
platform::ProbeKind probeKindFor(int muoShi);
uint16_t probePortFor(int muoShi, const ProbePorts& ports);

// YanChi of a probe result: whole milliseconds, at least 1 for any answer (0 means "never
// measured" to the search and to pickFastestNode), -1 for none.
int32_t yanChiFromMicros(int64_t micros);

// The probing backend, replaceable in tests. Defaults: the platform's resolver and prober.
struct ProbeBackend {
    std::function<std::vector<std::optional<platform::ProbeAddress>>(
        const std::vector<std::string>& hosts, const std::atomic<bool>* cancel)>
        resolve;
    std::function<std::vector<int64_t>(
        const std::vector<platform::ProbeJob>& jobs, const platform::ProbeOptions& options,
        const std::function<void(size_t)>& progress, const std::atomic<bool>* cancel)>
        run;
    static ProbeBackend system();
};

// Results by domain (lower-cased, as in the catalogue): YanChi values.
using LatencyResults = std::unordered_map<std::string, int32_t>;

struct LatencyTesterSetup {
    NodeCatalogue* catalogue = nullptr;
    Dispatcher* dispatcher = nullptr;
    // All called on the UI thread only.
    std::function<int()> protocol;                        // MuoShi of the options
    std::function<bool()> tunnelActive;                   // a connection is up, being made or ended
    std::function<void(const std::string&)> writeStatus;  // 标签_状态1
    std::function<void()> refill;                         // fill the current view again
    std::function<void(const LatencyResults&)> finished;  // after the catalogue took the results
    ProbePorts ports;
    platform::ProbeOptions options;  // time-out 2 s, 64 in flight
    int resolveParallel = 16;
    int progressEveryMs = 100;  // at most one progress text per this many ms
    ProbeBackend backend = ProbeBackend::system();
};

class LatencyTester {
public:
    enum class Start { Started, Busy, TunnelActive, NothingToTest };

    explicit LatencyTester(LatencyTesterSetup setup);
    // Stops a running test (its results are dropped) and waits for its worker.
    ~LatencyTester();
    LatencyTester(const LatencyTester&) = delete;
    LatencyTester& operator=(const LatencyTester&) = delete;

    // UI thread. "测试节点(&Z)": tests `node` (the selection); its result goes to every
    // catalogue node of that domain.
    Start testOne(const NodeRecord& node);
    // UI thread. "全部测试(&X)": tests every usable node (status not -1) of the catalogue.
    // While a test runs, both calls do nothing and return Busy.
    Start testAll();
    bool busy() const { return busy_.load(); }

private:
    struct Target {
        std::string domain;
        std::string city;
    };
    Start begin(std::vector<Target> targets, bool single);
    void work(std::vector<Target> targets, bool single, int muoShi,
              const std::weak_ptr<bool>& token);
    void complete(const LatencyResults& results, const std::vector<Target>& targets, bool single);

    LatencyTesterSetup s_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    std::thread worker_;
    Liveness alive_;
};

}  // namespace tarvo
