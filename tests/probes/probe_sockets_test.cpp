// The probes against real loopback peers: what each protocol's probe counts as an answer, what
// it times, and how dead addresses end.
#include "platform/probe_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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
        // Silent peers end by the time-out, kept short; answering ones get ample time, so a
        // busy machine cannot turn an answer into a time-out.
        ProbeOptions o;
        o.timeoutMs = c.reachable ? 30'000 : 400;
        auto r = platform::runProbes({job(addrs[0], port, c.kind)}, o);
        ASSERT_EQ(r.size(), 1u);
        if (c.reachable) {
            EXPECT_GE(r[0], c.delayMs * 1000) << "the reply delay is part of the probe";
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
    o.timeoutMs = 2000;  // the blackholed ones take this long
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

namespace tarvo {
namespace {

unsigned be16(const std::string& s, size_t at) {
    return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

// A malformed request is dropped in silence by a real IPsec peer (our own peer only reads the
// header), so the payload chain is walked here: every length adds up.
TEST(ProbeRequests, IkeSaInitIsWellFormed) {
    std::array<unsigned char, 8> spi{};
    const std::string m = platform::ikeSaInitRequest(spi);
    ASSERT_GE(m.size(), 28u);
    EXPECT_EQ(std::memcmp(m.data(), spi.data(), 8), 0);
    EXPECT_EQ(m.substr(8, 8), std::string(8, '\0')) << "responder SPI zero";
    EXPECT_EQ(static_cast<unsigned char>(m[17]), 0x20) << "IKEv2";
    EXPECT_EQ(static_cast<unsigned char>(m[18]), 34) << "IKE_SA_INIT";
    EXPECT_EQ(static_cast<unsigned char>(m[19]), 0x08) << "initiator";
    EXPECT_EQ((be16(m, 24) << 16) | be16(m, 26), m.size());
    // payloads: SA, KE, Nonce, each length in its header, chained to the end
    std::vector<unsigned> kinds;
    unsigned next = static_cast<unsigned char>(m[16]);
    size_t at = 28;
    while (next != 0) {
        ASSERT_LE(at + 4, m.size());
        kinds.push_back(next);
        const unsigned len = be16(m, at + 2);
        ASSERT_GE(len, 4u);
        if (next == 33) {  // SA: one proposal of 4 transforms whose lengths fill it
            EXPECT_EQ(be16(m, at + 6), len - 4) << "proposal fills the SA";
            EXPECT_EQ(static_cast<unsigned char>(m[at + 11]), 4) << "transforms";
            size_t t = at + 12, count = 0;
            while (t < at + len) {
                t += be16(m, t + 2);
                ++count;
            }
            EXPECT_EQ(t, at + len);
            EXPECT_EQ(count, 4u);
        } else if (next == 34) {  // KE of MODP-2048 carries 256 bytes
            EXPECT_EQ(be16(m, at + 4), 14u);
            EXPECT_EQ(len, 8u + 256u);
        } else if (next == 40) {
            EXPECT_GE(len - 4, 16u) << "nonce of at least 16 bytes";
        }
        next = static_cast<unsigned char>(m[at]);
        at += len;
    }
    EXPECT_EQ(at, m.size());
    EXPECT_EQ(kinds, (std::vector<unsigned>{33, 34, 40}));
    std::array<unsigned char, 8> other{};
    platform::ikeSaInitRequest(other);
    EXPECT_NE(spi, other) << "a fresh SPI per probe";
}

TEST(ProbeRequests, ClientHelloNamesHostsButNotAddresses) {
    struct {
        const char* name;
        bool sni;
    } cases[] = {{"gd1.node.example", true}, {"127.1.0.5", false}, {"::1", false}, {"", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string h = platform::tlsClientHello(c.name);
        ASSERT_GE(h.size(), 9u);
        EXPECT_EQ(static_cast<unsigned char>(h[0]), 0x16) << "handshake record";
        EXPECT_EQ(static_cast<unsigned char>(h[1]), 0x03);
        EXPECT_EQ(be16(h, 3) + 5u, h.size()) << "one whole record";
        EXPECT_EQ(static_cast<unsigned char>(h[5]), 0x01) << "ClientHello";
        EXPECT_EQ(h.find(c.name) != std::string::npos && *c.name, c.sni);
    }
}

}  // namespace
}  // namespace tarvo
