// NetworkManager dialler: one VPN profile (pptp, l2tp or sstp plugin) per entry name, created or
// updated on every dial and activated through NetworkManager's D-Bus API.
//
// All D-Bus work runs on one thread of this library with its own GLib main context: the
// exports marshal their work to it and wait, and progress is reported from it (the caller
// passes reports on to its UI thread). VPN_IP answers from a cached address so the caller's
// once-a-second poll never waits for the bus.
//
// The bus is the system bus, or the one DBUS_SYSTEM_BUS_ADDRESS names, read at every dial so a
// restarted bus is picked up.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProgressRoutine = int32_t (*)(const char*, int32_t);

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmIface = "org.freedesktop.NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kProfileIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kVpnIface = "org.freedesktop.NetworkManager.VPN.Connection";
constexpr const char* kIp4Iface = "org.freedesktop.NetworkManager.IP4Config";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

constexpr int kCallTimeoutMs = 5000;
// NetworkManager says "activated" before the address may be visible; a tunnel that has no
// address after this long is of no use and is taken down as a failed dial.
constexpr unsigned kAddressWaitMs = 15000;
// A hang-up waits this long for NetworkManager to confirm the tunnel is gone.
constexpr unsigned kHangUpWaitMs = 3000;

// NetworkManager's VPN connection states.
enum VpnState : uint32_t {
    kVpnPrepare = 1,
    kVpnNeedAuth = 2,
    kVpnConnect = 3,
    kVpnIpConfigGet = 4,
    kVpnActivated = 5,
    kVpnFailed = 6,
    kVpnDisconnected = 7,
};
constexpr uint32_t kActiveDeactivated = 4;
constexpr uint32_t kReasonUnknown = 0;
constexpr uint32_t kReasonServiceStopped = 4;

// Why NetworkManager ended a connection (its state-change reasons), as the user reads it.
std::string reasonText(uint32_t reason) {
    static const char* const texts[] = {
        "无法建立VPN连接",  // 0 unknown: what NetworkManager says when the plugin gives up
        "无法建立VPN连接",  // 1 none
        "用户已断开",       // 2 user disconnected
        "网络设备已断开",   // 3 device disconnected
        "VPN服务已停止",    // 4 service stopped
        "IP配置无效",       // 5 ip config invalid
        "连接超时",         // 6 connect timeout
        "VPN服务启动超时",  // 7 service start timeout
        "VPN服务启动失败",  // 8 service start failed
        "缺少密码",         // 9 no secrets
        "登录失败，请检查用户名和密码",  // 10 login failed
        "连接配置已被删除",              // 11 connection removed
        "依赖的连接失败",                // 12 dependency failed
        "虚拟网卡创建失败",              // 13 device realize failed
        "网络设备已移除",                // 14 device removed
    };
    std::string text = reason < sizeof texts / sizeof texts[0] ? texts[reason] : "未知错误";
    return text + "(原因 " + std::to_string(reason) + ")";
}

const char* progressText(uint32_t state) {
    switch (state) {
        case kVpnPrepare:
            return "正在准备连接...";
        case kVpnNeedAuth:
            return "正在验证用户名和密码...";
        case kVpnConnect:
            return "正在连接VPN服务器...";
        case kVpnIpConfigGet:
            return "正在获取IP地址...";
        default:
            return "正在连接VPN服务器...";
    }
}

const char* serviceType(int32_t protocol) {
    switch (protocol) {
        case 1:
            return "org.freedesktop.NetworkManager.pptp";
        case 3:
            return "org.freedesktop.NetworkManager.l2tp";
        case 5:
            return "org.freedesktop.NetworkManager.sstp";
        default:
            return nullptr;
    }
}

