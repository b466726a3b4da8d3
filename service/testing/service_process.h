#pragma once
// Test support: runs the stand-in web service as a child process on a free loopback port.
//
//   tarvo::testing::ServiceProcess svc;                  // default data, GBK bodies
//   ASSERT_TRUE(svc.running()) << svc.error();
//   std::string url = svc.baseUrl() + "/serverlistpc_qbvn/";
//   svc.control("fault?endpoint=serverlist&kind=status&value=503");
//   svc.control("connect?domain=...");                    // what /ipinfohtml/ reports
//   svc.control("reset");
//
// Link the CMake target `tarvo_service_testing` (it also builds the service program). The child is
// killed and reaped when the object goes; it is also killed if the thread that started it ends,
// so construct it on the test's own thread. Uses only the standard library and POSIX.
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testing {

// One HTTP reply as read from the socket.
struct HttpReply {
    int status = 0;         // 0 when no reply could be read (connection refused, garbage, time-out)
    std::string headers;    // the raw header block, status line excluded, "\r\n" separated
    std::string body;       // the body as received (chunked transfer decoded)
    bool complete = false;  // the body has every byte the headers announced

    bool ok() const { return status == 200 && complete; }
    // Value of the first header of that name (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
};

class ServiceProcess {
public:
    // extraArgs go to the program after its own --port 0, e.g. {"--encoding", "uescape"} or
    // {"--generate", "100000"}.
    explicit ServiceProcess(std::vector<std::string> extraArgs = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // True when the child started and announced its port.
    bool running() const { return port_ != 0; }
    // Why it is not running (empty otherwise).
    const std::string& error() const { return error_; }

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT", no trailing slash

    // Blocking GET of pathAndQuery (sent as given, so encode it yourself) with Connection: close.
    HttpReply get(std::string_view pathAndQuery) const;
    // GET /_control/<command>; "connect?domain=x" and "/_control/connect?domain=x" are the same.
    HttpReply control(std::string_view command) const;

    // Ends the child now (SIGTERM, then SIGKILL if it lingers); the destructor does the same.
    void stop();

    // Path of the service program and of its shipped data folder, as built.
    static std::string binaryPath();
    static std::string dataDir();

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

// The same raw GET against any loopback port (for tests that run their own servers too).
HttpReply httpGet(std::uint16_t port, std::string_view pathAndQuery);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (for building query strings).
std::string percentEncode(std::string_view bytes);

}  // namespace tarvo::testing
