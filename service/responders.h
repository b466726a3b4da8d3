#pragma once
// Responders on the nodes' loopback addresses, so that a latency probe from the client has
// something to reach. Each port is served in one of three ways:
//   Tcp  accepts and closes every connection (what a connect probe needs)
//   Tls  a TLS server that answers a ClientHello with its ServerHello and the rest of its first
//        flight (self-signed certificate made at start, kept in memory only)
//   Ike  UDP: answers each IKEv2 IKE_SA_INIT request with a response header echoing the
//        initiator's SPI and message id; anything else gets no answer
// One thread serves them all, without blocking on any peer: a TLS handshake that does not finish
// in time is dropped, and the number of handshakes held at once is bounded (the oldest goes).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace tarvo::service {

enum class ResponderKind { Tcp, Tls, Ike };

struct ResponderPort {
    ResponderKind kind = ResponderKind::Tcp;
    std::uint16_t port = 0;
    bool operator==(const ResponderPort&) const = default;
};

// "1723,tls:4433,ike:500": a plain number is Tcp, "tls:P" Tls, "ike:P" Ike. No result, with a
// message, for an empty item, a bad port, an unknown kind, or two TCP services on one port.
std::optional<std::vector<ResponderPort>> parseResponderPorts(std::string_view text,
                                                              std::string& error);

struct ResponderLimits {
    int handshakeTimeoutMs = 5000;  // a TLS peer that has not finished by then is dropped
    std::size_t maxHandshakes = 1024;
};

// The answer to one datagram at an Ike port: a 28-byte IKE_SA_INIT response header with
// `responderSpi`, or nothing when the datagram is not an IKEv2 IKE_SA_INIT request.
std::optional<std::string> ikeSaInitResponse(const unsigned char* data, std::size_t size,
                                             const unsigned char (&responderSpi)[8]);

class Responders {
public:
    Responders() = default;
    ~Responders();
    Responders(const Responders&) = delete;
    Responders& operator=(const Responders&) = delete;

    // Serves every address (dotted IPv4 in 127.0.0.0/8) at every port; false with a message
    // when one of them cannot be set up (nothing is left listening then).
    bool start(const std::vector<std::string>& addresses, const std::vector<ResponderPort>& ports,
               std::string& error, ResponderLimits limits = {});
    void stop();
    std::size_t count() const { return sockets_.size(); }

private:
    struct Socket {
        int fd = -1;
        ResponderKind kind = ResponderKind::Tcp;
    };
    void run();

    std::vector<Socket> sockets_;
    ResponderLimits limits_;
    ssl_ctx_st* tls_ = nullptr;  // when a Tls port is served
    int epoll_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// "127.1.0.5" -> true; anything else (names, other networks) -> false.
bool isLoopbackAddress(const std::string& text);

}  // namespace tarvo::service