// A stable profile identity per entry name, so a redial updates the same profile instead of
// piling up copies.
std::string profileUuid(const std::string& entry) {
    std::string key = "tarvoip-vpn-profile:" + entry;
    gchar* sha = g_compute_checksum_for_string(G_CHECKSUM_SHA1, key.c_str(), -1);
    std::string h(sha);
    g_free(sha);
    h[12] = '5';  // name-based (SHA-1) UUID
    static const char variant[] = "89ab";
    h[16] = variant[g_ascii_xdigit_value(h[16]) & 3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

// The user this process runs as, for the profile's permissions.
std::string loginName() {
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

struct DialArgs {
    std::string entry, server, user, password, busAddress;
    int32_t protocol = 0;
    ProgressRoutine progress = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The library's thread: a GLib main loop on a context of its own.

class Worker {
public:
    // Runs `task` on the loop thread, which hands its result to the completion it is given
    // (now or later, from the loop); waits for that result.
    template <class T>
    T await(std::function<void(std::function<void(T)>)> task, T fallback) {
        auto result = std::make_shared<std::promise<T>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::future<T> future = result->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::this_thread::get_id() == loopId_) return fallback;  // would deadlock
            if (!startLocked()) return fallback;
            postLocked([task = std::move(task), result, done] {
                task([result, done](T value) {
                    if (!done->exchange(true)) result->set_value(std::move(value));
                });
            });
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            return fallback;  // the loop stopped (library unloading) before the task ran
        }
    }

    // Stops the loop after `cleanup` ran on it, and joins the thread.
    void stop(std::function<void()> cleanup) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        postLocked([this, cleanup = std::move(cleanup)] {
            cleanup();
            g_main_loop_quit(loop_);
        });
        thread_.join();
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.clear();  // left after the loop ended: never run
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        loop_ = nullptr;
        context_ = nullptr;
        loopId_ = std::thread::id();
    }

private:
    bool startLocked() {
        if (thread_.joinable()) return true;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        GMainContext* context = context_;
        GMainLoop* loop = loop_;
        thread_ = std::thread([context, loop] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        loopId_ = thread_.get_id();
        return true;
    }

    // Tasks travel through a queue of our own, so the hand-over from the calling thread is
    // ordered by a lock that thread checkers see; the idle source only wakes the loop.
    void postLocked(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.push_back(std::move(task));
        }
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer self) -> gboolean {
                static_cast<Worker*>(self)->runQueued();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    void runQueued() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;  // start and stop
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
    std::thread::id loopId_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The dialler's state. Everything but the address cache lives on the loop thread.

class NmDialler {
public:
    // VPN_IP's answer: read from any thread.
    std::string address() {
        std::lock_guard<std::mutex> lock(addressMutex_);
        return address_;
    }

    int32_t dial(const DialArgs& args);
    void hangUp(std::function<void(int32_t)> done);
    void shutdown();  // on the loop, before it stops

private:
    enum class Phase { Idle, Dialling, Activated, Up, HangingUp };

    void setAddress(const std::string& a) {
        std::lock_guard<std::mutex> lock(addressMutex_);
        address_ = a;
    }
    void report(const std::string& message, int32_t code) {
        if (progress_) progress_(message.c_str(), code);
    }

    bool connectBus(const std::string& address);
    void dropBus();
    bool nmRunning();
    GVariant* call(const char* path, const char* iface, const char* method, GVariant* params,
                   const char* replyType);
    GVariant* property(const char* path, const char* iface, const char* name);
    std::string readAddress();

    void startTimer(unsigned ms, void (NmDialler::*action)());
    void cancelTimer();

    void onSignal(const char* path, const char* iface, const char* member, GVariant* params);
    void onStateChange(uint32_t state, uint32_t reason);
    void onEnded(uint32_t reason);
    void onAddressChanged();
    void addressTimedOut();
    void finishHangUp();
    void forget();

    std::mutex addressMutex_;
    std::string address_;

    GDBusConnection* bus_ = nullptr;
    std::string busAddress_;
    std::vector<guint> subscriptions_;
    gulong closedHandler_ = 0;

    Phase phase_ = Phase::Idle;
    std::string active_;     // the active connection being followed
    std::string ip4Config_;  // its IPv4 configuration object, once known
    ProgressRoutine progress_ = nullptr;
    GSource* timer_ = nullptr;
    void (NmDialler::*timerAction_)() = nullptr;
    std::function<void(int32_t)> hangUpDone_;
};

GVariant* NmDialler::call(const char* path, const char* iface, const char* method, GVariant* params,
                          const char* replyType) {
    if (!bus_) {
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kNmName, path, iface, method, params, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
    if (err) g_error_free(err);  // every caller treats a failed call as "not there"
    return reply;
}

GVariant* NmDialler::property(const char* path, const char* iface, const char* name) {
    GVariant* reply = call(path, kPropsIface, "Get", g_variant_new("(ss)", iface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool NmDialler::nmRunning() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kNmName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool NmDialler::connectBus(const std::string& address) {
    if (bus_ && !g_dbus_connection_is_closed(bus_) && address == busAddress_) return true;
    dropBus();
    GError* err = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!bus_) {
        if (err) g_error_free(err);
        return false;
    }
    busAddress_ = address;
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    closedHandler_ = g_signal_connect(
        bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
            static_cast<NmDialler*>(self)->onEnded(kReasonServiceStopped);
        }),
        this);

    auto subscribe = [this](const char* sender, const char* iface, const char* member,
                            const char* path, const char* arg0) {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus_, sender, iface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* p, const gchar* i, const gchar* m,
               GVariant* params,
               gpointer self) { static_cast<NmDialler*>(self)->onSignal(p, i, m, params); },
            this, nullptr));
    };
    // Signals are dispatched on this (the loop's) thread, after the call that set up what
    // they refer to has returned, so none is missed between activation and following it.
    subscribe(kNmName, kVpnIface, "VpnStateChanged", nullptr, nullptr);
    subscribe(kNmName, kActiveIface, "StateChanged", nullptr, nullptr);
    subscribe(kNmName, kPropsIface, "PropertiesChanged", nullptr, nullptr);
    subscribe(kNmName, kObjectManagerIface, "InterfacesRemoved", nullptr, nullptr);
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
              "/org/freedesktop/DBus", kNmName);
    return true;
}

