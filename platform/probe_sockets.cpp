#include "platform/probe_sockets.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>

namespace tarvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<ProbeAddress> lookUp(const std::string& host, bool numericOnly) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<ProbeAddress> out;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if ((p->ai_family == AF_INET || p->ai_family == AF_INET6) &&
            p->ai_addrlen <= sizeof(ProbeAddress::raw)) {
            ProbeAddress a;
            std::memcpy(a.raw.data(), p->ai_addr, p->ai_addrlen);
            a.size = static_cast<uint32_t>(p->ai_addrlen);
            out = a;
            break;
        }
    }
    ::freeaddrinfo(list);
    return out;
}

bool isAddressLiteral(const std::string& name) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

void randomBytes(unsigned char* out, size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1) {
        // The probe only needs values a server will not mistake for another peer's.
        static std::atomic<uint64_t> counter{0x9e3779b97f4a7c15ULL};
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(counter.fetch_add(0x9e37) >> 7);
    }
}

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

// An IKEv2 IKE_SA_INIT request: one proposal (AES-CBC-256, HMAC-SHA256 for PRF and
// integrity, MODP-2048) with a key exchange value and a nonce, as every IKEv2 responder
// expects to see. The KE value is random below the group's prime (its top bits are all ones).
std::string ikeSaInit(std::array<unsigned char, 8>& spi) {
    randomBytes(spi.data(), spi.size());
    std::string sa;
    // proposal: last, reserved, length 44, number 1, protocol IKE, SPI size 0, 4 transforms
    sa += std::string("\x00\x00", 2);
    put16(sa, 44);
    sa += std::string("\x01\x01\x00\x04", 4);
    // ENCR AES-CBC (12) with key length 256
    sa += std::string("\x03\x00", 2);
    put16(sa, 12);
    sa += std::string("\x01\x00\x00\x0c\x80\x0e\x01\x00", 8);
    // PRF HMAC-SHA256 (5)
    sa += std::string("\x03\x00\x00\x08\x02\x00\x00\x05", 8);
    // INTEG HMAC-SHA256-128 (12)
    sa += std::string("\x03\x00\x00\x08\x03\x00\x00\x0c", 8);
    // D-H MODP-2048 (14), last transform
    sa += std::string("\x00\x00\x00\x08\x04\x00\x00\x0e", 8);

    std::string ke(256, '\0');
    randomBytes(reinterpret_cast<unsigned char*>(ke.data()), ke.size());
    ke[0] = static_cast<char>(static_cast<unsigned char>(ke[0]) & 0x7F);
    std::string nonce(32, '\0');
    randomBytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());

    std::string body;
    body += std::string("\x22\x00", 2);  // SA, next: KE (34)
    put16(body, static_cast<unsigned>(4 + sa.size()));
    body += sa;
    body += std::string("\x28\x00", 2);  // KE, next: Nonce (40)
    put16(body, static_cast<unsigned>(8 + ke.size()));
    body += std::string("\x00\x0e\x00\x00", 4);
    body += ke;
    body += std::string("\x00\x00", 2);  // Nonce, last
    put16(body, static_cast<unsigned>(4 + nonce.size()));
    body += nonce;

    std::string msg(reinterpret_cast<const char*>(spi.data()), spi.size());
    msg += std::string(8, '\0');                // responder SPI
    msg += std::string("\x21\x20\x22\x08", 4);  // next SA, version 2.0, IKE_SA_INIT, initiator
    msg += std::string(4, '\0');                // message id 0
    const uint32_t len = static_cast<uint32_t>(28 + body.size());
    put16(msg, len >> 16);
    put16(msg, len & 0xFFFF);
    msg += body;
    return msg;
}

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The bytes of a ClientHello as OpenSSL would send them to `serverName`; empty on failure.
std::string clientHello(SSL_CTX* ctx, const std::string& serverName) {
    if (!ctx) return {};
    SSL* ssl = SSL_new(ctx);
    if (!ssl) return {};
    BIO* rb = BIO_new(BIO_s_mem());
    BIO* wb = BIO_new(BIO_s_mem());
    if (!rb || !wb) {
        BIO_free(rb);
        BIO_free(wb);
        SSL_free(ssl);
        return {};
    }
    SSL_set_bio(ssl, rb, wb);
    SSL_set_connect_state(ssl);
    if (!serverName.empty() && !isAddressLiteral(serverName) && serverName.size() < 256)
        SSL_set_tlsext_host_name(ssl, serverName.c_str());
    SSL_do_handshake(ssl);  // writes the hello, then wants to read
    char* data = nullptr;
    long len = BIO_get_mem_data(wb, &data);
    std::string out =
        (len > 0 && data) ? std::string(data, static_cast<size_t>(len)) : std::string();
    SSL_free(ssl);
    return out;
}

