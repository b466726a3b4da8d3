#pragma once
// Latency probes over non-blocking sockets: name resolution ahead of any timing, then many
// probes multiplexed on the calling thread with a monotonic clock.
//
// What one probe times, from just before the connect call to the moment the answer is seen:
//  - TcpConnect: the TCP handshake (PPTP's control port).
//  - TlsHello:   the TCP handshake and a TLS ClientHello until the first record of the server's
//                answer shows a ServerHello. The hello is built by OpenSSL before timing starts,
//                so no cryptography runs inside the timed window; the handshake is not finished
//                (no certificate check is needed to know the server speaks TLS). A port that
//                accepts but closes, answers with an alert, or stays silent is not reachable:
//                an SSTP dial there would fail as well.
//  - IkeInit:    an IKEv2 IKE_SA_INIT request by UDP until any IKE datagram echoing our
//                initiator SPI comes back (a full answer, a notify such as INVALID_KE_PAYLOAD,
//                or an IKEv1 informational: each proves the IPsec service is there). Needs no
//                privileges, unlike an ICMP echo (raw socket or ping_group_range).
// Answers that arrive as data (TlsHello, IkeInit) are timed by the kernel's arrival stamp, so a
// probe thread busy with other probes, or not scheduled, does not lengthen them.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

enum class ProbeKind { TcpConnect, TlsHello, IkeInit };

// A resolved IPv4 or IPv6 address, kept as the raw socket address so the caller needs no
// system header.
struct ProbeAddress {
    std::array<unsigned char, 28> raw{};
    uint32_t size = 0;
};

// Numeric addresses first, then the system resolver. No result when the name does not resolve.
std::optional<ProbeAddress> resolveProbeAddress(const std::string& host);
// The same for many names, `parallel` look-ups at a time; stops early (leaving the rest
// unresolved) once `cancel` is set.
std::vector<std::optional<ProbeAddress>> resolveProbeAddresses(
    const std::vector<std::string>& hosts, int parallel, const std::atomic<bool>* cancel = nullptr);

// The requests as sent (new random values each time); exposed for checks of their form.
std::string ikeSaInitRequest(std::array<unsigned char, 8>& initiatorSpi);
std::string tlsClientHello(const std::string& serverName);  // empty when OpenSSL fails

struct ProbeJob {
    ProbeAddress address;
    uint16_t port = 0;
    ProbeKind kind = ProbeKind::TcpConnect;
    std::string serverName;  // sent as SNI when it is a host name (TlsHello)
};

struct ProbeOptions {
    int timeoutMs = 2000;
    // Probes started and not yet older than `parkAfterMs` count against this bound; older ones
    // (far beyond any real latency) wait for their time-out without holding a slot, so a batch
    // with many silent nodes does not stall behind them. 0 disables parking.
    int maxInFlight = 64;
    int parkAfterMs = 200;
    int maxOpen = 512;  // sockets open at once, parked ones included
};

// Runs every job and returns, in job order, the elapsed microseconds of each probe or -1 when
// it failed or timed out. `progress` (may be empty) is called on this thread with the number
// of finished probes each time that number grows. Once `cancel` is set the remaining probes
// end as -1 within about 50 ms.
std::vector<int64_t> runProbes(const std::vector<ProbeJob>& jobs, const ProbeOptions& options,
                               const std::function<void(size_t finished)>& progress = {},
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace tarvo::platform
