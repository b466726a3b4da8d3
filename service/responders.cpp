#include "service/responders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>

namespace tarvo::service {
namespace {

using Clock = std::chrono::steady_clock;

// epoll tags: listening sockets carry their index with this bit set, connections their serial.
constexpr std::uint64_t kSocketTag = std::uint64_t{1} << 63;
// Accepts or datagrams taken from one socket per wake-up, so a flood on one does not starve
// the others (epoll is level-triggered: the rest are seen on the next round).
constexpr int kBurst = 64;

constexpr unsigned char kIkeSaInit = 34;
constexpr unsigned char kFlagInitiator = 0x08;
constexpr unsigned char kFlagResponse = 0x20;
constexpr std::size_t kIkeHeader = 28;

// A self-signed certificate and key made now, for this run only: the client never checks it,
// it only wants to see that a TLS server answers.
SSL_CTX* makeTlsContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("tarvo-service"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    SSL_CTX* ctx = ok ? SSL_CTX_new(TLS_server_method()) : nullptr;
    if (ctx && (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    if (ctx) {
        // Nothing kept between connections, and buffers freed while idle: memory stays per
        // handshake in flight.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(ctx, 0);
        SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

void newResponderSpi(unsigned char (&spi)[8]) {
    static std::atomic<std::uint64_t> counter{0};
    if (RAND_bytes(spi, sizeof spi) != 1) {
        const std::uint64_t v = ++counter * 0x9e3779b97f4a7c15ULL;
        std::memcpy(spi, &v, sizeof spi);
    }
    if (std::all_of(spi, spi + 8, [](unsigned char b) { return b == 0; })) spi[7] = 1;
}

struct Handshake {
    int fd = -1;
    SSL* ssl = nullptr;
    Clock::time_point deadline;
};

}  // namespace

bool isLoopbackAddress(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::optional<std::vector<ResponderPort>> parseResponderPorts(std::string_view text,
                                                              std::string& error) {
    std::vector<ResponderPort> out;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        at = comma + 1;
        ResponderPort p;
        std::string_view number = item;
        if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
            const std::string_view kind = item.substr(0, colon);
            if (kind == "tls") {
                p.kind = ResponderKind::Tls;
            } else if (kind == "ike") {
                p.kind = ResponderKind::Ike;
            } else {
                error = "unknown responder kind \"" + std::string(kind) + "\" (tls or ike)";
                return std::nullopt;
            }
            number = item.substr(colon + 1);
        }
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
            value == 0 || value > 65535) {
            error = "bad responder \"" + std::string(item) + "\": ports 1 to 65535";
            return std::nullopt;
        }
        p.port = static_cast<std::uint16_t>(value);
        // Tcp and Tls share TCP's ports; Ike has UDP's to itself.
        const bool udp = p.kind == ResponderKind::Ike;
        for (const ResponderPort& q : out) {
            if (q.port == p.port && (q.kind == ResponderKind::Ike) == udp) {
                error = "responder port " + std::to_string(p.port) + " given twice";
                return std::nullopt;
            }
        }
        out.push_back(p);
    }
    return out;
}

std::optional<std::string> ikeSaInitResponse(const unsigned char* data, std::size_t size,
                                             const unsigned char (&responderSpi)[8]) {
    if (!data || size < kIkeHeader) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{data[24]} << 24) | (std::uint32_t{data[25]} << 16) |
                                 (std::uint32_t{data[26]} << 8) | std::uint32_t{data[27]};
    const auto zero = [](const unsigned char* p) {
        return std::all_of(p, p + 8, [](unsigned char b) { return b == 0; });
    };
    // An IKEv2 request opening an SA: from the initiator, not a response, no responder SPI yet.
    // Answering only those also keeps two responders from answering each other forever.
    if (length < kIkeHeader || length > size || (data[17] >> 4) != 2 || data[18] != kIkeSaInit ||
        !(data[19] & kFlagInitiator) || (data[19] & kFlagResponse) || zero(data) || !zero(data + 8))
        return std::nullopt;
    std::string out(kIkeHeader, '\0');
    std::memcpy(out.data(), data, 8);
    std::memcpy(out.data() + 8, responderSpi, 8);
    out[16] = 0;  // no payloads follow
    out[17] = 0x20;
    out[18] = static_cast<char>(kIkeSaInit);
    out[19] = static_cast<char>(kFlagResponse);
    std::memcpy(out.data() + 20, data + 20, 4);  // the request's message id
    out[27] = static_cast<char>(kIkeHeader);
    return out;
}

Responders::~Responders() {
    stop();
}

bool Responders::start(const std::vector<std::string>& addresses,
                       const std::vector<ResponderPort>& ports, std::string& error,
                       ResponderLimits limits) {
    stop();
    limits_ = limits;
    limits_.maxHandshakes = std::max<std::size_t>(1, limits_.maxHandshakes);
    limits_.handshakeTimeoutMs = std::max(1, limits_.handshakeTimeoutMs);
    // A socket per address and port: lift the descriptor limit as far as we may.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto fail = [&](std::string why) {
        error = std::move(why);
        stop();
        return false;
    };
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return fail(std::string("epoll: ") + std::strerror(errno));
    if (std::any_of(ports.begin(), ports.end(),
                    [](const ResponderPort& p) { return p.kind == ResponderKind::Tls; })) {
        tls_ = makeTlsContext();
        if (!tls_) return fail("cannot make the TLS certificate");
    }
    for (const std::string& address : addresses) {
        in_addr a{};
        if (!isLoopbackAddress(address) || inet_pton(AF_INET, address.c_str(), &a) != 1)
            return fail("not a loopback address: " + address);
        for (const ResponderPort& p : ports) {
            const bool udp = p.kind == ResponderKind::Ike;
            int fd = ::socket(AF_INET,
                              (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
            sockets_.push_back({fd, p.kind});
            int one = 1;
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(p.port);
            sa.sin_addr = a;
            // SO_REUSEADDR only for TCP (TIME_WAIT); on UDP it would let two binds share a port.
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kSocketTag | (sockets_.size() - 1);
            if ((!udp && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
                (!udp && ::listen(fd, 128) != 0) ||
                ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
                return fail("cannot listen on " + address + ":" + std::to_string(p.port) +
                            (udp ? "/udp: " : ": ") + std::strerror(errno));
        }
    }
    stopping_ = false;
    if (!sockets_.empty()) {
        // The thread takes no process signals: they are for the thread the program picks to
        // wait for them, and may come before it has blocked them everywhere else.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return true;
}

void Responders::run() {
    std::map<std::uint64_t, Handshake> handshakes;  // by serial, which is also deadline order
    std::uint64_t serial = 0;
    const auto timeout = std::chrono::milliseconds(limits_.handshakeTimeoutMs);

    const auto drop = [&](std::map<std::uint64_t, Handshake>::iterator it) {
        SSL_free(it->second.ssl);
        ::close(it->second.fd);  // also leaves the epoll set
        handshakes.erase(it);
    };
    // Moves a handshake on; once it is over (done or failed) it is dropped.
    const auto advance = [&](std::map<std::uint64_t, Handshake>::iterator it) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(it->second.ssl);
        const int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(it->second.ssl, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            epoll_event ev{};
            ev.events = err == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
            ev.data.u64 = it->first;
            if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.fd, &ev) == 0) return;
        }
        // Finished (the peer has seen all it asked for), or the peer spoke no TLS or went.
        drop(it);
    };
    const auto acceptTls = [&](int listener) {
        for (int k = 0; k < kBurst; ++k) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            // Full: the oldest handshake, the nearest to its time-out anyway, makes room.
            if (handshakes.size() >= limits_.maxHandshakes) drop(handshakes.begin());
            SSL* ssl = SSL_new(tls_);
            const std::uint64_t id = ++serial;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = id;
            if (!ssl || SSL_set_fd(ssl, fd) != 1 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev)) {
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
            SSL_set_accept_state(ssl);
            handshakes.emplace(id, Handshake{fd, ssl, Clock::now() + timeout});
        }
    };
    // Room for the largest datagram, so that a long request (many proposals) is read whole.
    std::vector<unsigned char> datagram(65536);
    const auto answerIke = [&](int fd) {
        for (int k = 0; k < kBurst; ++k) {
            sockaddr_storage peer{};
            socklen_t peerLen = sizeof peer;
            const ssize_t got = ::recvfrom(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&peer), &peerLen);
            if (got < 0) {
                if (errno == EINTR) continue;
                return;  // drained (or an ICMP error of an earlier reply: nothing to do)
            }
            unsigned char spi[8];
            newResponderSpi(spi);
            const auto reply =
                ikeSaInitResponse(datagram.data(), static_cast<std::size_t>(got), spi);
            if (reply)
                (void)!::sendto(fd, reply->data(), reply->size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&peer), peerLen);
        }
    };

