/*
 * Makes a private temporary folder, then launches tinyproxy from there with a generated
 * configuration and its output captured in a log file. Each start() picks a free port, forks and
 * execs the binary, and waits until the port accepts connections or the child exits. The
 * constructor retries start() up to five times. stop() sends SIGTERM and reaps the child; the
 * destructor calls it and then deletes the folder, configuration and log included.
 */
#pragma once
// A real proxy process (tinyproxy) with Basic authentication on a free loopback port, with its
// own configuration in a temporary folder. Stopped and removed with the object.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tarvo::testing {

class Tinyproxy {
public:
    static constexpr const char* kBinary = "/usr/bin/tinyproxy";
    Tinyproxy(const std::string& user, const std::string& password) {
        char tmpl[] = "/tmp/tarvo-tinyproxy-XXXXXX";
        if (const char* made = ::mkdtemp(tmpl)) dir_ = made;
        // Without a folder no start is tried, so running() reports false.
        if (dir_.empty()) return;
        // Retries because the port from freePort can be taken before tinyproxy binds it; a failed
        // start() leaves pid_ at -1.
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(user, password);
    }
    ~Tinyproxy() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    bool running() const { return pid_ > 0; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const {
        std::ifstream in(dir_ + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // Binding port 0 gets a kernel-chosen port; the socket is closed at once, so the port is only
    // likely to stay free.
    static int freePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }
    static bool accepts(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Connect succeeds only once something listens on the port, which is how readiness is
        // judged.
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    void start(const std::string& user, const std::string& password) {
        port_ = freePort();
        const std::string conf = dir_ + "/tinyproxy.conf";
        std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                            << "MaxClients 10\nLogLevel Info\nAllow 127.0.0.1\n"
                            << "BasicAuth " << user << " " << password << "\n";
        const std::string logPath = dir_ + "/log";
        // O_APPEND keeps output of every attempt in one log; O_CLOEXEC stops the parent's
        // descriptor leaking, while the dup2 copies in the child stay open across exec.
        int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd < 0) return;
        // Only async-signal-safe calls between fork and exec: the test process has threads.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            ::execl(kBinary, kBinary, "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(logFd);
        if (pid < 0) return;
        pid_ = pid;
        // Ready when it accepts; gone when it exited (port taken in between: try another).
        for (int i = 0; i < 200; ++i) {
            if (accepts(port_)) return;
            int status;
            // WNOHANG reaps an exited child without blocking, so a crash ends the wait early.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
    }
    void stop() {
        // Returns early when nothing runs, so repeated calls and the destructor after a failed
        // start do nothing.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tarvo::testing