enum class Phase { Connecting, Sending, Waiting };

struct Slot {
    int fd = -1;
    size_t job = 0;
    ProbeKind kind = ProbeKind::TcpConnect;
    Phase phase = Phase::Connecting;
    Clock::time_point start;       // just before the connect call (UDP: before the send)
    Clock::time_point helloStart;  // TLS: just before the hello's first byte went out
    int64_t connectUs = 0;         // TLS: what the TCP handshake took
    size_t sent = 0;
    unsigned char head[6] = {};
    size_t got = 0;
    bool done = false;
    // The kernel's own stamps (real-time clock) of the request leaving and the answer arriving.
    timespec txReal{};
    timespec rxReal{};
    bool hasTx = false;
    bool hasRx = false;
};

// The kernel's arrival stamp of what a recvmsg returned, on the monotonic clock: the kernel
// stamps on the real-time clock, so the stamp is moved by the two clocks' offset taken at the
// poll's return. The probe thread may have been busy with other probes (or not scheduled at all)
// when the data came; the arrival stamp is free of that. `fallback` when there is none, or when
// it falls outside the probe's own window (a clock step).
Clock::time_point arrival(msghdr& msg, Clock::time_point start, Clock::time_point fallback,
                          const timespec& realAtFallback, timespec* raw) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
        if (raw) *raw = ts;
        const int64_t before =
            (static_cast<int64_t>(realAtFallback.tv_sec) - ts.tv_sec) * 1'000'000'000 +
            (realAtFallback.tv_nsec - ts.tv_nsec);
        const Clock::time_point t = fallback - std::chrono::nanoseconds(before);
        if (t >= start && t <= fallback) return t;
    }
    return fallback;
}

struct ControlBuffer {
    alignas(cmsghdr) char bytes[512];
};

// recvmsg with room for the kernel's control messages (its time stamps); `msg` then holds them
// for CMSG_FIRSTHDR and CMSG_NXTHDR.
ssize_t receiveWithControl(int fd, void* buf, size_t len, int flags, ControlBuffer& control,
                           msghdr& msg) {
    iovec iov{buf, len};
    msg = msghdr{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof(control.bytes);
    ssize_t rc = ::recvmsg(fd, &msg, flags);
    msg.msg_iov = nullptr;  // the iovec ends with this call
    msg.msg_iovlen = 0;
    return rc;
}

ssize_t receiveStamped(int fd, void* buf, size_t len, Clock::time_point start, Clock::time_point& t,
                       const timespec& realAtT, timespec* raw) {
    ControlBuffer control;
    msghdr msg;
    ssize_t rc = receiveWithControl(fd, buf, len, 0, control, msg);
    if (rc > 0) t = arrival(msg, start, t, realAtT, raw);
    return rc;
}

// Takes the kernel's send stamps off the error queue (they would keep the socket signalling an
// error otherwise); the first one is when the request left.
void drainSendStamps(int fd, timespec& tx, bool& hasTx) {
    for (;;) {
        char data[64];
        ControlBuffer control;
        msghdr msg;
        const int flags = MSG_ERRQUEUE | MSG_DONTWAIT;
        if (receiveWithControl(fd, data, sizeof(data), flags, control, msg) < 0) return;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
            scm_timestamping st;
            std::memcpy(&st, CMSG_DATA(c), sizeof(st));
            if (!hasTx && (st.ts[0].tv_sec || st.ts[0].tv_nsec)) {
                tx = st.ts[0];
                hasTx = true;
            }
        }
    }
}

