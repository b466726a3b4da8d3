#pragma once
// Where this installation finds the service and the dialler: the deployment file next to the
// program, with compiled-in defaults for whatever it does not say. The client reads no
// environment variables and no command-line options.
#include <string>
#include <string_view>

namespace tarvo {

inline constexpr std::string_view kDeploymentFileName = "tarvoip.ini";
inline constexpr std::string_view kDefaultApiHost = "127.0.0.1";
inline constexpr int kDefaultApiPort = 18080;
inline constexpr std::string_view kDefaultDiallerLibrary = "libtarvo-dialler-sim.so";

// tarvoip.ini:
//   [service]
//   host=127.0.0.1
//   port=18080
//   [dialler]
//   library=libtarvo-dialler-sim.so
struct Deployment {
    std::string host = std::string(kDefaultApiHost);
    int port = kDefaultApiPort;
    std::string diallerLibrary = std::string(kDefaultDiallerLibrary);

    // "http://host:port" (an IPv6 address in brackets), the base of every service URL.
    std::string apiBase() const;
};

// Reads `programFolder` + tarvoip.ini. A missing file, section or key, and a value that is no
// usable host name, port (1-65535) or library file name, leave that setting at its default.
Deployment loadDeployment(const std::string& programFolder);

}  // namespace tarvo
