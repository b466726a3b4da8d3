#include "platform/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace tarvo::platform {
namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kReply[] = "ok\n";
constexpr int kClientReadMs = 1000;  // a client that says nothing is dropped after this

// Both the address and the descriptors are plain values here; the class owns the descriptors.
struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
};

// "\0tarvoip.instance.<uid>.<name>"; a name too long for the address is replaced by its FNV-1a
// hash and length, which keeps it per name without cutting two long names to the same prefix.
Address addressFor(std::string_view name) {
    Address a;
    a.addr.sun_family = AF_UNIX;
    std::string text =
        "tarvoip.instance." + std::to_string(static_cast<unsigned long>(getuid())) + ".";
    const size_t room = sizeof(a.addr.sun_path) - 1;
    if (text.size() + name.size() <= room) {
        text.append(name);
    } else {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        char buf[48];
        std::snprintf(buf, sizeof buf, "#%016llx.%zu", static_cast<unsigned long long>(h),
                      name.size());
        text.append(buf);
    }
    a.addr.sun_path[0] = '\0';
    text.copy(a.addr.sun_path + 1, text.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    return a;
}

int newSocket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// The uid of the process at the other end of a connected socket, or -1.
long peerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return static_cast<long>(cred.uid);
}

void sleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads until `expected` has arrived, the peer stops, or the deadline passes.
bool readExactly(int fd, std::string_view expected, int timeoutMs) {
    std::string got;
    const int64_t deadline = nowMs() + timeoutMs;
    while (got.size() < expected.size()) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[16];
        const size_t want = std::min(sizeof buf, expected.size() - got.size());
        const ssize_t n = ::recv(fd, buf, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
        if (expected.compare(0, got.size(), got) != 0) return false;
    }
    return true;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

enum class Probe { Ours, Foreign, Refused };

// Connects to the holder of `address`; on success the descriptor is left in `fd`.
Probe connectTo(const Address& address, int& fd) {
    fd = newSocket();
    if (fd < 0) return Probe::Refused;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        fd = -1;
        return Probe::Refused;
    }
    if (peerUid(fd) != static_cast<long>(getuid())) return Probe::Foreign;
    return Probe::Ours;
}

class UnixInstanceChannel final : public InstanceChannel {
public:
    ~UnixInstanceChannel() override {
        if (worker_.joinable()) {
            const char b = 1;
            while (::write(wakeWrite_, &b, 1) < 0 && errno == EINTR) {
            }
            worker_.join();
        }
        for (int fd : {listen_, wakeRead_, wakeWrite_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    Claim claim(std::string_view name) override {
        address_ = addressFor(name);
        // A holder that is just starting (bound, not yet listening) or just ending refuses
        // connections for a moment: try again a few times before deciding.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int fd = newSocket();
            if (fd < 0) return Claim::Unavailable;
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address_.addr), address_.length) ==
                0) {
                if (::listen(fd, 16) != 0) {
                    ::close(fd);
                    return Claim::Unavailable;
                }
                listen_ = fd;
                return Claim::First;
            }
            const int bindError = errno;
            ::close(fd);
            if (bindError != EADDRINUSE) return Claim::Unavailable;
            int probe = -1;
            const Probe p = connectTo(address_, probe);
            if (probe >= 0) ::close(probe);
            // The name is ours only: a process of another user squatting on it is not a copy
            // of this program for this user, and must not keep the user from starting.
            if (p == Probe::Foreign) return Claim::Unavailable;
            if (p == Probe::Ours) return Claim::Another;
            sleepMs(10);
        }
        // Held all along but never answering: the marker exists, so another copy runs.
        return Claim::Another;
    }

    bool serve(std::function<void()> onRaise) override {
        if (listen_ < 0 || worker_.joinable()) return false;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];
        worker_ = std::thread([this, onRaise = std::move(onRaise)] { run(onRaise); });
        return true;
    }

    bool requestRaise(int timeoutMs) override {
        int fd = -1;
        if (connectTo(address_, fd) != Probe::Ours) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        const bool ok = sendAll(fd, kRequest) && readExactly(fd, kReply, timeoutMs);
        ::close(fd);
        return ok;
    }

private:
    void run(const std::function<void()>& onRaise) {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (peerUid(client) == static_cast<long>(getuid()) &&
                readExactly(client, kRequest, kClientReadMs)) {
                // Handed on before the answer, so an acknowledged request is never lost.
                onRaise();
                sendAll(client, kReply);
            }
            ::close(client);
        }
    }

    Address address_;
    int listen_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<InstanceChannel> makeInstanceChannel() {
    return std::make_unique<UnixInstanceChannel>();
}

}  // namespace tarvo::platform