    epoll_event events[128];
    while (!stopping_) {
        int waitMs = 100;  // how soon a stop is noticed
        if (!handshakes.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  handshakes.begin()->second.deadline - Clock::now())
                                  .count();
            waitMs = static_cast<int>(std::clamp<long long>(left + 1, 0, waitMs));
        }
        const int n = ::epoll_wait(epoll_, events, std::size(events), waitMs);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag & kSocketTag) {
                const Socket& s = sockets_[tag & ~kSocketTag];
                if (s.kind == ResponderKind::Ike) {
                    answerIke(s.fd);
                } else if (s.kind == ResponderKind::Tls) {
                    acceptTls(s.fd);
                } else {
                    for (int k = 0; k < kBurst; ++k) {
                        const int c = ::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
                        if (c < 0) break;
                        ::close(c);
                    }
                }
            } else if (auto it = handshakes.find(tag); it != handshakes.end()) {
                advance(it);  // (a handshake dropped earlier in this batch is not found)
            }
        }
        const auto now = Clock::now();
        while (!handshakes.empty() && handshakes.begin()->second.deadline <= now)
            drop(handshakes.begin());
    }
    while (!handshakes.empty()) drop(handshakes.begin());
}

void Responders::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Socket& s : sockets_) ::close(s.fd);
    sockets_.clear();
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
    SSL_CTX_free(tls_);
    tls_ = nullptr;
}

}  // namespace tarvo::service
