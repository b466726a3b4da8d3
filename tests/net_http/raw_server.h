/*
 * Binds a listening socket to an ephemeral loopback port and hands it to a background thread
 * running run(). That thread accepts one client at a time, reads one request with readRequest()
 * and appends it to requests_ under mutex_. It then calls the handler and either sends the answer
 * and closes the connection, or parks the socket in held_. The destructor sets stop_, which ends
 * the thread's polling loop, joins the thread and only then closes the held sockets and the
 * listener.
 */
#pragma once
// A tiny HTTP server on loopback over raw sockets: it records each request exactly as it came
// off the wire (so header order can be checked) and answers with whatever the test's handler
// returns. One connection at a time, "Connection: close" on every answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::testing {

struct RawRequest {
    std::string head;  // request line and header lines, each ending "\r\n", without the blank line
    std::string body;
    std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
    // Returns the text between the first and the last space of the request line, so "GET /a?b
    // HTTP/1.1" gives "/a?b".
    std::string target() const {
        std::string line = requestLine();
        size_t a = line.find(' ');
        size_t b = line.rfind(' ');
        return line.substr(a + 1, b - a - 1);
    }
    // Header lines in wire order, without the request line.
    std::vector<std::string> headerLines() const {
        std::vector<std::string> lines;
        // Skips the request line and its CRLF; because head ends with "\r\n", each step lands on
        // the next line's start and the loop stops exactly at head.size().
        size_t start = head.find("\r\n") + 2;
        while (start < head.size()) {
            size_t end = head.find("\r\n", start);
            lines.push_back(head.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }
};

inline std::string httpResponse(int status, const std::string& body,
                                const std::string& extraHeaders = "") {
    // extraHeaders must carry their own trailing "\r\n" per line; httpResponse(200, "ok") gives
    // "HTTP/1.1 200 X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok".
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
}

class RawServer {
public:
    // nullopt from the handler: accept, read the request and never answer.
    using Handler = std::function<std::optional<std::string>(const RawRequest&)>;

    // holdOpen: after answering, keep the connection open and silent (a server that stalls
    // in the middle of a response).
    explicit RawServer(Handler handler, bool holdOpen = false)
        : handler_(std::move(handler)), holdOpen_(holdOpen) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once fd_ and port_ are set, because run() reads fd_ at once.
        thread_ = std::thread([this] { run(); });
    }
    ~RawServer() {
        // waitReadable sees stop_ within one 50 ms poll slice, so join returns; held_ is read only
        // after join, since the server thread appends to it without a lock.
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<RawRequest> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Polls in 50 ms slices so a stop request is noticed; true means readable (including hangup),
    // false means poll failed or the server is stopping.
    bool waitReadable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, 50);
            if (n > 0) return true;
            if (n < 0) return false;
        }
        return false;
    }
    std::optional<RawRequest> readRequest(int fd) {
        std::string data;
        char buf[4096];
        size_t headEnd;
        // Gathers bytes until the blank line; a peer that closes or errors first yields no request
        // at all.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!waitReadable(fd)) return std::nullopt;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            data.append(buf, static_cast<size_t>(n));
        }
        RawRequest req;
        // Keeps the last header's CRLF but drops the blank line, the format headerLines() relies
        // on.
        req.head = data.substr(0, headEnd + 2);
        size_t length = 0;
        for (const std::string& line : req.headerLines()) {
            std::string lower;
            for (char c : line)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The match ignores case; substr(15) skips "content-length:" and stoul skips the
            // following spaces. Without the header the body length stays 0.
            if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
        }
        // Bytes already read past the blank line start the body, even beyond the declared length.
        req.body = data.substr(headEnd + 4);
        while (req.body.size() < length) {
            if (!waitReadable(fd)) return std::nullopt;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            req.body.append(buf, static_cast<size_t>(n));
        }
        return req;
    }
    void run() {
        while (waitReadable(fd_)) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::optional<RawRequest> req = readRequest(client);
            if (!req) {
                ::close(client);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the handler runs, so requests() shows it even when no answer is
                // ever sent.
                requests_.push_back(*req);
            }
            std::optional<std::string> answer = handler_(*req);
            if (!answer) {
                held_.push_back(client);  // a stalling server: keeps the connection, says nothing
                continue;
            }
            size_t sent = 0;
            // Loops over partial sends; MSG_NOSIGNAL turns a vanished peer into an error instead
            // of SIGPIPE, and any error abandons the rest.
            while (sent < answer->size()) {
                ssize_t n =
                    ::send(client, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            if (holdOpen_) {
                held_.push_back(client);
                continue;
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    Handler handler_;
    bool holdOpen_ = false;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it from another thread while run() reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    // Guarded by mutex_, since tests call requests() while the server thread appends.
    std::vector<RawRequest> requests_;
    std::vector<int> held_;
};

}  // namespace tarvo::testing
