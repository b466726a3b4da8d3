#include "service/testing/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tarvo::testing {
namespace {

// Safety bounds only: a service that hangs must not hang the test run forever.
constexpr int kStartWaitMs = 60'000;
// The wait applies to each poll in httpGet, so a reply that keeps trickling in can take longer in
// total.
constexpr int kReplyWaitMs = 120'000;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII A–Z are folded, so "Chunked" matches "chunked" and other bytes must be equal as they
// are.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// A trailing CR is stripped too, along with spaces and tabs.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// send may take only part of the data, so it loops; MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE, and a return of 0 counts as failure so the loop cannot spin.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Decodes a chunked body; false when it is cut short or malformed.
bool decodeChunked(std::string_view in, std::string& out) {
    out.clear();
    // Each chunk is a hex size line, the data, then CRLF; "5\r\nhello\r\n0\r\n\r\n" gives "hello".
    // strtoull stops at ';', so chunk extensions are skipped, and nothing after the zero-size line
    // is read.
    for (;;) {
        std::size_t eol = in.find("\r\n");
        if (eol == std::string_view::npos) return false;
        std::string sizeText(in.substr(0, eol));
        char* end = nullptr;
        unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
        if (end == sizeText.c_str()) return false;
        in.remove_prefix(eol + 2);
        if (size == 0) return true;
        // The chunk's data and its CRLF must all be present; otherwise the part that arrived is
        // still appended before reporting it cut short.
        if (in.size() < size + 2) {
            out.append(in.substr(0, std::min<std::size_t>(in.size(), size)));
            return false;
        }
        out.append(in.substr(0, size));
        in.remove_prefix(size + 2);
    }
}

}  // namespace

// Returns the trimmed value of the first line whose trimmed name matches case-insensitively; a
// missing header and an empty value both give "".
std::string HttpReply::header(std::string_view name) const {
    std::string_view rest = headers;
    while (!rest.empty()) {
        std::size_t eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsNoCase(trim(line.substr(0, colon)), name))
            return std::string(trim(line.substr(colon + 1)));
    }
    return {};
}

// Sends one request with Connection: close and reads until the peer closes, an error occurs or a
// poll times out; any failure leaves the reply default-constructed.
HttpReply httpGet(std::uint16_t port, std::string_view pathAndQuery) {
    HttpReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = "GET " + std::string(pathAndQuery) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    std::string raw;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        sendAll(fd, request)) {
        char buf[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, kReplyWaitMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            raw.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);

    std::size_t headEnd = raw.find("\r\n\r\n");
    // The head must be complete and must start with "HTTP/"; the status follows the first space,
    // so "HTTP/1.1 200 OK" gives 200, and that space must lie on the status line.
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return reply;
    std::size_t lineEnd = raw.find("\r\n");
    std::size_t space = raw.find(' ');
    if (space == std::string::npos || space > lineEnd) return reply;
    int status = std::atoi(raw.c_str() + space + 1);
    if (status < 100 || status > 999) return reply;
    reply.status = status;
    // Only the header lines are kept, without the status line and the blank line that ends them.
    reply.headers = raw.substr(lineEnd + 2, headEnd - lineEnd - 2);
    std::string_view body = std::string_view(raw).substr(headEnd + 4);
    if (equalsNoCase(reply.header("Transfer-Encoding"), "chunked")) {
        reply.complete = decodeChunked(body, reply.body);
        return reply;
    }
    reply.body = std::string(body);
    std::string length = reply.header("Content-Length");
    // Without Content-Length the body ends at close and counts as complete; with it, the sizes
    // must be exactly equal, so a short read gives false.
    reply.complete = length.empty() || std::strtoull(length.c_str(), nullptr, 10) == body.size();
    return reply;
}

// Unreserved characters stay as they are and every other byte becomes %XX in upper case: a space
// becomes %20 and byte 0xE9 becomes %E9. Three bytes per input byte is the worst case, hence the
// reserve.
std::string percentEncode(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string ServiceProcess::binaryPath() {
    return TARVO_SERVICE_BINARY;
}
std::string ServiceProcess::dataDir() {
    return TARVO_SERVICE_DATA_DIR;
}

ServiceProcess::ServiceProcess(std::vector<std::string> extraArgs) {
    std::vector<std::string> args{binaryPath(), "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The pointers point into args, which stays alive until execv in the child.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // Taken before fork so that the child can tell whether the parent died before PR_SET_PDEATHSIG
    // took hold; in that case it exits at once.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        error_ = "fork failed";
        return;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // The service must see SIGTERM whatever the test process did with its signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent closes its write end so that read sees EOF once the child exits or closes stdout.
    pid_ = pid;
    ::close(fds[1]);

    // First line of its output: "listening 127.0.0.1:PORT".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    // The time left is recomputed each round, so retries after EINTR cannot push the total wait
    // past kStartWaitMs.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    std::size_t colon = line.rfind(':', line.find('\n'));
    if (line.rfind("listening ", 0) == 0 && colon != std::string::npos) {
        long port = std::strtol(line.c_str() + colon + 1, nullptr, 10);
        if (port > 0 && port < 65536) port_ = static_cast<std::uint16_t>(port);
    }
    if (port_ == 0) {
        error_ = "service did not start: " + (line.empty() ? std::string("no output") : line);
        stop();
    }
}

ServiceProcess::~ServiceProcess() {
    stop();
}

// Checks every 10 ms, up to 200 times. A waitpid error other than EINTR counts as the child being
// gone. Clearing pid_ and port_ makes a second call do nothing.
void ServiceProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {  // up to ~2 s for a clean exit
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            pid_ = -1;
            port_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    port_ = 0;
}

std::string ServiceProcess::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

HttpReply ServiceProcess::get(std::string_view pathAndQuery) const {
    if (port_ == 0) return {};
    return httpGet(port_, pathAndQuery);
}

// Leading slashes are stripped and the prefix added only when it is missing, so "reload",
// "/reload" and "/_control/reload" all request "/_control/reload".
HttpReply ServiceProcess::control(std::string_view command) const {
    std::string path(command);
    if (path.rfind("/_control/", 0) != 0) {
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        path = "/_control/" + path;
    }
    return get(path);
}

}  // namespace tarvo::testing