// Request-to-answer time by the kernel's two stamps, when both exist and fit inside what this
// thread saw (`seenUs` is never shorter than the truth: it starts before the send and ends
// after the arrival).
std::optional<int64_t> kernelSpanMicros(const timespec& tx, const timespec& rx, int64_t seenUs) {
    const int64_t ns =
        (static_cast<int64_t>(rx.tv_sec) - tx.tv_sec) * 1'000'000'000 + (rx.tv_nsec - tx.tv_nsec);
    if (ns < 0 || ns / 1000 > seenUs) return std::nullopt;
    return ns / 1000;
}

int64_t micros(Clock::duration d);

// The TCP handshake's duration: the kernel's own round-trip sample of the SYN and its answer,
// unaffected by when this thread got round to looking; the time seen here when the kernel
// has none (a SYN sent again, whose answer gives no sample) or it does not fit.
int64_t handshakeMicros(int fd, Clock::time_point start, Clock::time_point seen) {
    const int64_t seenUs = micros(seen - start);
    tcp_info info{};
    socklen_t len = sizeof(info);
    const socklen_t need = offsetof(tcp_info, tcpi_total_retrans) + sizeof(info.tcpi_total_retrans);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && len >= need &&
        info.tcpi_total_retrans == 0 && info.tcpi_rtt > 0 && info.tcpi_rtt <= seenUs)
        return info.tcpi_rtt;
    return seenUs;
}

int64_t micros(Clock::duration d) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0 : us;
}

}  // namespace

std::string ikeSaInitRequest(std::array<unsigned char, 8>& initiatorSpi) {
    return ikeSaInit(initiatorSpi);
}

std::string tlsClientHello(const std::string& serverName) {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    return clientHello(ctx.get(), serverName);
}

std::optional<ProbeAddress> resolveProbeAddress(const std::string& host) {
    if (auto a = lookUp(host, true)) return a;
    return lookUp(host, false);
}

std::vector<std::optional<ProbeAddress>> resolveProbeAddresses(
    const std::vector<std::string>& hosts, int parallel, const std::atomic<bool>* cancel) {
    std::vector<std::optional<ProbeAddress>> out(hosts.size());
    std::vector<size_t> named;
    for (size_t i = 0; i < hosts.size(); ++i) {
        out[i] = lookUp(hosts[i], true);
        if (!out[i] && !hosts[i].empty()) named.push_back(i);
    }
    if (named.empty()) return out;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            if (cancel && cancel->load()) return;
            size_t k = next.fetch_add(1);
            if (k >= named.size()) return;
            out[named[k]] = lookUp(hosts[named[k]], false);
        }
    };
    const size_t threads =
        std::min<size_t>(named.size(), static_cast<size_t>(std::max(1, parallel)));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return out;
}

