// The latency test as the main window runs it: catalogue in, probes on a worker, results back
// on the UI thread under the catalogue's lock, texts for 标签_状态1, the list filled again.
#include "nodes/latency_test.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/queue_dispatcher.h"
#include "nodes/node_cache.h"
#include "nodes/node_catalogue.h"
#include "nodes/node_list.h"
#include "tests/probes/loopback_responder.h"

namespace tarvo {
namespace {

using testing::LoopbackResponder;
using Mode = LoopbackResponder::Mode;

// Every node lives in 广东 with linkState 4. A status of -1 marks a node as abandoned, and a preset
// YanChi lets a test see that a value was left alone.
NodeRecord node(const std::string& city, const std::string& domain, int status = 0,
                int yanChi = 0) {
    NodeRecord r;
    r.province = "广东";
    r.city = city;
    r.domain = domain;
    r.status = status;
    r.YanChi = yanChi;
    r.linkState = 4;
    return r;
}

// Reads under the catalogue lock because results and merges write there from other paths. nth is
// decremented only on a matching domain, so nth 1 is the second node with that domain. INT32_MIN
// means no such node.
int32_t yanChiOf(NodeCatalogue& c, const std::string& domain, size_t nth = 0) {
    std::lock_guard<CriticalSectionLock> lock(c.lock);
    for (auto& g : c.groups)
        for (auto& r : g.nodes)
            if (r.domain == domain && nth-- == 0) return r.YanChi;
    return INT32_MIN;
}

// The window's side: a catalogue, a dispatcher it pumps, the label and the refill it counts.
struct Window {
    NodeCatalogue catalogue;
    QueueDispatcher ui;
    std::vector<std::string> status;
    int refills = 0;
    int muoShi = 1;
    bool tunnel = false;
    LatencyResults lastResults;

    Window() { catalogue.lock.Create(); }
    ~Window() { catalogue.lock.Delete(); }