void NmDialler::dropBus() {
    if (!bus_) return;
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    subscriptions_.clear();
    if (closedHandler_) g_signal_handler_disconnect(bus_, closedHandler_);
    closedHandler_ = 0;
    if (!g_dbus_connection_is_closed(bus_)) g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
    busAddress_.clear();
}

void NmDialler::startTimer(unsigned ms, void (NmDialler::*action)()) {
    cancelTimer();
    timerAction_ = action;
    timer_ = g_timeout_source_new(ms);
    g_source_set_callback(
        timer_,
        [](gpointer self) -> gboolean {
            auto* d = static_cast<NmDialler*>(self);
            auto action = d->timerAction_;
            d->cancelTimer();
            if (action) (d->*action)();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, g_main_context_get_thread_default());
}

void NmDialler::cancelTimer() {
    if (!timer_) return;
    g_source_destroy(timer_);
    g_source_unref(timer_);
    timer_ = nullptr;
    timerAction_ = nullptr;
}

// Stops following the connection without a word to the caller.
void NmDialler::forget() {
    cancelTimer();
    phase_ = Phase::Idle;
    active_.clear();
    ip4Config_.clear();
    setAddress("");
}

std::string NmDialler::readAddress() {
    ip4Config_.clear();
    if (active_.empty()) return {};
    GVariant* path = property(active_.c_str(), kActiveIface, "Ip4Config");
    if (!path) return {};
    if (g_variant_is_of_type(path, G_VARIANT_TYPE_OBJECT_PATH))
        ip4Config_ = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    if (ip4Config_.empty() || ip4Config_ == "/") return {};

    std::string found;
    if (GVariant* data = property(ip4Config_.c_str(), kIp4Iface, "AddressData")) {
        if (g_variant_is_of_type(data, G_VARIANT_TYPE("aa{sv}")) && g_variant_n_children(data)) {
            GVariant* first = g_variant_get_child_value(data, 0);
            const char* a = nullptr;
            if (g_variant_lookup(first, "address", "&s", &a) && a) found = a;
            g_variant_unref(first);
        }
        g_variant_unref(data);
    }
    if (found.empty()) {
        // Older daemons: address, prefix and gateway as integers in network byte order.
        if (GVariant* data = property(ip4Config_.c_str(), kIp4Iface, "Addresses")) {
            if (g_variant_is_of_type(data, G_VARIANT_TYPE("aau")) && g_variant_n_children(data)) {
                GVariant* first = g_variant_get_child_value(data, 0);
                if (g_variant_n_children(first) >= 1) {
                    GVariant* v = g_variant_get_child_value(first, 0);
                    in_addr in{};
                    in.s_addr = g_variant_get_uint32(v);
                    char text[INET_ADDRSTRLEN] = {0};
                    if (inet_ntop(AF_INET, &in, text, sizeof text)) found = text;
                    g_variant_unref(v);
                }
                g_variant_unref(first);
            }
            g_variant_unref(data);
        }
    }
    return found;
}

int32_t NmDialler::dial(const DialArgs& args) {
    const char* service = serviceType(args.protocol);
    if (!service || args.server.empty()) return 0;  // refused: what was up stays up
    // A new dial replaces whatever was followed before; its end is no longer reported.
    if (phase_ == Phase::HangingUp) finishHangUp();
    forget();
    progress_ = args.progress;
    if (!connectBus(args.busAddress) || !nmRunning()) return 0;

    std::string uuid = profileUuid(args.entry);
    GVariantBuilder connection, vpn, data, secrets, ipv4, all;
    g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_string(args.entry.c_str()));
    g_variant_builder_add(&connection, "{sv}", "uuid", g_variant_new_string(uuid.c_str()));
    g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string("vpn"));
    g_variant_builder_add(&connection, "{sv}", "autoconnect", g_variant_new_boolean(FALSE));
    // A profile of this user alone needs only the permission to change one's own profiles,
    // which desktop sessions have, instead of the administrator's.
    std::string user = loginName();
    if (!user.empty()) {
        std::string owner = "user:" + user;
        const char* owners[] = {owner.c_str()};
        g_variant_builder_add(&connection, "{sv}", "permissions", g_variant_new_strv(owners, 1));
    }

    // The sstp plugin reads "host:port" from the gateway itself.
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&data, "{ss}", "gateway", args.server.c_str());
    g_variant_builder_add(&data, "{ss}", "user", args.user.c_str());
    // 0: the password is kept by NetworkManager itself, so no secrets agent is asked.
    g_variant_builder_add(&data, "{ss}", "password-flags", "0");
    if (args.protocol == 5) g_variant_builder_add(&data, "{ss}", "connection-type", "password");
    g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&secrets, "{ss}", "password", args.password.c_str());

    g_variant_builder_init(&vpn, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&vpn, "{sv}", "service-type", g_variant_new_string(service));
    g_variant_builder_add(&vpn, "{sv}", "data", g_variant_builder_end(&data));
    g_variant_builder_add(&vpn, "{sv}", "secrets", g_variant_builder_end(&secrets));

    g_variant_builder_init(&ipv4, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&ipv4, "{sv}", "method", g_variant_new_string("auto"));

    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&all, "{s@a{sv}}", "connection", g_variant_builder_end(&connection));
    g_variant_builder_add(&all, "{s@a{sv}}", "vpn", g_variant_builder_end(&vpn));
    g_variant_builder_add(&all, "{s@a{sv}}", "ipv4", g_variant_builder_end(&ipv4));
    GVariant* settings = g_variant_ref_sink(g_variant_builder_end(&all));

    std::string profile;
    if (GVariant* found = call(kSettingsPath, kSettingsIface, "GetConnectionByUuid",
                               g_variant_new("(s)", uuid.c_str()), "(o)")) {
        const char* path = nullptr;
        g_variant_get(found, "(&o)", &path);
        profile = path;
        g_variant_unref(found);
        GVariant* updated = call(profile.c_str(), kProfileIface, "Update",
                                 g_variant_new("(@a{sa{sv}})", settings), nullptr);
        if (updated)
            g_variant_unref(updated);
        else
            profile.clear();
    } else if (GVariant* added = call(kSettingsPath, kSettingsIface, "AddConnection",
                                      g_variant_new("(@a{sa{sv}})", settings), "(o)")) {
        const char* path = nullptr;
        g_variant_get(added, "(&o)", &path);
        profile = path;
        g_variant_unref(added);
    }
    g_variant_unref(settings);
    if (profile.empty()) return 0;

    GVariant* activated = call(kNmPath, kNmIface, "ActivateConnection",
                               g_variant_new("(ooo)", profile.c_str(), "/", "/"), "(o)");
    if (!activated) return 0;
    const char* path = nullptr;
    g_variant_get(activated, "(&o)", &path);
    active_ = path;
    g_variant_unref(activated);
    phase_ = Phase::Dialling;
    report("正在连接VPN服务器...", 1);
    return 1;
}

