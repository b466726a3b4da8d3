// The probes against real loopback peers: what each protocol's probe counts as an answer, what
// it times, and how dead addresses end.
#include "platform/probe_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/probes/loopback_responder.h"

namespace tarvo {
namespace {

using platform::ProbeJob;
using platform::ProbeKind;
using platform::ProbeOptions;
using testing::LoopbackResponder;
using Mode = LoopbackResponder::Mode;

ProbeJob job(const std::string& address, uint16_t port, ProbeKind kind) {
    ProbeJob j;
    j.address = *platform::resolveProbeAddress(address);
    j.port = port;
    j.kind = kind;
    j.serverName = "node.probe.test";
    return j;
}

struct Case {
    const char* name;
    ProbeKind kind;
    std::optional<Mode> peer;  // none: nothing listens at the address
    int delayMs;
    bool reachable;
};

// Each case gets its own addresses; the time-out is short so the silent cases end soon.
const Case kCases[] = {
    {"tcp_accepting_port", ProbeKind::TcpConnect, Mode::Accept, 0, true},
    {"tcp_nothing_listening", ProbeKind::TcpConnect, std::nullopt, 0, false},
    {"tcp_full_accept_queue", ProbeKind::TcpConnect, Mode::Blackhole, 0, false},
    {"tls_real_server", ProbeKind::TlsHello, Mode::Tls, 40, true},
    {"tls_server_hello_record", ProbeKind::TlsHello, Mode::Hello, 40, true},
    {"tls_port_closes_without_tls", ProbeKind::TlsHello, Mode::Accept, 0, false},
    {"tls_port_never_answers", ProbeKind::TlsHello, Mode::Silent, 0, false},
    {"tls_nothing_listening", ProbeKind::TlsHello, std::nullopt, 0, false},
    {"ike_answering_peer", ProbeKind::IkeInit, Mode::Ike, 40, true},
    {"ike_nothing_listening", ProbeKind::IkeInit, std::nullopt, 0, false},
};

TEST(ProbeSockets, EachProbeAgainstItsPeer) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto addrs = testing::loopbackAddresses(1);
        LoopbackResponder peer;
        uint16_t port = 0;
        if (c.peer) {
            ASSERT_TRUE(peer.start(*c.peer, addrs, c.delayMs));
            port = peer.port();
        } else {
            // A port nobody uses at this address: bind a responder elsewhere for a free number.
            LoopbackResponder other;
            ASSERT_TRUE(other.start(c.kind == ProbeKind::IkeInit ? Mode::Ike : Mode::Accept,
                                    testing::loopbackAddresses(1), 0));
            port = other.port();
        }
        ProbeOptions o;
        o.timeoutMs = 400;
        auto r = platform::runProbes({job(addrs[0], port, c.kind)}, o);
        ASSERT_EQ(r.size(), 1u);
        if (c.reachable) {
            EXPECT_GE(r[0], c.delayMs * 1000) << "the reply delay is part of the probe";
            EXPECT_LT(r[0], o.timeoutMs * 1000);
        } else {
            EXPECT_EQ(r[0], -1);
        }
    }
}

// A batch with more probes than slots: every answer is timed from its own start, dead ones end
// as -1, results stay in job order and progress counts up to the end.
TEST(ProbeSockets, BatchKeepsOrderAndTimesEachProbe) {
    auto addrs = testing::loopbackAddresses(30);
    std::vector<std::string> live(addrs.begin(), addrs.begin() + 24);
    std::vector<std::string> hole(addrs.begin() + 24, addrs.begin() + 27);
    LoopbackResponder peers, holes;
    ASSERT_TRUE(peers.start(Mode::Hello, live, 25));
    ASSERT_TRUE(holes.start(Mode::Blackhole, hole, 0, peers.port()));
    std::vector<ProbeJob> jobs;
    for (const auto& a : addrs) jobs.push_back(job(a, peers.port(), ProbeKind::TlsHello));
    ProbeOptions o;
    o.timeoutMs = 500;
    o.maxInFlight = 4;
    o.parkAfterMs = 100;
    std::vector<size_t> seen;
    auto r = platform::runProbes(jobs, o, [&](size_t n) { seen.push_back(n); });
    ASSERT_EQ(r.size(), addrs.size());
    for (size_t i = 0; i < addrs.size(); ++i) {
        SCOPED_TRACE(addrs[i]);
        if (i < 24)
            EXPECT_GE(r[i], 25'000);
        else
            EXPECT_EQ(r[i], -1);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), addrs.size());
    EXPECT_EQ(peers.answered(), 24);
}

TEST(ProbeSockets, JobsWithoutAddressOrPortFailAtOnce) {
    ProbeJob none;  // no address
    ProbeJob noPort = job("127.0.0.1", 0, ProbeKind::TcpConnect);
    auto r = platform::runProbes({none, noPort}, ProbeOptions{});
    EXPECT_EQ(r, (std::vector<int64_t>{-1, -1}));
    EXPECT_TRUE(platform::runProbes({}, ProbeOptions{}).empty());
}

TEST(ProbeSockets, CancelEndsSilentProbes) {
    auto addrs = testing::loopbackAddresses(8);
    LoopbackResponder silent;
    ASSERT_TRUE(silent.start(Mode::Silent, addrs, 0));
    std::vector<ProbeJob> jobs;
    for (const auto& a : addrs) jobs.push_back(job(a, silent.port(), ProbeKind::TlsHello));
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        while (silent.accepted() < addrs.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cancel = true;
    });
    ProbeOptions o;
    o.timeoutMs = 600'000;  // only the cancel ends this batch
    auto r = platform::runProbes(jobs, o, {}, &cancel);
    stopper.join();
    EXPECT_EQ(r, std::vector<int64_t>(addrs.size(), -1));
}

TEST(ProbeSockets, ResolvesNumericAndLocalNames) {
    for (const char* name : {"127.0.0.1", "::1", "localhost"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(platform::resolveProbeAddress(name).has_value());
    }
    EXPECT_FALSE(platform::resolveProbeAddress("").has_value());
    auto many = platform::resolveProbeAddresses({"127.0.0.2", "", "localhost"}, 4);
    ASSERT_EQ(many.size(), 3u);
    EXPECT_TRUE(many[0] && many[2]);
    EXPECT_FALSE(many[1]);
}

}  // namespace
}  // namespace tarvo
