#include "vpn/dialler.h"

#include "platform/library.h"

namespace tarvo {
namespace {

// The progress routine handed to the library is a plain function with no context argument, so
// the route to the UI thread is process-wide. The library may call it from its own threads and
// even after a hang-up; the mutex makes the route's replacement safe against such late calls.
struct ProgressRoute {
    std::mutex mutex;
    Dispatcher* ui = nullptr;
    std::shared_ptr<DialProgressHandler> handler;
};

ProgressRoute& route() {
    static ProgressRoute* r = new ProgressRoute;  // never destroyed: late reports stay safe
    return *r;
}

int32_t progressTrampoline(const char* message, int32_t code) {
    std::string text = message ? message : "";
    ProgressRoute& r = route();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.ui || !r.handler) return 0;
    std::weak_ptr<DialProgressHandler> target = r.handler;
    r.ui->post([target, text = std::move(text), code] {
        if (auto h = target.lock()) (*h)(text, code);
    });
    return 0;
}

}  // namespace

struct LibraryDialler::Loaded {
    platform::Library library;
    DialFunction dial = nullptr;
    HangUpFunction hangUp = nullptr;
    TunnelIpFunction tunnelIp = nullptr;
};

LibraryDialler::LibraryDialler(std::string folder, std::string libraryName, Dispatcher& ui,
                               DialProgressHandler handler)
    : folder_(std::move(folder)), libraryName_(std::move(libraryName)) {
    ProgressRoute& r = route();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ui = &ui;
    r.handler = std::make_shared<DialProgressHandler>(std::move(handler));
}

LibraryDialler::~LibraryDialler() {
    {
        ProgressRoute& r = route();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.ui = nullptr;
        r.handler.reset();
    }
    // The library is deliberately left loaded: one of its threads may still be returning from
    // a report, and unmapping its code under it would crash the process.
    if (loaded_) loaded_->library.release();
}

bool LibraryDialler::ensureLoaded() {
    if (loaded_) return true;
    auto fresh = std::make_unique<Loaded>();
    std::string path = folder_ + libraryName_;
    if (libraryName_.empty() || !fresh->library.open(path)) {
        reason_ = "拨号组件加载失败(" + libraryName_ + ")，请重新安装软件";
        return false;
    }
    fresh->dial = reinterpret_cast<DialFunction>(fresh->library.symbol(kDialExport));
    fresh->hangUp = reinterpret_cast<HangUpFunction>(fresh->library.symbol(kHangUpExport));
    fresh->tunnelIp = reinterpret_cast<TunnelIpFunction>(fresh->library.symbol(kTunnelIpExport));
    if (!fresh->dial || !fresh->hangUp || !fresh->tunnelIp) {
        const char* missing = !fresh->dial     ? kDialExport
                              : !fresh->hangUp ? kHangUpExport
                                               : kTunnelIpExport;
        reason_ = std::string("拨号组件不完整(缺少") + missing + ")，请重新安装软件";
        return false;
    }
    reason_.clear();
    loaded_ = std::move(fresh);
    return true;
}

std::string LibraryDialler::unavailableReason() {
    ensureLoaded();
    return reason_;
}

int32_t LibraryDialler::dial(const DialRequest& request) {
    if (!ensureLoaded()) return 0;
    std::string entry = request.entry.empty() ? "VPN" : request.entry;
    std::string scratch = platform::tempFolder() + kDialScratchFileName;
    return loaded_->dial(entry.c_str(), request.server.c_str(), request.userName.c_str(),
                         request.password.c_str(), "", "", 1, request.protocol, 1, 0,
                         scratch.c_str(), nullptr, &progressTrampoline);
}

void LibraryDialler::hangUp() {
    if (ensureLoaded()) loaded_->hangUp();
}

std::string LibraryDialler::tunnelIp() {
    if (!ensureLoaded()) return {};
    const char* ip = loaded_->tunnelIp();
    return ip ? std::string(ip) : std::string();  // copied at once: the buffer is the library's
}

}  // namespace tarvo
