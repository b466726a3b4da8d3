// Simulated dialler: the embedded default of the demo and of the end-to-end tests. It builds no
// tunnel; it asks the stand-in service whether the server exists, tells it which node is now
// "connected" (so the IP lookup answers with that node's exit address and location), and reports
// progress the way a real dialler does, from a thread of its own.
//
// The service is found through the deployment file beside this library (tarvoip.ini, section
// [service], keys host and port). The tunnel drops when the service no longer names this node
// as connected (tests call its control interface: /_control/disconnect), and a dial fails when
// the service refuses the connect (/_control/fault?endpoint=dial&kind=status).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using ProgressRoutine = int32_t (*)(const char*, int32_t);

struct ServiceAddress {
    std::string host = "127.0.0.1";
    int port = 18080;
};

std::string trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Reads host and port of [service] from the deployment file beside this library.
ServiceAddress serviceAddress() {
    ServiceAddress a;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&serviceAddress), &info) || !info.dli_fname) return a;
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "tarvoip.ini";
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = lowerAscii(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        size_t eq = line.find('=');
        if (section != "service" || eq == std::string::npos) continue;
        std::string key = lowerAscii(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        if (key == "host" && !value.empty()) a.host = value;
        if (key == "port") a.port = std::atoi(value.c_str());
    }
    return a;
}

// One GET on loopback; returns the status code (0 on failure) and fills `body`.
int httpGet(const ServiceAddress& a, const std::string& target, std::string* body, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(a.port));
    std::string host = a.host == "localhost" ? "127.0.0.1" : a.host;
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return 0;
    }
    std::string req = "GET " + target + " HTTP/1.0\r\nHost: " + a.host + "\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return 0;
    }
    std::string reply;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
        if (reply.size() > (1u << 20)) break;
    }
    close(fd);
    int status = 0;
    if (reply.compare(0, 5, "HTTP/") == 0) {
        size_t sp = reply.find(' ');
        if (sp != std::string::npos) status = std::atoi(reply.c_str() + sp + 1);
    }
    size_t end = reply.find("\r\n\r\n");
    if (body) *body = end == std::string::npos ? std::string() : reply.substr(end + 4);
    return status;
}

std::string percentEncode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct Sim {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;  // the dial in progress, then the tunnel's watcher
    bool stop = false;   // tells the worker to end (hang-up, new dial, unload)
    std::atomic<bool> up{false};
    std::string domain;
    ProgressRoutine progress = nullptr;
    char tunnelIp[32] = {0};  // VPN_IP's buffer: stays valid, as callers copy it at once
    unsigned dials = 0;
};

Sim& sim() {
    static Sim s;
    return s;
}

void report(ProgressRoutine progress, const char* message, int32_t code) {
    if (progress) progress(message, code);
}

// Waits up to `ms`, returning early (true) when told to stop.
bool stopWithin(Sim& s, int ms) {
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.stop; });
}

void endWorker(Sim& s) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
    if (s.worker.joinable() && s.worker.get_id() != std::this_thread::get_id()) s.worker.join();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = false;
}

// The dial as a real dialler reports it, then the tunnel's watch. `accepted` is the service's
// answer to the connect: 200 brings the tunnel up, anything else fails the dial.
void dialAndWatch(std::string domain, ProgressRoutine progress, unsigned dialNo, int accepted) {
    Sim& s = sim();
    ServiceAddress a = serviceAddress();
    report(progress, "正在连接VPN服务器...", 1);
    if (stopWithin(s, 500)) return;
    report(progress, "正在验证用户名和密码...", 1);
    if (stopWithin(s, 400)) return;
    if (accepted != 200) {
        report(progress, "连接失败：远程服务器没有响应(错误 800)", 4);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::snprintf(s.tunnelIp, sizeof s.tunnelIp, "10.%u.%u.%u", 64 + (dialNo >> 16) % 64,
                      (dialNo >> 8) & 255, 2 + dialNo % 250);
        s.up = true;
    }
    report(progress, "VPN连接成功", 0);
    // The tunnel lives while the service names this node as connected.
    std::string marker = "\"connected\":\"" + domain + "\"";
    while (!stopWithin(s, 250)) {
        std::string state;
        int st = httpGet(a, "/_control/state", &state, 1000);
        if (st == 200 && lowerAscii(state).find(marker) == std::string::npos) {
            s.up = false;  // dropped: only VPN_IP tells, as with a real tunnel
            return;
        }
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t VPN_连接(const char* entry, const char* server,
                                                        const char* userName, const char* password,
                                                        const char*, const char*, int32_t,
                                                        int32_t protocol, int32_t, int32_t,
                                                        const char*, const char*,
                                                        ProgressRoutine progress) {
    (void)entry;
    (void)userName;
    (void)password;
    Sim& s = sim();
    endWorker(s);
    s.up = false;
    std::string domain = server ? server : "";
    if (protocol == 5 && domain.size() > 5 && domain.compare(domain.size() - 5, 5, ":4433") == 0)
        domain.resize(domain.size() - 5);
    domain = lowerAscii(domain);
    if (domain.empty() || (protocol != 1 && protocol != 3 && protocol != 5)) return 0;
    // An unknown server (or no service at all) is refused at once, as a dial to a name that
    // does not resolve is. Any other refusal fails the dial later, through the progress routine.
    int accepted = httpGet(serviceAddress(), "/_control/connect?domain=" + percentEncode(domain),
                           nullptr, 2000);
    if (accepted == 0 || accepted == 404) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.domain = domain;
    s.progress = progress;
    unsigned dialNo = ++s.dials;
    s.worker = std::thread(dialAndWatch, domain, progress, dialNo, accepted);
    return 1;
}

__attribute__((visibility("default"))) int32_t VPN_断开() {
    Sim& s = sim();
    ProgressRoutine progress;
    std::string domain;
    bool wasUp = s.up.exchange(false);
    endWorker(s);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        progress = s.progress;
        domain = s.domain;
        s.domain.clear();
    }
    (void)wasUp;
    report(progress, "正在断开...", 5);
    // The service was told of the node when the dial began; it forgets it whatever stage the
    // dial reached, so the IP lookup shows the machine's own address again.
    if (!domain.empty()) httpGet(serviceAddress(), "/_control/disconnect", nullptr, 1000);
    report(progress, "VPN已断开", 6);
    return 1;
}

__attribute__((visibility("default"))) const char* VPN_IP() {
    Sim& s = sim();
    if (!s.up) return "";
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.tunnelIp;
}

}  // extern "C"

// Unloading the library with a dial or a watcher running must not leave a thread in unmapped code.
__attribute__((destructor)) static void simUnload() {
    endWorker(sim());
}