    // Every callback writes into this Window, so a tester built from this setup must not outlive
    // it.
    LatencyTesterSetup setup(ProbePorts ports = {}) {
        LatencyTesterSetup s;
        s.catalogue = &catalogue;
        s.dispatcher = &ui;
        // protocol and tunnelActive are read through lambdas, so a test can change muoShi or
        // tunnel after the tester exists.
        s.protocol = [this] { return muoShi; };
        s.tunnelActive = [this] { return tunnel; };
        s.writeStatus = [this](const std::string& t) { status.push_back(t); };
        s.refill = [this] { ++refills; };
        s.finished = [this](const LatencyResults& r) { lastResults = r; };
        s.ports = ports;
        s.options.timeoutMs = 30'000;  // dead peers here refuse at once
        return s;
    }
    // Pumps until the test has ended (a generous guard against a hang, not a speed check).
    bool waitIdle(LatencyTester& t) {
        return ui.pumpUntil([&] { return !t.busy(); }, 30'000);
    }
};

// Microseconds round to the nearest millisecond with a floor of 1: 0 and 499 give 1, 1499 gives 1,
// 1500 gives 2 and 37400 gives 37; -1, meaning no reply, stays -1.
TEST(LatencyTester, YanChiFromProbeTimes) {
    const std::pair<int64_t, int32_t> cases[] = {
        {-1, -1}, {0, 1}, {499, 1}, {1499, 1}, {1500, 2}, {37'400, 37}, {2'000'000, 2000}};
    for (auto [us, want] : cases) EXPECT_EQ(yanChiFromMicros(us), want) << us;
}

// MuoShi 1 probes with a TCP connect on the first port, 3 with an IKE init on the third, and 5
// with a TLS hello on the second; 0 and 7 fall back to the TCP connect.
TEST(LatencyTester, ProtocolPicksProbeAndPort) {
    ProbePorts p{1723, 4433, 500};
    struct {
        int muoShi;
        platform::ProbeKind kind;
        uint16_t port;
    } cases[] = {{1, platform::ProbeKind::TcpConnect, 1723},
                 {3, platform::ProbeKind::IkeInit, 500},
                 {5, platform::ProbeKind::TlsHello, 4433},
                 {0, platform::ProbeKind::TcpConnect, 1723},
                 {7, platform::ProbeKind::TcpConnect, 1723}};
    for (auto& c : cases) {
        EXPECT_EQ(probeKindFor(c.muoShi), c.kind) << c.muoShi;
        EXPECT_EQ(probePortFor(c.muoShi, p), c.port) << c.muoShi;
    }
}

// "全部测试" over real peers for each protocol: live nodes get a latency, dead ones -1, an
// abandoned node is left alone, a domain listed twice gets its value in both places.
TEST(LatencyTester, TestAllWritesEveryUsableNode) {
    // The responder is started with 20 as its last argument, and IKE and TLS results must reach at
    // least 20.
    struct {
        int muoShi;
        Mode mode;
        int least;  // a TCP connect completes in the kernel: no reply delay to inject there
    } protocols[] = {{1, Mode::Accept, 1}, {3, Mode::Ike, 20}, {5, Mode::Tls, 20}};
    for (auto p : protocols) {
        SCOPED_TRACE(p.muoShi);
        // Only the first three addresses get a responder; addrs[3] and addrs[4] have nobody
        // listening.
        auto addrs = testing::loopbackAddresses(6);
        LoopbackResponder live;
        ASSERT_TRUE(live.start(p.mode, {addrs[0], addrs[1], addrs[2]}, 20));
        // All three ports point at the one responder, so whichever protocol MuoShi picks reaches
        // it.
        ProbePorts ports{live.port(), live.port(), live.port()};

        Window w;
        w.muoShi = p.muoShi;
        // Five of the six nodes are probed: 佛山 is abandoned, 北京's status 2 is still tested, and
        // addrs[0] is listed for both 广州 and 朝阳 but counted once, which gives the "/4" total
        // below.
        w.catalogue.groups = {
            {"广东",
             {node("广州", addrs[0]), node("深圳", addrs[1]), node("东莞", addrs[3]),
              node("佛山", addrs[4], -1, 77)}},
            {"北京", {node("北京", addrs[2], 2), node("朝阳", addrs[0])}},
        };
        LatencyTester t(w.setup(ports));
        ASSERT_EQ(t.testAll(), LatencyTester::Start::Started);
        EXPECT_TRUE(t.busy());
        ASSERT_TRUE(w.waitIdle(t));

        EXPECT_GE(yanChiOf(w.catalogue, addrs[0]), p.least);
        EXPECT_EQ(yanChiOf(w.catalogue, addrs[0], 1), yanChiOf(w.catalogue, addrs[0]));
        EXPECT_GE(yanChiOf(w.catalogue, addrs[1]), p.least);
        EXPECT_GE(yanChiOf(w.catalogue, addrs[2]), p.least) << "a faulty status is still tested";
        EXPECT_EQ(yanChiOf(w.catalogue, addrs[3]), -1);
        EXPECT_EQ(yanChiOf(w.catalogue, addrs[4]), 77) << "abandoned nodes are not tested";
        ASSERT_GE(w.status.size(), 2u);
        EXPECT_EQ(w.status.front(), " | 测试延迟中.. 0/4");
        // 可达:3个 counts addrs[0], addrs[1] and addrs[2]; 不可达:1个 is addrs[3].
        EXPECT_EQ(w.status.back(), " | 测试延迟 已完成 可达:3个 | 不可达:1个");
        // One refill for the whole run, not one per node.
        EXPECT_EQ(w.refills, 1);
        EXPECT_EQ(w.lastResults.size(), 4u);
    }
}

TEST(LatencyTester, TestOneNamesTheNode) {
    auto addrs = testing::loopbackAddresses(2);
    LoopbackResponder live;
    ASSERT_TRUE(live.start(Mode::Accept, {addrs[0]}, 0));
    Window w;
    w.catalogue.groups = {{"广东", {node("广州", addrs[0]), node("深圳", addrs[1])}}};
    // muoShi stays 1, so only the TCP port is used; the other two are 0.
    LatencyTester t(w.setup({live.port(), 0, 0}));
    struct {
        NodeRecord n;
        std::string prefix;
    } cases[] = {{node("广州", addrs[0]), " | 测试延迟 已完成 广州:"},
                 {node("深圳", addrs[1]), " | 测试延迟 已完成 深圳:不可达"}};
    for (auto& c : cases) {
        w.status.clear();
        ASSERT_EQ(t.testOne(c.n), LatencyTester::Start::Started);
        ASSERT_TRUE(w.waitIdle(t));
        ASSERT_EQ(w.status.size(), 2u);
        EXPECT_EQ(w.status[0], " | 测试延迟中..");
        EXPECT_EQ(w.status[1].rfind(c.prefix, 0), 0u) << w.status[1];
    }
    const int32_t v = yanChiOf(w.catalogue, addrs[0]);
    EXPECT_GE(v, 1);
    EXPECT_EQ(w.status.size(), 2u);
    EXPECT_EQ(yanChiOf(w.catalogue, addrs[1]), -1);
    // Each testOne refills once, so the two runs give 2; 深圳 at the silent addrs[1] is left at -1.
    EXPECT_EQ(w.refills, 2);
    // A default-constructed record is refused with NothingToTest and shows its own status text.
    EXPECT_EQ(t.testOne(NodeRecord{}), LatencyTester::Start::NothingToTest);
    EXPECT_EQ(w.status.back(), kLatencyNothingToTest);
}

// A backend whose probes hold until the test lets them go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int runs = 0;
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    // The system backend is kept, and only run is replaced: it blocks until release() or until the
    // tester's cancel flag is set, then reports every job at the given time. runs shows whether
    // probing began at all.
    ProbeBackend backend(int64_t micros) {
        ProbeBackend b = ProbeBackend::system();
        b.run = [this, micros](const std::vector<platform::ProbeJob>& jobs,
                               const platform::ProbeOptions&, const std::function<void(size_t)>&,
                               const std::atomic<bool>* cancel) {
            std::unique_lock<std::mutex> l(m);
            ++runs;
            while (!open && !cancel->load()) cv.wait_for(l, std::chrono::milliseconds(5));
            return std::vector<int64_t>(jobs.size(), micros);
        };
        return b;
    }
};

TEST(LatencyTester, SecondStartWhileRunningDoesNothing) {
    Window w;
    w.catalogue.groups = {{"广东", {node("广州", "127.0.0.1"), node("深圳", "127.0.0.2")}}};
    Gate gate;
    auto s = w.setup();
    s.backend = gate.backend(42'000);
    LatencyTester t(s);
    ASSERT_EQ(t.testAll(), LatencyTester::Start::Started);
    // The texts shown by the accepted start are counted, so the test can see that the refused
    // starts add none.
    const size_t texts = w.status.size();
    EXPECT_EQ(t.testAll(), LatencyTester::Start::Busy);
    EXPECT_EQ(t.testOne(node("广州", "127.0.0.1")), LatencyTester::Start::Busy);
    EXPECT_EQ(w.status.size(), texts) << "a refused second start shows nothing";
    gate.release();
    ASSERT_TRUE(w.waitIdle(t));
    // runs of 1 shows that the refused starts never reached the backend.
    EXPECT_EQ(gate.runs, 1);
    // 42000 microseconds is stored as 42.
    EXPECT_EQ(yanChiOf(w.catalogue, "127.0.0.2"), 42);
    EXPECT_EQ(t.testAll(), LatencyTester::Start::Started) << "free again once the first has ended";
    ASSERT_TRUE(w.waitIdle(t));
}

TEST(LatencyTester, RefusedWhileTunnelIsUp) {
    Window w;
    w.catalogue.groups = {{"广东", {node("广州", "127.0.0.1", 0, 33)}}};
    w.tunnel = true;
    Gate gate;
    auto s = w.setup();
    s.backend = gate.backend(1000);
    LatencyTester t(s);
    // Both starts are refused before any probe: runs stays 0, busy stays false, the preset 33
    // stays, and each refusal writes the refused text once.
    EXPECT_EQ(t.testAll(), LatencyTester::Start::TunnelActive);
    EXPECT_EQ(t.testOne(node("广州", "127.0.0.1")), LatencyTester::Start::TunnelActive);
    EXPECT_FALSE(t.busy());
    EXPECT_EQ(w.status,
              (std::vector<std::string>{kLatencyRefusedConnected, kLatencyRefusedConnected}));
    EXPECT_EQ(gate.runs, 0);
    EXPECT_EQ(yanChiOf(w.catalogue, "127.0.0.1"), 33);
}

TEST(LatencyTester, TunnelMadeDuringTestDropsResults) {
    Window w;
    w.catalogue.groups = {{"广东", {node("广州", "127.0.0.1", 0, 33)}}};
    Gate gate;
    auto s = w.setup();
    s.backend = gate.backend(5000);
    LatencyTester t(s);
    ASSERT_EQ(t.testAll(), LatencyTester::Start::Started);
    // The tunnel comes up after the start but before the probes return, so the results arrive
    // while tunnelActive is true and are dropped: 33 stays, there is no refill, and the last text
    // is kLatencyDiscarded.
    w.tunnel = true;
    gate.release();
    ASSERT_TRUE(w.waitIdle(t));
    EXPECT_EQ(yanChiOf(w.catalogue, "127.0.0.1"), 33);
    EXPECT_EQ(w.status.back(), kLatencyDiscarded);
    EXPECT_EQ(w.refills, 0);
}

// Results go to the catalogue by domain under its lock, while another thread merges under the
// same lock (as the refresh worker does); nodes the merge added or moved are found by domain.
TEST(LatencyTester, ResultsFollowDomainsThroughAConcurrentMerge) {
    Window w;
    w.catalogue.groups = {{"广东", {node("广州", "127.0.0.1"), node("深圳", "127.0.0.2")}}};
    Gate gate;
    auto s = w.setup();
    s.backend = gate.backend(9000);
    LatencyTester t(s);
    ASSERT_EQ(t.testAll(), LatencyTester::Start::Started);
    std::atomic<bool> stop{false};
    // Under the catalogue lock, the merger applies one merge that puts 北京 first and swaps 广州 and
    // 深圳. It releases the gate inside that same lock, so results can only arrive after the merge,
    // and then keeps reading every YanChi under the lock until told to stop.
    std::thread merger([&] {
        bool once = false;
        while (!stop) {
            std::lock_guard<CriticalSectionLock> lock(w.catalogue.lock);
            if (!once) {
                std::vector<NodeGroup> fresh = {
                    {"北京", {node("北京", "127.0.0.9")}},
                    {"广东", {node("深圳", "127.0.0.2"), node("广州", "127.0.0.1")}}};
                mergeNodeListWithStamp(w.catalogue.groups, fresh, 99);
                once = true;
                gate.release();
            }
            for (auto& g : w.catalogue.groups)
                for (auto& r : g.nodes) (void)r.YanChi;
        }
    });
    // The UI thread is pumped while the merger holds and retakes the lock, so applying results
    // contends with it.
    ASSERT_TRUE(w.waitIdle(t));
    stop = true;
    merger.join();
    EXPECT_EQ(yanChiOf(w.catalogue, "127.0.0.1"), 9);
    EXPECT_EQ(yanChiOf(w.catalogue, "127.0.0.2"), 9);
    EXPECT_EQ(yanChiOf(w.catalogue, "127.0.0.9"), 0) << "not part of this test";
}

// Unresolvable names count as unreachable without holding up the rest; the results reach the
// node cache, so they survive a restart.
TEST(LatencyTester, UnresolvedNamesAndTheNodeCache) {
    auto addrs = testing::loopbackAddresses(1);
    LoopbackResponder live;
    ASSERT_TRUE(live.start(Mode::Accept, addrs, 0));
    Window w;
    w.catalogue.groups = {{"广东", {node("广州", addrs[0]), node("深圳", "nowhere.probe.test")}}};
    auto s = w.setup({live.port(), 0, 0});
    // Returns one result per host, in order: no address for the fake name and the real resolution
    // for every other host.
    s.backend.resolve = [](const std::vector<std::string>& hosts, const std::atomic<bool>*) {
        std::vector<std::optional<platform::ProbeAddress>> out;
        for (auto& h : hosts)
            out.push_back(h == "nowhere.probe.test" ? std::nullopt
                                                    : platform::resolveProbeAddress(h));
        return out;
    };
    LatencyTester t(s);
    ASSERT_EQ(t.testAll(), LatencyTester::Start::Started);
    ASSERT_TRUE(w.waitIdle(t));
    EXPECT_EQ(yanChiOf(w.catalogue, "nowhere.probe.test"), -1);
    const int32_t live0 = yanChiOf(w.catalogue, addrs[0]);
    EXPECT_GE(live0, 1);

    std::string text;
    {
        std::lock_guard<CriticalSectionLock> lock(w.catalogue.lock);
        // Built under the lock because the catalogue is shared; parsed back, each node keeps the
        // YanChi this test gave it.
        text = buildNodeCacheText(w.catalogue);
    }
    std::vector<NodeGroup> back;
    ASSERT_EQ(parseNodeList(text, back, true), 2);
    EXPECT_EQ(back[0].nodes[0].YanChi, live0);
    EXPECT_EQ(back[0].nodes[1].YanChi, -1);
}

// The window goes while probes are out: the tester stops them, and what the worker posted
// earlier writes nothing.
TEST(LatencyTester, DestroyedMidTestWritesNothing) {
    auto addrs = testing::loopbackAddresses(4);
    LoopbackResponder silent;
    // Silent mode accepts connections without answering, so with MuoShi 5 each TLS probe waits;
    // the long timeout keeps them waiting until the tester is destroyed.
    ASSERT_TRUE(silent.start(Mode::Silent, addrs, 0));
    Window w;
    w.muoShi = 5;
    for (auto& a : addrs) w.catalogue.groups.push_back({"广东", {node("广州", a, 0, 12)}});
    {
        auto s = w.setup({0, silent.port(), 0});
        s.options.timeoutMs = 600'000;
        s.progressEveryMs = 0;
        LatencyTester t(s);
        ASSERT_EQ(t.testAll(), LatencyTester::Start::Started);
        // Waits until every address has been accepted, so every probe is out before the tester
        // leaves scope.
        while (silent.accepted() < addrs.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const size_t before = w.status.size();
    // Whatever the worker posted before destruction runs now; it adds no status, leaves every 12
    // and does not refill.
    w.ui.pump();
    EXPECT_EQ(w.status.size(), before);
    for (auto& a : addrs) EXPECT_EQ(yanChiOf(w.catalogue, a), 12);
    EXPECT_EQ(w.refills, 0);
}

}  // namespace
}  // namespace tarvo
