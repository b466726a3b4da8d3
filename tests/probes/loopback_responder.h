#pragma once
// Probe peers on loopback addresses (127.0.0.0/8) for the latency tests and the benchmark: one
// thread answers every address of a group at one port, with a reply delay injected on the
// server side.
//   Accept     accepts and closes each TCP connection (what a PPTP port gives a connect probe)
//   Hello      answers the first bytes of a connection with a TLS ServerHello record after the
//              delay (no cryptography, so a busy responder does not blur the delay)
//   Tls        a real TLS server (OpenSSL, a self-signed certificate made here) that starts its
//              handshake once the delay has passed
//   Silent     accepts, reads and never answers
//   Ike        UDP: answers each IKE datagram with a header echoing the initiator's SPI
//   Blackhole  a listener whose accept queue is full: further connection attempts go unanswered
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_certificate.h"

namespace tarvo::testing {

// Raises the descriptor limit as far as allowed (a thousand listeners need it).
inline void raiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// `count` consecutive loopback addresses from a random start in a random /16, so parallel test
// runs rarely meet.
inline std::vector<std::string> loopbackAddresses(size_t count) {
    std::random_device rd;
    const unsigned net = 100 + rd() % 150;
    size_t v = 1 + rd() % 16384;
    std::vector<std::string> out;
    while (out.size() < count) {
        if ((v & 0xFF) != 0 && (v & 0xFF) != 0xFF)
            out.push_back("127." + std::to_string(net) + "." + std::to_string((v >> 8) & 0xFF) +
                          "." + std::to_string(v & 0xFF));
        v = (v + 1) & 0xFFFF;
    }
    return out;
}

// Reads (or peeks at) what arrived and returns, through `at`, when the kernel received it, on
// the steady clock; `at` is left alone when the kernel gave no stamp.
inline ssize_t recvStamped(int fd, void* buf, size_t len, int flags, sockaddr_storage* from,
                           socklen_t* fromLen, std::chrono::steady_clock::time_point& at) {
    iovec iov{buf, len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = fromLen ? *fromLen : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t rc = ::recvmsg(fd, &msg, flags);
    if (fromLen) *fromLen = msg.msg_namelen;
    if (rc <= 0) return rc;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts, real;
        std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
        const auto now = std::chrono::steady_clock::now();
        clock_gettime(CLOCK_REALTIME, &real);
        const int64_t ago = (static_cast<int64_t>(real.tv_sec) - ts.tv_sec) * 1'000'000'000 +
                            (real.tv_nsec - ts.tv_nsec);
        if (ago >= 0 && ago < 10'000'000'000) at = now - std::chrono::nanoseconds(ago);
    }
    return rc;
}

class LoopbackResponder {
public:
    enum class Mode { Accept, Hello, Tls, Silent, Ike, Blackhole };
    using Clock = std::chrono::steady_clock;

    LoopbackResponder() = default;
    ~LoopbackResponder() { stop(); }
    LoopbackResponder(const LoopbackResponder&) = delete;
    LoopbackResponder& operator=(const LoopbackResponder&) = delete;

    // Listens on every address at `port` (0: a port free on all of them). False when that
    // cannot be set up.
    bool start(Mode mode, const std::vector<std::string>& addresses, int delayMs,
               uint16_t port = 0) {
        mode_ = mode;
        delay_ = std::chrono::milliseconds(delayMs);
        raiseFileLimit();
        if (mode == Mode::Tls && !makeTlsContext()) return false;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (bindAll(addresses, port)) break;
            closeAll();
            if (port != 0) return false;
        }
        if (listeners_.empty()) return false;
        if (mode == Mode::Blackhole) return true;  // nothing to serve
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto& c : conns_) closeConn(c);
        conns_.clear();
        closeAll();
        if (ctx_) SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }

    // Runs the answering thread at a real-time priority when allowed, so that the delay it
    // injects is not blurred by a busy machine. False when not allowed (nothing changes).
    bool makeRealtime() {
        if (!thread_.joinable()) return false;
        sched_param p{};
        p.sched_priority = 1;
        return pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &p) == 0;
    }

    uint16_t port() const { return port_; }
    // Connections (or datagrams) answered so far.
    int answered() const { return answered_.load(); }
    // How late, on average, this responder sent its answers after their due time (arrival of
    // the request + delay), in ms since the last reset: the apparatus' own error.
    double meanLateMs() const {
        const int64_t n = lateCount_.load();
        return n ? static_cast<double>(lateNs_.load()) / static_cast<double>(n) / 1e6 : 0;
    }
    void resetLateness() {
        lateNs_ = 0;
        lateCount_ = 0;
    }
    // Connections accepted so far.
    size_t accepted() const { return accepted_.load(); }

