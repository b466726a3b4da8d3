// Latency probes at scale, against loopback peers on this machine:
//  - "全部测试" of 1,000 nodes, 10% of them dead, through the whole tester (catalogue, names,
//    worker, UI-thread write): wall time beside the 2 s probe time-out;
//  - the timing error of a batch: 1,000 probes of peers that answer after a known delay,
//    against single probes of the same peers one at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "app/queue_dispatcher.h"
#include "nodes/latency_test.h"
#include "platform/probe_sockets.h"
#include "tests/probes/loopback_responder.h"

namespace {

using namespace tarvo;
using testing::LoopbackResponder;
using Mode = LoopbackResponder::Mode;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 1000;
constexpr int kTimeoutMs = 2000;
constexpr int kReplyDelayMs = 20;

// dead: the kind of dead node, every tenth of the catalogue (0: nothing listening, refused at
// once; 1: accept queue full, the probe runs into its time-out; 2: as 1, but all of them at
// the end of the catalogue, the worst order).
void BM_TestAll1000Nodes(benchmark::State& state) {
    const bool silentDead = state.range(0) >= 1;
    const bool deadLast = state.range(0) == 2;
    auto addrs = testing::loopbackAddresses(kNodes);
    std::vector<std::string> live, dead;
    for (int i = 0; i < kNodes; ++i)
        ((deadLast ? i >= kNodes * 9 / 10 : i % 10 == 9) ? dead : live).push_back(addrs[i]);
    LoopbackResponder peers, holes;
    if (!peers.start(Mode::Accept, live, 0) ||
        (silentDead && !holes.start(Mode::Blackhole, dead, 0, peers.port()))) {
        state.SkipWithError("cannot set up the loopback peers");
        return;
    }
    NodeCatalogue catalogue;
    catalogue.lock.Create();
    for (size_t i = 0; i < addrs.size(); ++i) {
        if (i % 50 == 0) catalogue.groups.push_back({"省" + std::to_string(i / 50), {}});
        NodeRecord r;
        r.city = "城" + std::to_string(i);
        r.domain = addrs[i];
        catalogue.groups.back().nodes.push_back(r);
    }
    QueueDispatcher ui;
    LatencyTesterSetup s;
    s.catalogue = &catalogue;
    s.dispatcher = &ui;
    s.protocol = [] { return 1; };
    s.ports.pptp = peers.port();
    s.options.timeoutMs = kTimeoutMs;
    int reachable = 0, unreachable = 0;
    s.finished = [&](const LatencyResults& r) {
        reachable = unreachable = 0;
        for (auto& [d, v] : r) (v > 0 ? reachable : unreachable)++;
    };
    LatencyTester tester(s);
    double wallMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        tester.testAll();
        ui.pumpUntil([&] { return !tester.busy(); }, 60'000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(ms / 1000.0);
        wallMs = ms;
    }
    state.counters["wall_ms"] = wallMs;
    state.counters["timeout_ms"] = kTimeoutMs;
    state.counters["wall_per_timeout"] = wallMs / kTimeoutMs;
    state.counters["reachable"] = reachable;
    state.counters["unreachable"] = unreachable;
    catalogue.lock.Delete();
}
BENCHMARK(BM_TestAll1000Nodes)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("dead")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

double meanMs(const std::vector<int64_t>& us) {
    double sum = 0;
    int n = 0;
    for (int64_t v : us)
        if (v >= 0) sum += static_cast<double>(v), ++n;
    return n ? sum / n / 1000.0 : -1;
}

double percentileMs(std::vector<int64_t> us, double p) {
    us.erase(std::remove(us.begin(), us.end(), int64_t{-1}), us.end());
    if (us.empty()) return -1;
    std::sort(us.begin(), us.end());
    return static_cast<double>(us[static_cast<size_t>(p * static_cast<double>(us.size() - 1))]) /
           1000.0;
}

// kind 0: SSTP hello (TCP + ServerHello); kind 1: L2TP IKE_SA_INIT by UDP.
void BM_BatchTimingError(benchmark::State& state) {
    const bool ike = state.range(0) == 1;
    auto addrs = testing::loopbackAddresses(kNodes);
    LoopbackResponder peers;
    if (!peers.start(ike ? Mode::Ike : Mode::Hello, addrs, kReplyDelayMs)) {
        state.SkipWithError("cannot set up the loopback peers");
        return;
    }
    state.counters["peer_realtime"] = peers.makeRealtime() ? 1 : 0;
    std::vector<platform::ProbeJob> jobs;
    for (const auto& a : addrs) {
        platform::ProbeJob j;
        j.address = *platform::resolveProbeAddress(a);
        j.port = peers.port();
        j.kind = ike ? platform::ProbeKind::IkeInit : platform::ProbeKind::TlsHello;
        j.serverName = a;
        jobs.push_back(j);
    }
    platform::ProbeOptions o;
    o.timeoutMs = kTimeoutMs;
    std::vector<int64_t> single, batch;
    double singleLate = 0, batchLate = 0;
    for (auto _ : state) {
        single.clear();
        peers.resetLateness();
        for (size_t i = 0; i < jobs.size(); i += 10)
            single.push_back(platform::runProbes({jobs[i]}, o)[0]);
        singleLate = peers.meanLateMs();
        peers.resetLateness();
        batch = platform::runProbes(jobs, o);
        batchLate = peers.meanLateMs();
    }
    const double s = meanMs(single), b = meanMs(batch);
    state.counters["reply_delay_ms"] = kReplyDelayMs;
    state.counters["single_mean_ms"] = s;
    state.counters["batch_mean_ms"] = b;
    state.counters["batch_p95_ms"] = percentileMs(batch, 0.95);
    state.counters["single_median_ms"] = percentileMs(single, 0.5);
    state.counters["batch_median_ms"] = percentileMs(batch, 0.5);
    state.counters["median_error_ms"] = percentileMs(batch, 0.5) - percentileMs(single, 0.5);
    state.counters["batch_error_ms"] = b - s;
    // The peers' own lateness in answering, measured by them: what of the error is theirs.
    state.counters["peer_late_single_ms"] = singleLate;
    state.counters["peer_late_batch_ms"] = batchLate;
    state.counters["probe_error_ms"] = (b - batchLate) - (s - singleLate);
    state.counters["batch_failed"] =
        static_cast<double>(std::count(batch.begin(), batch.end(), -1));
}
BENCHMARK(BM_BatchTimingError)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("ike")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
