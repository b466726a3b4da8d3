/*
 * Measures the round-trip time to node domains on a worker thread and writes the results into the
 * node catalogue. testOne and testAll gather the targets; begin refuses a test while a tunnel is
 * active or when there is nothing to test, then starts work on a new thread. work resolves the
 * names, runs the probes and posts progress and final results through the dispatcher, where
 * complete stores YanChi by domain and reports. busy_ is set in begin and cleared only in
 * complete; cancel_ and the liveness token keep late work away from a destroyed tester.
 */
#include "nodes/latency_test.h"

#include <chrono>
#include <mutex>
#include <unordered_set>

namespace tarvo {

// Value 3 selects an IKE initial exchange, 5 a TLS hello; every other value, including begin's
// default of 1, selects a TCP connect.
platform::ProbeKind probeKindFor(int muoShi) {
    switch (muoShi) {
        case 3:
            return platform::ProbeKind::IkeInit;
        case 5:
            return platform::ProbeKind::TlsHello;
        default:
            return platform::ProbeKind::TcpConnect;
    }
}

uint16_t probePortFor(int muoShi, const ProbePorts& ports) {
    switch (probeKindFor(muoShi)) {
        case platform::ProbeKind::IkeInit:
            return ports.ike;
        case platform::ProbeKind::TlsHello:
            return ports.sstp;
        default:
            return ports.pptp;
    }
}

// A negative time means no answer and gives -1; otherwise it is rounded to the nearest millisecond
// with a floor of 1, so 1499 gives 1, 1500 gives 2 and 200 gives 1, and reachable nodes always
// read above 0.
int32_t yanChiFromMicros(int64_t micros) {
    if (micros < 0) return -1;
    int64_t ms = (micros + 500) / 1000;
    if (ms < 1) ms = 1;
    if (ms > INT32_MAX) ms = INT32_MAX;
    return static_cast<int32_t>(ms);
}

ProbeBackend ProbeBackend::system() {
    ProbeBackend b;
    b.resolve = [](const std::vector<std::string>& hosts, const std::atomic<bool>* cancel) {
        return platform::resolveProbeAddresses(hosts, 16, cancel);
    };
    b.run = [](const std::vector<platform::ProbeJob>& jobs, const platform::ProbeOptions& options,
               const std::function<void(size_t)>& progress, const std::atomic<bool>* cancel) {
        return platform::runProbes(jobs, options, progress, cancel);
    };
    return b;
}

LatencyTester::LatencyTester(LatencyTesterSetup setup) : s_(std::move(setup)) {}

// Setting cancel_ before the join lets the backend stop early and keeps work from posting anything
// after destruction.
LatencyTester::~LatencyTester() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

LatencyTester::Start LatencyTester::testOne(const NodeRecord& node) {
    if (busy_) return Start::Busy;
    std::vector<Target> targets;
    if (!node.domain.empty()) targets.push_back({node.domain, node.city});
    return begin(std::move(targets), true);
}

// Skips nodes with status -1 or an empty domain and tests each domain once, with the city of its
// first occurrence; the whole walk runs under the catalogue lock.
LatencyTester::Start LatencyTester::testAll() {
    if (busy_) return Start::Busy;
    std::vector<Target> targets;
    if (s_.catalogue) {
        std::lock_guard<CriticalSectionLock> lock(s_.catalogue->lock);
        std::unordered_set<std::string> seen;
        for (const NodeGroup& g : s_.catalogue->groups)
            for (const NodeRecord& r : g.nodes)
                if (r.status != -1 && !r.domain.empty() && seen.insert(r.domain).second)
                    targets.push_back({r.domain, r.city});
    }
    return begin(std::move(targets), false);
}

LatencyTester::Start LatencyTester::begin(std::vector<Target> targets, bool single) {
    auto status = [this](const std::string& text) {
        if (s_.writeStatus) s_.writeStatus(text);
    };
    if (s_.tunnelActive && s_.tunnelActive()) {
        status(kLatencyRefusedConnected);
        return Start::TunnelActive;
    }
    if (targets.empty()) {
        status(kLatencyNothingToTest);
        return Start::NothingToTest;
    }
    if (worker_.joinable()) worker_.join();  // the previous test has posted its end already
    busy_ = true;
    cancel_ = false;
    const int muoShi = s_.protocol ? s_.protocol() : 1;
    status(single ? std::string(" | 测试延迟中..")
                  : " | 测试延迟中.. 0/" + std::to_string(targets.size()));
    worker_ = std::thread(
        [this, targets = std::move(targets), single, muoShi, token = alive_.token()]() mutable {
            work(std::move(targets), single, muoShi, token);
        });
    return Start::Started;
}

void LatencyTester::work(std::vector<Target> targets, bool single, int muoShi,
                         const std::weak_ptr<bool>& token) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> hosts;
    hosts.reserve(targets.size());
    for (const Target& t : targets) hosts.push_back(t.domain);

