#include "service/responders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tarvo::service {

bool isLoopbackAddress(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

Responders::~Responders() {
    stop();
}

bool Responders::start(const std::vector<std::string>& addresses,
                       const std::vector<std::uint16_t>& ports, std::string& error) {
    // A listener per address and port: lift the descriptor limit as far as we may.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const std::string& address : addresses) {
        in_addr a{};
        if (!isLoopbackAddress(address) || inet_pton(AF_INET, address.c_str(), &a) != 1) {
            error = "not a loopback address: " + address;
            stop();
            return false;
        }
        for (std::uint16_t port : ports) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int one = 1;
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr = a;
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
                ::listen(fd, 128) != 0) {
                error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                        std::strerror(errno);
                if (fd >= 0) ::close(fd);
                stop();
                return false;
            }
            fds_.push_back(fd);
        }
    }
    stopping_ = false;
    if (!fds_.empty()) thread_ = std::thread([this] { run(); });
    return true;
}

void Responders::run() {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    while (!stopping_) {
        int n = ::poll(polls.data(), polls.size(), 100);
        if (n <= 0) continue;
        for (auto& p : polls) {
            if (!(p.revents & POLLIN)) continue;
            for (;;) {
                int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) break;
                ::close(c);
            }
        }
    }
}

void Responders::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

}  // namespace tarvo::service
