#pragma once
// The dialler library: the program builds no tunnel itself but loads a library by name from its
// own folder and reaches it only through three exports (dial, hang up, tunnel IP).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatcher.h"

namespace tarvo {

// The exports' C signatures. Texts are UTF-8; the progress routine returns 0.
using DialProgressRoutine = int32_t (*)(const char* message, int32_t code);
using DialFunction = int32_t (*)(const char* entry, const char* server, const char* userName,
                                 const char* password, const char* unused5, const char* unused6,
                                 int32_t one7, int32_t protocol, int32_t one9, int32_t zero10,
                                 const char* scratchFile, const char* nullText,
                                 DialProgressRoutine progress);
using HangUpFunction = int32_t (*)();
using TunnelIpFunction = const char* (*)();

// Export names, as the linker spells them (UTF-8).
inline constexpr const char* kDialExport = "VPN_连接";
inline constexpr const char* kHangUpExport = "VPN_断开";
inline constexpr const char* kTunnelIpExport = "VPN_IP";
// Protocol codes of the dial.
inline constexpr int32_t kProtocolPptp = 1;
inline constexpr int32_t kProtocolL2tp = 3;
inline constexpr int32_t kProtocolSstp = 5;
// The scratch file handed to every dial, in the user's temporary folder.
inline constexpr const char* kDialScratchFileName =
    "DEICELOOEKKYLJOLKLIOKJLJOJLJLIKLEJLFJOIKLJ.TMP";

struct DialRequest {
    std::string entry;   // empty reads as "VPN"
    std::string server;  // the node's domain; ":4433" already appended for SSTP by the caller
    std::string userName;
    std::string password;
    int32_t protocol = kProtocolPptp;
};

// Where progress reports go: on the UI thread, in the order the dialler sent them.
using DialProgressHandler = std::function<void(const std::string& message, int32_t code)>;

// What the connection controller needs of a dialler; narrow so that tests can fake it.
// Every call comes from the UI thread.
class Dialler {
public:
    virtual ~Dialler() = default;
    // Starts a dial. 0: refused (or no dialler could be loaded: see unavailableReason()).
    virtual int32_t dial(const DialRequest& request) = 0;
    virtual void hangUp() = 0;
    // The tunnel's IP text; empty when no tunnel is up.
    virtual std::string tunnelIp() = 0;
    // Empty while the dialler is usable; otherwise a Chinese text for the status label.
    virtual std::string unavailableReason() = 0;
};

// Stands in where no dialler was configured (tests of windows, tools): every dial is refused
// with the same Chinese reason a missing library gives.
class UnavailableDialler final : public Dialler {
public:
    int32_t dial(const DialRequest&) override { return 0; }
    void hangUp() override {}
    std::string tunnelIp() override { return {}; }
    std::string unavailableReason() override { return "拨号组件加载失败，请重新安装软件"; }
};

// The dialler loaded by name from a folder. The library is loaded at the first call and, while
// that fails, again at every later call, so a repaired installation works without a restart.
// Progress reports may come from any thread of the library: each is copied and posted to the UI
// thread through `ui`, where `handler` runs. One instance at a time owns the progress route.
class LibraryDialler final : public Dialler {
public:
    LibraryDialler(std::string folder, std::string libraryName, Dispatcher& ui,
                   DialProgressHandler handler);
    ~LibraryDialler() override;

    int32_t dial(const DialRequest& request) override;
    void hangUp() override;
    std::string tunnelIp() override;
    std::string unavailableReason() override;

private:
    bool ensureLoaded();

    struct Loaded;
    std::string folder_;
    std::string libraryName_;
    std::unique_ptr<Loaded> loaded_;
    std::string reason_;
};

}  // namespace tarvo
