/*
 * Reads tarvoip.ini from the program folder and accepts each value only after a check of its
 * characters or range. A value that fails keeps the compiled-in default instead of reaching a URL
 * or a library path. The host and port later form the base of every service URL through apiBase().
 */
#include "app/deployment.h"

#include <charconv>

#include "platform/paths.h"
#include "support/profile.h"

namespace tarvo {
namespace {

// A host name or an IPv4/IPv6 address: nothing that could change the URL's meaning.
bool usableHost(std::string_view host) {
    // 253 is the DNS name limit. ':' is allowed for IPv6 and '_' is allowed, but '/', '@', '?' and
    // spaces are refused because they would reshape the URL.
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A file name in the program folder, not a path.
bool usableLibraryName(std::string_view name) {
    // Empty names, '.', '..', either separator and control characters are refused, so the name
    // cannot point outside the program folder.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

}  // namespace

std::string Deployment::apiBase() const {
    bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Deployment loadDeployment(const std::string& programFolder) {
    Deployment d;
    std::string file = programFolder;
    // The separator is added only when it is missing, so a folder with or without a trailing
    // separator yields the same file path.
    if (!file.empty() && file.back() != platform::kPathSeparator) file += platform::kPathSeparator;
    file += kDeploymentFileName;

    std::string host = readProfileString(file, "service", "host");
    if (usableHost(host)) d.host = host;

    std::string port = readProfileString(file, "service", "port");
    int value = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars must consume the whole text. "80x" stops early, and "70000" is out of range; both
    // keep the default port.
    if (!port.empty() && r.ec == std::errc() && r.ptr == port.data() + port.size() && value >= 1 &&
        value <= 65535)
        d.port = value;

    std::string library = readProfileString(file, "dialler", "library");
    if (usableLibraryName(library)) d.diallerLibrary = library;
    return d;
}

}  // namespace tarvo
