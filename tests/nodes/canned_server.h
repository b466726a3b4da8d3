#pragma once
// A loopback HTTP server that answers every GET with the reply the test set, for replies the
// stand-in service has no reason to produce (wrong codes, broken shapes).
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo::testing {

class CannedServer {
public:
    CannedServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            lastTarget_ = req.target;
            ++requests_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a loop that runs; a server stopped before would listen forever.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~CannedServer() {
        release();
        server_.stop();
        thread_.join();
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    void reply(int status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // While held, requests wait (after being counted) until release().
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    void waitForRequests(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, n] { return requests_ >= n; });
    }
    // Path and query of the last request, as sent.
    std::string lastTarget() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastTarget_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int requests_ = 0;
    int status_ = 200;
    std::string body_;
    std::string lastTarget_;
};

}  // namespace tarvo::testing