void NmDialler::onSignal(const char* path, const char* iface, const char* member,
                         GVariant* params) {
    std::string m = member ? member : "";
    if (m == "NameOwnerChanged") {
        const char *name, *from, *to;
        g_variant_get(params, "(&s&s&s)", &name, &from, &to);
        if (!*to) onEnded(kReasonServiceStopped);  // the daemon went away
        return;
    }
    if (m == "InterfacesRemoved") {
        const char* gone = nullptr;
        g_variant_get(params, "(&o@as)", &gone, nullptr);
        if (gone && !active_.empty() && active_ == gone) onEnded(kReasonUnknown);
        return;
    }
    if (!path || active_.empty()) return;
    if (m == "PropertiesChanged") {
        // Only what moves the address: the connection's IPv4 configuration being set or
        // replaced, or that configuration's addresses changing.
        const char* changedIface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(params, "(&s@a{sv}@as)", &changedIface, &changed, nullptr);
        bool relevant = !ip4Config_.empty() && ip4Config_ == path;
        if (active_ == path && std::strcmp(changedIface, kActiveIface) == 0) {
            if (GVariant* v = g_variant_lookup_value(changed, "Ip4Config", nullptr)) {
                relevant = true;
                g_variant_unref(v);
            }
        }
        g_variant_unref(changed);
        if (relevant) onAddressChanged();
        return;
    }
    if (active_ != path) return;
    uint32_t state = 0, reason = 0;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    g_variant_get(params, "(uu)", &state, &reason);
    if (m == "VpnStateChanged" && std::strcmp(iface, kVpnIface) == 0)
        onStateChange(state, reason);
    else if (m == "StateChanged" && std::strcmp(iface, kActiveIface) == 0 &&
             state == kActiveDeactivated)
        onEnded(reason);
}