    // Names first: a slow resolver must not count as a slow node.
    auto addresses = s_.backend.resolve
                         ? s_.backend.resolve(hosts, &cancel_)
                         : std::vector<std::optional<platform::ProbeAddress>>(hosts.size());
    std::vector<platform::ProbeJob> jobs;
    // jobTarget[k] is the target index of jobs[k], because unresolved names get no job; the
    // backend's times are matched to jobs by position.
    std::vector<size_t> jobTarget;
    const platform::ProbeKind kind = probeKindFor(muoShi);
    const uint16_t port = probePortFor(muoShi, s_.ports);
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i >= addresses.size() || !addresses[i]) continue;
        platform::ProbeJob j;
        j.address = *addresses[i];
        j.port = port;
        j.kind = kind;
        j.serverName = targets[i].domain;
        jobs.push_back(std::move(j));
        jobTarget.push_back(i);
    }

    const size_t total = targets.size();
    // Unresolved names count as finished, so with 10 targets and 2 unresolved, the progress after
    // 3 probes reads 5/10.
    const size_t unresolved = total - jobs.size();
    Clock::time_point lastPost = Clock::now();
    auto progress = [&](size_t finished) {
        if (single) return;
        const Clock::time_point now = Clock::now();
        // At most one post per progressEveryMs, but the final count always posts; a single test
        // posts no progress at all.
        if (finished + unresolved < total &&
            now - lastPost < std::chrono::milliseconds(s_.progressEveryMs))
            return;
        lastPost = now;
        std::string text = " | 测试延迟中.. " + std::to_string(finished + unresolved) + "/" +
                           std::to_string(total);
        s_.dispatcher->post([this, token, text] {
            if (Liveness::alive(token) && s_.writeStatus) s_.writeStatus(text);
        });
    };
    std::vector<int64_t> micros;
    if (!jobs.empty() && s_.backend.run)
        micros = s_.backend.run(jobs, s_.options, progress, &cancel_);

    LatencyResults results;
    // Every target starts at -1, so unresolved names and jobs that return no time report as
    // unreachable.
    for (const Target& t : targets) results[t.domain] = -1;
    for (size_t k = 0; k < jobs.size() && k < micros.size(); ++k)
        results[targets[jobTarget[k]].domain] = yanChiFromMicros(micros[k]);

    if (cancel_) return;  // the owner is going away; nothing may be posted that it would run
    s_.dispatcher->post(
        [this, token, results = std::move(results), targets = std::move(targets), single] {
            if (!Liveness::alive(token)) return;
            complete(results, targets, single);
        });
}

void LatencyTester::complete(const LatencyResults& results, const std::vector<Target>& targets,
                             bool single) {
    auto status = [this](const std::string& text) {
        if (s_.writeStatus) s_.writeStatus(text);
    };
    if (s_.tunnelActive && s_.tunnelActive()) {
        // A dial started while the probes ran: part of them may have gone through the tunnel.
        busy_ = false;
        status(kLatencyDiscarded);
        return;
    }
    if (s_.catalogue) {
        std::lock_guard<CriticalSectionLock> lock(s_.catalogue->lock);
        // By domain, the node's identity: a refresh may have moved or added nodes meanwhile.
        for (NodeGroup& g : s_.catalogue->groups)
            for (NodeRecord& r : g.nodes) {
                auto it = results.find(r.domain);
                if (it != results.end()) r.YanChi = it->second;
            }
    }
    size_t reachable = 0;
    // Only values above 0 count as reachable; -1 marks a failure.
    for (const auto& [domain, value] : results)
        if (value > 0) ++reachable;
    if (single && !targets.empty()) {
        const int32_t v = results.count(targets[0].domain) ? results.at(targets[0].domain) : -1;
        status(" | 测试延迟 已完成 " + targets[0].city + ":" +
               (v > 0 ? std::to_string(v) + "ms" : std::string("不可达")));
    } else {
        status(" | 测试延迟 已完成 可达:" + std::to_string(reachable) +
               "个 | 不可达:" + std::to_string(results.size() - reachable) + "个");
    }
    // Cleared before the callbacks run, so a test started from finished or refill is not refused
    // as Busy.
    busy_ = false;
    if (s_.finished) s_.finished(results);
    if (s_.refill) s_.refill();
}

}  // namespace tarvo
