// The stand-in service's probe responders, run in-process: the option text, which datagrams get
// an IKE answer, and that TLS peers which never finish or speak no TLS neither hold others up nor
// stay held.
#include "service/responders.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "platform/probe_sockets.h"
#include "tests/probes/loopback_responder.h"

namespace tarvo {
namespace {

using service::ikeSaInitResponse;
using service::ResponderKind;
using service::ResponderLimits;
using service::ResponderPort;
using service::Responders;

// Bare numbers are TCP responders and "tls:" or "ike:" pick the other kinds, kept in input order.
// One number may serve TLS (TCP) and IKE (UDP) at once, but the bad list refuses a TCP and TLS
// pair on one port, a repeated "ike" entry, empty items, signs, spaces, overflow, 0, 65536 and
// unknown or upper-case prefixes.
TEST(ResponderPorts, ParsesKindsAndRefusesBadItems) {
    std::string error;
    using P = std::vector<ResponderPort>;
    const struct {
        const char* text;
        P want;
    } good[] = {
        {"1723", P{{ResponderKind::Tcp, 1723}}},
        {"1723,tls:4433,ike:500",
         P{{ResponderKind::Tcp, 1723}, {ResponderKind::Tls, 4433}, {ResponderKind::Ike, 500}}},
        {"ike:443,tls:443", P{{ResponderKind::Ike, 443}, {ResponderKind::Tls, 443}}},  // UDP, TCP
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        // The result is tested for presence and then compared by value; on failure the text
        // written into error is streamed with the assertion.
        auto got = service::parseResponderPorts(c.text, error);
        ASSERT_TRUE(got) << error;
        EXPECT_EQ(*got, c.want);
    }
    for (const char* bad :
         {"", "1723,", ",1723", "0", "65536", "99999999999", "-1", " 1723", "17a", "tls:", "tls",
          "udp:500", "TLS:443", "1723,tls:1723", "ike:500,ike:500"}) {
        SCOPED_TRACE(bad);
        // Cleared first, so the non-empty check below proves that this very call wrote a reason
        // rather than an earlier one.
        error.clear();
        EXPECT_FALSE(service::parseResponderPorts(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

// The expected reply is the eight bytes held in spi, then the responder SPI passed as ours, then a
// fixed 12-byte tail in which the message id 7 set on the request comes back unchanged.
TEST(IkeResponse, AnswersOnlyAnInitiatorsSaInitRequest) {
    std::array<unsigned char, 8> spi{};
    std::string request = platform::ikeSaInitRequest(spi);
    request[23] = 7;  // message id 7: echoed as it is
    const unsigned char ours[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Views a string's bytes as unsigned char, the pointer type ikeSaInitResponse takes together
    // with a separate length.
    const auto bytes = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };

    auto reply = ikeSaInitResponse(bytes(request), request.size(), ours);
    ASSERT_TRUE(reply);
    const std::string want = std::string(reinterpret_cast<const char*>(spi.data()), 8) +
                             std::string(reinterpret_cast<const char*>(ours), 8) +
                             std::string("\x00\x20\x22\x20\x00\x00\x00\x07\x00\x00\x00\x1c", 12);
    EXPECT_EQ(*reply, want);

    // Each case spoils one property of a valid request, and the responder must return nothing for
    // every one of them.
    const struct {
        const char* name;
        std::function<void(std::string&)> spoil;
    } junk[] = {
        {"empty", [](std::string& s) { s.clear(); }},
        {"shorter than a header", [](std::string& s) { s.resize(27); }},
        {"length beyond the datagram", [](std::string& s) { s.resize(100); }},
        {"length below a header", [](std::string& s) { s[26] = 0, s[27] = 27; }},
        {"IKEv1", [](std::string& s) { s[17] = 0x10; }},
        {"IKE_AUTH", [](std::string& s) { s[18] = 35; }},
        {"a response", [](std::string& s) { s[19] = 0x28; }},
        {"not from the initiator", [](std::string& s) { s[19] = 0; }},
        {"responder SPI set", [](std::string& s) { s[15] = 1; }},
        {"no initiator SPI", [](std::string& s) { s.replace(0, 8, 8, '\0'); }},
    };
    for (const auto& c : junk) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the valid request, so spoils never pile up and
        // each case tests its one property.
        std::string d = request;
        c.spoil(d);
        EXPECT_FALSE(ikeSaInitResponse(bytes(d), d.size(), ours));
    }
}

// Serves `addresses` on random free ports of each kind; false when no free set was found.
bool startOnFreePorts(Responders& r, const std::vector<std::string>& addresses,
                      ResponderLimits limits, ResponderPort& tcp, ResponderPort& tls,
                      ResponderPort& ike) {
    std::random_device rd;
    // Each attempt picks three ports in 20000..59999 (rd() % 40000 is 0..39999) and retries when
    // start fails, up to 20 times. TCP and TLS must differ because both listen on TCP, while IKE
    // may share a number because it uses UDP. On false the outputs hold the last attempt's ports.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto port = [&] { return static_cast<uint16_t>(20000 + rd() % 40000); };
        tcp = {ResponderKind::Tcp, port()};
        tls = {ResponderKind::Tls, port()};
        ike = {ResponderKind::Ike, port()};
        std::string error;
        if (tcp.port != tls.port && r.start(addresses, {tcp, tls, ike}, error, limits)) return true;
    }
    return false;
}

// Connects synchronously and returns the descriptor or -1. For SOCK_DGRAM, connect only fixes the
// peer, so that send and poll can be used without addresses.
int connectTo(const std::string& address, uint16_t port, int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return fd;
    // A failed connect closes the socket, so no descriptor leaks on the -1 path.
    if (fd >= 0) ::close(fd);
    return -1;
}

// True when the peer ends the connection within `ms` (whatever it said before: an alert, say).
bool endsWithin(int fd, int ms) {
    // Drains whatever the peer sends until end-of-stream or an error. Each wait may last ms, and a
    // quiet wait counts as "not ended". With ms = 0 this is an instant check.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        // MSG_DONTWAIT keeps a wakeup without data from blocking; EAGAIN and EINTR simply loop
        // back to poll.
        ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        // n == 0 is an orderly close, and any other error, such as a reset, also counts as the
        // peer having ended the connection.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

TEST(Responders, BadOrSilentPeersDoNotHoldOthersUp) {
    const auto addresses = testing::loopbackAddresses(3);
    Responders r;
    ResponderPort tcp, tls, ike;
    // Against the timeout test's {200, 1024}, the first value here is long and the second holds at
    // most four handshakes, so only the cap can end a silent connection during this test.
    ASSERT_TRUE(startOnFreePorts(r, addresses, {60'000, 4}, tcp, tls, ike));

    // Six clients open a TLS connection and say nothing; four handshakes are held at most.
    std::vector<int> silent;
    // With a cap of four, six silent connections push out the two oldest; silent[2..5] must still
    // be open at once.
    for (int i = 0; i < 6; ++i) silent.push_back(connectTo(addresses[0], tls.port, SOCK_STREAM));
    EXPECT_TRUE(endsWithin(silent[0], 5000)) << "the oldest made room";
    EXPECT_TRUE(endsWithin(silent[1], 5000));
    for (size_t i = 2; i < silent.size(); ++i)
        EXPECT_FALSE(endsWithin(silent[i], 0)) << "still held: " << i;
    // One speaks no TLS.
    const int plain = connectTo(addresses[0], tls.port, SOCK_STREAM);
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(plain, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    // And datagrams that are no IKE_SA_INIT request get no answer.
    const int udp = connectTo(addresses[0], ike.port, SOCK_DGRAM);
    for (const std::string& d :
         {std::string(), std::string("x"), std::string(2000, '\xff'), std::string(28, '\0')})
        ::send(udp, d.data(), d.size(), 0);
    pollfd p{udp, POLLIN, 0};
    // The datagrams are not IKE_SA_INIT requests. A 300 ms quiet window on the connected UDP
    // socket stands for "no answer".
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "an answer to junk";

    // Meanwhile the client's probes of every kind reach every address (new handshakes push
    // the silent ones out).
    std::vector<platform::ProbeJob> jobs;
    // Nine jobs, address-major with three kinds per address. Any non-negative result counts as the
    // address having been reached.
    for (const auto& a : addresses)
        for (auto [kind, port] : {std::pair{platform::ProbeKind::TcpConnect, tcp.port},
                                  std::pair{platform::ProbeKind::TlsHello, tls.port},
                                  std::pair{platform::ProbeKind::IkeInit, ike.port}}) {
            platform::ProbeJob j;
            j.address = *platform::resolveProbeAddress(a);
            j.port = port;
            j.kind = kind;
            jobs.push_back(j);
        }
    const auto results = platform::runProbes(jobs, {});
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_GE(results[i], 0) << "job " << i << " (address, kind)";

    // Checked only after the probes, so dropping the non-TLS client overlaps with the responders
    // serving real handshakes.
    EXPECT_TRUE(endsWithin(plain, 5000)) << "the non-TLS client is let go";
    // The responders are stopped before the client sockets are closed.
    r.stop();
    for (int fd : silent) ::close(fd);
    ::close(plain);
    ::close(udp);
}

TEST(Responders, UnfinishedHandshakesTimeOut) {
    const auto addresses = testing::loopbackAddresses(1);
    Responders r;
    ResponderPort tcp, tls, ike;
    // A cap of 1024 is far above two clients, so only the short first limit can end these
    // connections.
    ASSERT_TRUE(startOnFreePorts(r, addresses, {200, 1024}, tcp, tls, ike));
    const int silent = connectTo(addresses[0], tls.port, SOCK_STREAM);
    const int halfHello = connectTo(addresses[0], tls.port, SOCK_STREAM);
    const std::string hello = platform::tlsClientHello("node.example");
    ASSERT_GT(hello.size(), 20u);
    // Only the first 20 bytes of the ClientHello are sent (the size assertion above makes that a
    // strict prefix), leaving the handshake unfinished rather than absent.
    ASSERT_EQ(::send(halfHello, hello.data(), 20, MSG_NOSIGNAL), 20);
    EXPECT_TRUE(endsWithin(silent, 10'000));
    EXPECT_TRUE(endsWithin(halfHello, 10'000));
    ::close(silent);
    ::close(halfHello);
}

}  // namespace
}  // namespace tarvo