private:
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
        std::optional<Clock::time_point> replyAt;
        bool replied = false;
        bool handshaking = false;
    };
    struct Datagram {
        int fd = -1;
        sockaddr_storage peer{};
        socklen_t peerLen = 0;
        unsigned char spi[8];
        Clock::time_point at;
    };

    bool bindAll(const std::vector<std::string>& addresses, uint16_t wanted) {
        uint16_t port = wanted;
        const bool udp = mode_ == Mode::Ike;
        for (const std::string& a : addresses) {
            int fd = ::socket(AF_INET,
                              (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            // Arrival stamps, inherited by accepted connections: the delay counts from when a
            // request arrived, not from when this thread got to it.
            ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            ::inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
                (!udp && ::listen(fd, mode_ == Mode::Blackhole ? 0 : 256) != 0)) {
                ::close(fd);
                return false;
            }
            if (port == 0) {
                socklen_t len = sizeof(sa);
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
                port = ntohs(sa.sin_port);
            }
            listeners_.push_back(fd);
            if (mode_ == Mode::Blackhole) {
                // One queued connection fills an accept queue of length 0; nobody accepts it.
                int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
                    if (c >= 0) ::close(c);
                    return false;
                }
                fillers_.push_back(c);
            }
        }
        port_ = port;
        return true;
    }

    void closeAll() {
        for (int fd : listeners_) ::close(fd);
        for (int fd : fillers_) ::close(fd);
        listeners_.clear();
        fillers_.clear();
    }

    void closeConn(Conn& c) {
        if (c.ssl) SSL_free(c.ssl);
        c.ssl = nullptr;
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }

    bool makeTlsContext() {
        tarvo::testing::TestCertificate certificate("probe.test", -3600, 86400);
        if (!certificate.valid) return false;
        ctx_ = SSL_CTX_new(TLS_server_method());
        return ctx_ && SSL_CTX_use_certificate(ctx_, certificate.cert) == 1 &&
               SSL_CTX_use_PrivateKey(ctx_, certificate.key) == 1;
    }

    void noteLateness(Clock::time_point due) {
        lateNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count();
        ++lateCount_;
    }

    void answer(Conn& c) {
        c.replied = true;
        ++answered_;
        noteLateness(*c.replyAt);
        if (mode_ == Mode::Hello) {
            // A handshake record (TLS 1.2) carrying the start of a ServerHello.
            static const unsigned char hello[] = {0x16, 0x03, 0x03, 0x00, 0x04,
                                                  0x02, 0x00, 0x00, 0x00};
            (void)!::send(c.fd, hello, sizeof(hello), MSG_NOSIGNAL);
        } else if (mode_ == Mode::Tls) {
            c.handshaking = true;
            handshake(c);
        }
    }

    void handshake(Conn& c) {
        int rc = SSL_accept(c.ssl);
        if (rc == 1) {
            c.handshaking = false;
            return;
        }
        int err = SSL_get_error(c.ssl, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) closeConn(c);
    }

    void run() {
        std::vector<pollfd> pfds;
        std::deque<Datagram> pending;
        while (!stopping_) {
            Clock::time_point now = Clock::now();
            auto wake = now + std::chrono::milliseconds(20);
            pfds.clear();
            for (int fd : listeners_) pfds.push_back({fd, POLLIN, 0});
            for (const Conn& c : conns_) {
                // A TLS hello waiting out its delay stays unread: do not wake for it.
                const bool holding = mode_ == Mode::Tls && c.replyAt && !c.replied;
                pfds.push_back({c.fd, static_cast<short>(holding ? 0 : POLLIN), 0});
                if (c.replyAt && !c.replied) wake = std::min(wake, *c.replyAt);
            }
            if (!pending.empty()) wake = std::min(wake, pending.front().at);
            auto wait = std::max(Clock::duration::zero(), wake - now);
            timespec ts{0, static_cast<long>(
                               std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count())};
            int rc = ::ppoll(pfds.data(), pfds.size(), &ts, nullptr);
            if (rc < 0 && errno != EINTR) return;
            now = Clock::now();
            const size_t nl = listeners_.size();
            for (size_t i = 0; rc > 0 && i < nl; ++i) {
                if (!(pfds[i].revents & POLLIN) || mode_ == Mode::Blackhole) continue;
                if (mode_ == Mode::Ike) {
                    readDatagrams(listeners_[i], pending, now);
                    continue;
                }
                for (;;) {
                    int fd =
                        ::accept4(listeners_[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) break;
                    ++accepted_;
                    if (mode_ == Mode::Accept) {
                        ++answered_;
                        ::close(fd);
                        continue;
                    }
                    Conn c;
                    c.fd = fd;
                    if (mode_ == Mode::Tls) {
                        c.ssl = SSL_new(ctx_);
                        SSL_set_fd(c.ssl, fd);
                    }
                    conns_.push_back(c);
                }
            }
            for (size_t k = 0; rc > 0 && k + nl < pfds.size() && k < conns_.size(); ++k) {
                Conn& c = conns_[k];
                if (!pfds[nl + k].revents) continue;
                if (c.handshaking) {
                    handshake(c);
                    continue;
                }
                if (!c.replyAt) {
                    unsigned char b;
                    Clock::time_point at = now;
                    ssize_t got = recvStamped(c.fd, &b, 1, MSG_PEEK, nullptr, nullptr, at);
                    if (got <= 0) {
                        closeConn(c);
                        continue;
                    }
                    c.replyAt = at + delay_;  // the delay counts from the client's first bytes
                    if (mode_ == Mode::Tls) continue;  // the handshake reads them
                }
                if (mode_ == Mode::Tls && !c.replied) continue;
                char buf[4096];
                ssize_t got = ::recv(c.fd, buf, sizeof(buf), 0);
                if (got == 0 || (got < 0 && errno != EAGAIN)) closeConn(c);
            }
            now = Clock::now();
            for (Conn& c : conns_)
                if (c.fd >= 0 && c.replyAt && !c.replied && mode_ != Mode::Silent &&
                    *c.replyAt <= now)
                    answer(c);
            while (!pending.empty() && pending.front().at <= now) {
                sendIkeReply(pending.front());
                pending.pop_front();
            }
            conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                        [](const Conn& c) { return c.fd < 0; }),
                         conns_.end());
        }
    }

    void readDatagrams(int fd, std::deque<Datagram>& pending, Clock::time_point now) {
        for (;;) {
            unsigned char buf[2048];
            Datagram d;
            d.peerLen = sizeof(d.peer);
            Clock::time_point at = now;
            ssize_t got = recvStamped(fd, buf, sizeof(buf), 0, &d.peer, &d.peerLen, at);
            if (got < 0) return;
            if (got < 28 || buf[18] != 34) continue;  // IKE_SA_INIT only
            std::memcpy(d.spi, buf, 8);
            d.at = at + delay_;
            d.fd = fd;
            pending.push_back(d);
        }
    }

    void sendIkeReply(const Datagram& d) {
        unsigned char msg[28] = {};
        std::memcpy(msg, d.spi, 8);
        for (int i = 8; i < 16; ++i) msg[i] = static_cast<unsigned char>(0x40 + i);
        msg[17] = 0x20;  // version 2.0
        msg[18] = 34;    // IKE_SA_INIT
        msg[19] = 0x20;  // response
        msg[27] = 28;
        ++answered_;
        noteLateness(d.at);
        (void)!::sendto(d.fd, msg, sizeof(msg), 0, reinterpret_cast<const sockaddr*>(&d.peer),
                        d.peerLen);
    }

    Mode mode_ = Mode::Accept;
    std::chrono::milliseconds delay_{0};
    std::vector<int> listeners_;
    std::vector<int> fillers_;
    std::vector<Conn> conns_;
    SSL_CTX* ctx_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    std::atomic<size_t> accepted_{0};
    std::atomic<int64_t> lateNs_{0};
    std::atomic<int64_t> lateCount_{0};
    std::thread thread_;
};

}  // namespace tarvo::testing