void NmDialler::onStateChange(uint32_t state, uint32_t reason) {
    if (state >= kVpnFailed) {
        onEnded(reason);
        return;
    }
    if (phase_ != Phase::Dialling) return;
    if (state == kVpnActivated) {
        phase_ = Phase::Activated;
        startTimer(kAddressWaitMs, &NmDialler::addressTimedOut);
        onAddressChanged();
    } else if (state >= kVpnPrepare) {
        report(progressText(state), 1);
    }
}

// The followed connection is gone: a failed dial, a drop, or the end of our own hang-up.
void NmDialler::onEnded(uint32_t reason) {
    switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::Dialling:
        case Phase::Activated:
            // A dial that ends before the tunnel is up failed, however NetworkManager words it.
            forget();
            report("连接失败：" + reasonText(reason), 4);
            return;
        case Phase::Up:
            // An unexpected drop: only VPN_IP tells, so the caller's own policy decides.
            forget();
            return;
        case Phase::HangingUp:
            finishHangUp();
            return;
    }
}

void NmDialler::onAddressChanged() {
    if (phase_ != Phase::Activated && phase_ != Phase::Up) return;
    std::string a = readAddress();
    setAddress(a);
    if (phase_ == Phase::Activated && !a.empty()) {
        cancelTimer();
        phase_ = Phase::Up;
        report("VPN连接成功", 0);  // after the address is cached: the caller polls it at once
    }
}