std::vector<int64_t> runProbes(const std::vector<ProbeJob>& jobs, const ProbeOptions& options,
                               const std::function<void(size_t)>& progress,
                               const std::atomic<bool>* cancel) {
    const size_t n = jobs.size();
    std::vector<int64_t> result(n, -1);
    if (n == 0) return result;

    const auto timeout = std::chrono::milliseconds(std::max(1, options.timeoutMs));
    const auto park = std::chrono::milliseconds(std::max(0, options.parkAfterMs));
    const size_t maxInFlight = static_cast<size_t>(std::max(1, options.maxInFlight));
    const size_t maxOpen = std::max(maxInFlight, static_cast<size_t>(std::max(1, options.maxOpen)));

    // Everything a probe sends is built now, before any timing starts.
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
    std::vector<std::string> payload(n);
    std::vector<std::array<unsigned char, 8>> spi(n);
    std::vector<bool> ready(n, true);
    for (size_t i = 0; i < n; ++i) {
        const ProbeJob& j = jobs[i];
        if (j.address.size == 0 || j.port == 0) ready[i] = false;
        if (j.kind == ProbeKind::TlsHello) {
            if (!ctx) {
                ctx.reset(SSL_CTX_new(TLS_client_method()));
                if (ctx) SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
            }
            payload[i] = clientHello(ctx.get(), j.serverName);
            if (payload[i].empty()) ready[i] = false;
        } else if (j.kind == ProbeKind::IkeInit) {
            payload[i] = ikeSaInit(spi[i]);
        }
    }

    size_t finished = 0;
    size_t reported = 0;
    std::vector<Slot> active;
    active.reserve(maxOpen);
    std::vector<pollfd> pfds;
    pfds.reserve(maxOpen);

    auto finish = [&](Slot& s, int64_t value) {
        if (s.fd >= 0) ::close(s.fd);
        s.fd = -1;
        s.done = true;
        result[s.job] = value;
        ++finished;
    };
    auto trySend = [&](Slot& s) {
        const std::string& out = payload[s.job];
        if (s.sent == 0) s.helloStart = Clock::now();
        while (s.sent < out.size()) {
            ssize_t rc = ::send(s.fd, out.data() + s.sent, out.size() - s.sent, MSG_NOSIGNAL);
            if (rc > 0) {
                s.sent += static_cast<size_t>(rc);
                continue;
            }
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                s.phase = Phase::Sending;
                return;
            }
            finish(s, -1);
            return;
        }
        s.phase = Phase::Waiting;
    };
    auto connected = [&](Slot& s, Clock::time_point t) {
        const int64_t us = handshakeMicros(s.fd, s.start, t);
        if (s.kind == ProbeKind::TcpConnect) return finish(s, us);
        s.connectUs = us;
        trySend(s);
    };
    // Reads what has arrived; `t` is when the poll saw it.
    auto receive = [&](Slot& s, Clock::time_point t, const timespec& realAtT) {
        // What the poll saw is never earlier than the truth: the bound for the kernel's stamps.
        const Clock::time_point polled = t;
        if (s.kind == ProbeKind::TlsHello) {
            for (;;) {
                drainSendStamps(s.fd, s.txReal, s.hasTx);
                ssize_t rc = receiveStamped(s.fd, s.head + s.got, sizeof(s.head) - s.got,
                                            s.helloStart, t, realAtT, &s.rxReal);
                if (rc > 0) s.hasRx = s.rxReal.tv_sec != 0;
                if (rc < 0 && errno == EINTR) continue;
                if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                if (rc <= 0) return finish(s, -1);  // closed or reset before any TLS answer
                s.got += static_cast<size_t>(rc);
                if (s.got < sizeof(s.head)) continue;
                // A handshake record of TLS (major version 3) whose first message is ServerHello.
                const bool hello = s.head[0] == 0x16 && s.head[1] == 0x03 && s.head[5] == 0x02;
                // Our own delay between the two round trips is left out.
                if (!hello) return finish(s, -1);
                const int64_t seen = micros(t - s.helloStart);
                auto span = s.hasTx && s.hasRx ? kernelSpanMicros(s.txReal, s.rxReal,
                                                                  micros(polled - s.helloStart))
                                               : std::nullopt;
                return finish(s, s.connectUs + span.value_or(seen));
            }
        }
        unsigned char buf[64];
        for (;;) {
            Clock::time_point at = t;
            drainSendStamps(s.fd, s.txReal, s.hasTx);
            timespec rx{};
            ssize_t rc = receiveStamped(s.fd, buf, sizeof(buf), s.start, at, realAtT, &rx);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (rc < 0) return finish(s, -1);  // port unreachable and the like
            if (rc >= 28 && std::memcmp(buf, spi[s.job].data(), 8) == 0) {
                const int64_t seen = micros(at - s.start);
                auto span = s.hasTx && rx.tv_sec
                                ? kernelSpanMicros(s.txReal, rx, micros(polled - s.start))
                                : std::nullopt;
                return finish(s, span.value_or(seen));
            }
            // anything else is not an answer to us: keep waiting
        }
    };
    auto launch = [&](size_t i) -> bool {  // false: no socket to be had right now
        const ProbeJob& j = jobs[i];
        Slot s;
        s.job = i;
        s.kind = j.kind;
        if (!ready[i]) {
            finish(s, -1);
            return true;
        }
        sockaddr_storage addr{};
        std::memcpy(&addr, j.address.raw.data(), j.address.size);
        if (addr.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(j.port);
        else
            reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(j.port);
        const bool udp = j.kind == ProbeKind::IkeInit;
        s.fd = ::socket(addr.ss_family,
                        (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && !active.empty()) return false;
            finish(s, -1);
            return true;
        }
        if (j.kind != ProbeKind::TcpConnect) {
            // Arrival stamps of answers and departure stamps of requests, both by the kernel.
            int one = 1;
            ::setsockopt(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
            int tx = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                     SOF_TIMESTAMPING_OPT_TSONLY;
            ::setsockopt(s.fd, SOL_SOCKET, SO_TIMESTAMPING, &tx, sizeof(tx));
        }
        if (udp) {
            // Connecting a UDP socket only fixes its peer; it also lets an ICMP port-unreachable
            // end the probe at once.
            if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), j.address.size) != 0) {
                finish(s, -1);
                return true;
            }
            s.start = Clock::now();
            trySend(s);
        } else {
            if (j.kind == ProbeKind::TlsHello) {
                int one = 1;
                ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            }
            s.start = Clock::now();
            int rc = ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), j.address.size);
            if (rc == 0)
                connected(s, Clock::now());
            else if (errno == EINPROGRESS)
                s.phase = Phase::Connecting;
            else
                finish(s, -1);
        }
        if (!s.done) active.push_back(s);
        return true;
    };

    size_t next = 0;
    while (finished < n) {
        if (cancel && cancel->load()) break;
        Clock::time_point now = Clock::now();
        size_t young = 0;
        for (const Slot& s : active)
            if (park.count() == 0 || now - s.start < park) ++young;
        while (next < n && young < maxInFlight && active.size() < maxOpen) {
            if (!launch(next)) break;
            if (!active.empty() && active.back().job == next) ++young;
            ++next;
        }
        if (active.empty()) {
            if (next >= n) break;
            continue;
        }

        now = Clock::now();
        auto wake = now + std::chrono::milliseconds(50);
        pfds.clear();
        for (const Slot& s : active) {
            pfds.push_back(
                {s.fd, static_cast<short>(s.phase == Phase::Waiting ? POLLIN : POLLOUT), 0});
            wake = std::min(wake, s.start + timeout);
            if (park.count() > 0 && now - s.start < park) wake = std::min(wake, s.start + park);
        }
        auto wait = std::max(Clock::duration::zero(), wake - now);
        timespec ts{};
        ts.tv_sec =
            static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           wait - std::chrono::seconds(ts.tv_sec))
                                           .count());
        int rc = ::ppoll(pfds.data(), pfds.size(), &ts, nullptr);
        const Clock::time_point t = Clock::now();
        timespec realAtT{};
        ::clock_gettime(CLOCK_REALTIME, &realAtT);
        if (rc < 0 && errno != EINTR) break;

        for (size_t k = 0; rc > 0 && k < active.size(); ++k) {
            Slot& s = active[k];
            const short ev = pfds[k].revents;
            if (!ev) continue;
            if (s.phase == Phase::Connecting) {
                int err = 0;
                socklen_t len = sizeof(err);
                if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                    finish(s, -1);
                else if (ev & POLLOUT)
                    connected(s, t);
                else if (ev & (POLLERR | POLLHUP))
                    finish(s, -1);
            } else if (s.phase == Phase::Sending) {
                trySend(s);
            } else {
                receive(s, t, realAtT);
            }
        }
        for (Slot& s : active)
            if (!s.done && t - s.start >= timeout) finish(s, -1);
        active.erase(
            std::remove_if(active.begin(), active.end(), [](const Slot& s) { return s.done; }),
            active.end());
        if (progress && finished != reported) {
            reported = finished;
            progress(finished);
        }
    }
    for (Slot& s : active)
        if (!s.done) finish(s, -1);
    if (progress && finished != reported) progress(finished);
    return result;
}

}  // namespace tarvo::platform
