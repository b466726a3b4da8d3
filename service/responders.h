#pragma once
// TCP responders on the nodes' loopback addresses, so that a latency probe from the client has
// something to reach: each listens on the given ports and accepts and closes every connection.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::service {

class Responders {
public:
    Responders() = default;
    ~Responders();
    Responders(const Responders&) = delete;
    Responders& operator=(const Responders&) = delete;

    // Listens on every address (dotted IPv4 in 127.0.0.0/8) at every port; false with a message
    // when one of them cannot be set up (nothing is left listening then).
    bool start(const std::vector<std::string>& addresses, const std::vector<std::uint16_t>& ports,
               std::string& error);
    void stop();
    std::size_t count() const { return fds_.size(); }

private:
    void run();

    std::vector<int> fds_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// "127.1.0.5" -> true; anything else (names, other networks) -> false.
bool isLoopbackAddress(const std::string& text);

}  // namespace tarvo::service