void NmDialler::addressTimedOut() {
    if (phase_ != Phase::Activated) return;
    std::string active = active_;
    forget();
    GVariant* r = call(kNmPath, kNmIface, "DeactivateConnection",
                       g_variant_new("(o)", active.c_str()), nullptr);
    if (r) g_variant_unref(r);
    report("连接失败：未获得IP地址", 4);
}

void NmDialler::hangUp(std::function<void(int32_t)> done) {
    if (phase_ == Phase::HangingUp) finishHangUp();
    report("正在断开...", 5);
    if (phase_ == Phase::Idle || active_.empty() || !bus_) {
        forget();
        report("VPN已断开", 6);
        done(1);
        return;
    }
    phase_ = Phase::HangingUp;
    setAddress("");
    hangUpDone_ = std::move(done);
    GVariant* r = call(kNmPath, kNmIface, "DeactivateConnection",
                       g_variant_new("(o)", active_.c_str()), nullptr);
    if (!r) {
        finishHangUp();  // already gone, or the daemon is unreachable: nothing left to end
        return;
    }
    g_variant_unref(r);
    if (phase_ == Phase::HangingUp) startTimer(kHangUpWaitMs, &NmDialler::finishHangUp);
}

void NmDialler::finishHangUp() {
    if (phase_ != Phase::HangingUp) return;
    forget();
    report("VPN已断开", 6);
    auto done = std::move(hangUpDone_);
    hangUpDone_ = nullptr;
    if (done) done(1);
}

void NmDialler::shutdown() {
    forget();
    if (hangUpDone_) {
        auto done = std::move(hangUpDone_);
        hangUpDone_ = nullptr;
        done(1);
    }
    progress_ = nullptr;
    dropBus();
}

// Created at the first call, freed when the library is unloaded (or the process ends).
struct Library {
    Worker worker;
    NmDialler dialler;
};
Library* gLibrary = nullptr;
std::once_flag gLibraryOnce;

Library& library() {
    std::call_once(gLibraryOnce, [] { gLibrary = new Library; });
    return *gLibrary;
}
Worker& worker() {
    return library().worker;
}
NmDialler& nm() {
    return library().dialler;
}

thread_local char tunnelIpBuffer[64];

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t VPN_连接(const char* entry, const char* server,
                                                        const char* userName, const char* password,
                                                        const char*, const char*, int32_t,
                                                        int32_t protocol, int32_t, int32_t,
                                                        const char*, const char*,
                                                        ProgressRoutine progress) {
    DialArgs args;
    args.entry = entry && *entry ? entry : "VPN";
    args.server = server ? server : "";
    args.user = userName ? userName : "";
    args.password = password ? password : "";
    args.protocol = protocol;
    args.progress = progress;
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    args.busAddress = bus && *bus ? bus : kDefaultSystemBus;
    // An SSTP server is "host:4433": a bare port is no server.
    if (args.server.empty() || args.server.front() == ':') return 0;
    return worker().await<int32_t>(
        [args](std::function<void(int32_t)> done) { done(nm().dial(args)); }, 0);
}

__attribute__((visibility("default"))) int32_t VPN_断开() {
    return worker().await<int32_t>(
        [](std::function<void(int32_t)> done) { nm().hangUp(std::move(done)); }, 0);
}

__attribute__((visibility("default"))) const char* VPN_IP() {
    std::string a = nm().address();
    std::snprintf(tunnelIpBuffer, sizeof tunnelIpBuffer, "%s", a.c_str());
    return tunnelIpBuffer;
}

}  // extern "C"

// Unloading must not leave the loop's thread in unmapped code.
__attribute__((destructor)) static void nmDiallerUnload() {
    Library* lib = gLibrary;
    if (!lib) return;
    lib->worker.stop([lib] { lib->dialler.shutdown(); });
    gLibrary = nullptr;
    delete lib;
}
