/*
 * Shared support for the NetworkManager dialler tests. DiallerUnderTest loads the dialler library
 * from NM_DIALLER_DIR through LibraryDialler, using a QueueDispatcher as the UI thread and a
 * callback that records each (message, code) report. Tests pump that queue with waitForCode or
 * pumpUntil until a report or condition shows up. Client opens its own connection to a bus address
 * and makes blocking calls that read NetworkManager's active connections, profiles, settings and
 * secrets. Value holds the reference of each returned GVariant, and setting() flattens one
 * settings entry to text so tests can compare it.
 */
#pragma once
// What both NetworkManager dialler tests share: the dialler loaded the way the program loads it,
// a pumped UI queue that records the progress reports, and a small D-Bus client to look at (or,
// with the mock, to drive) NetworkManager.
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/queue_dispatcher.h"
#include "vpn/dialler.h"

namespace nmtest {

// kNm is used both as the destination bus name and, in activeConnections(), as the interface that
// owns the ActiveConnections property.
inline constexpr const char* kNm = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
inline constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
inline constexpr const char* kVpnIface = "org.freedesktop.NetworkManager.VPN.Connection";

using Report = std::pair<std::string, int32_t>;

// The dialler as the program holds it, with the reports that reached the UI thread.
struct DiallerUnderTest {
    // Members are built in declaration order, so ui and reports exist before the dialler that is
    // handed ui and a callback writing into reports.
    tarvo::QueueDispatcher ui;
    std::vector<Report> reports;
    // This is declared last, so it is destroyed first, while ui and reports still exist for
    // anything it does on the way down.
    std::unique_ptr<tarvo::LibraryDialler> dialler;

    // The callback reaches reports through the captured this pointer, so each report lands in this
    // object's vector.
    DiallerUnderTest()
        : dialler(std::make_unique<tarvo::LibraryDialler>(
              NM_DIALLER_DIR, "libtarvo-dialler-nm.so", ui,
              [this](const std::string& m, int32_t c) { reports.emplace_back(m, c); })) {}

    // Returns the codes in the order they were reported, without the messages.
    std::vector<int32_t> codes() const {
        std::vector<int32_t> out;
        for (auto& r : reports) out.push_back(r.second);
        return out;
    }
    // The predicate scans every report recorded so far, so a code reported before this call
    // already counts as found.
    bool waitForCode(int32_t code, int ms) {
        return ui.pumpUntil(
            [&] {
                for (auto& r : reports)
                    if (r.second == code) return true;
                return false;
            },
            ms);
    }
    // Pumps the UI queue until `done` holds, also for conditions no report announces.
    template <class F>
    bool pumpUntil(F done, int ms) {
        // The deadline is fixed once. Each round pumps before it checks, and it checks `done`
        // before the timeout, so a condition met by the last pump still returns true. With ms = 0
        // there is exactly one pump and one check.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ui.pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// The profile permission that makes a profile this process's user's own.
inline std::string ownUserPermission() {
    // Gives "user:" followed by the login name, for example "user:alice", or an empty string when
    // the passwd database has no entry for this uid.
    passwd* pw = getpwuid(getuid());
    return pw ? std::string("user:") + pw->pw_name : std::string();
}

// Owns a reference to a GVariant.
struct Value {
    // A null v means "no value", which is what a failed call or property read returns.
    GVariant* v = nullptr;
    Value() = default;
    // Takes over a reference the caller already holds and adds none. It is explicit so that a raw
    // GVariant* is never adopted silently.
    explicit Value(GVariant* owned) : v(owned) {}
    Value(const Value&) = delete;
    // The moved-from Value is left null so that only one destructor unrefs. With copying deleted
    // and no assignment declared, a Value can only be moved-constructed.
    Value(Value&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    ~Value() {
        if (v) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// A plain D-Bus client on the bus at `address`.
class Client {
public:
    // The connection is made directly to `address` as an authenticating client that registers on a
    // message bus. On failure bus_ stays null and error_ keeps the message, so callers check
    // connected().
    explicit Client(const std::string& address) {
        GError* err = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (err) {
            error_ = err->message;
            g_error_free(err);
        }
    }
    // The connection is closed before the last reference is dropped.
    ~Client() {
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return bus_ != nullptr; }
    // Holds the message of the last failure, from connecting or from any call. Success does not
    // clear it, so the text may describe an earlier failure.
    const std::string& error() const { return error_; }

    // A floating `params` is consumed by the call. NO_AUTO_START means a name that is not already
    // on the bus is not activated, and a call fails after 5000 ms. On any error the returned Value
    // is empty.
    Value call(const char* dest, const char* path, const char* iface, const char* method,
               GVariant* params, const char* replyType = nullptr) {
        GError* err = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(bus_, dest, path, iface, method, params,
                                        replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &err);
        if (err) {
            error_ = err->message;
            g_error_free(err);
        }
        return Value(r);
    }
    // Gives false both when the name has no owner and when the query itself fails.
    bool nameHasOwner(const char* name) {
        Value r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name), "(b)");
        gboolean owned = FALSE;
        if (r) g_variant_get(r.v, "(b)", &owned);
        return owned;
    }
    // Properties.Get answers with (v). The inner variant is unwrapped so callers get the property
    // value itself.
    Value property(const char* path, const char* iface, const char* name) {
        Value r = call(kNm, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", iface, name), "(v)");
        if (!r) return Value();
        GVariant* inner = nullptr;
        // The "(v)" format hands back a new reference, which the returned Value takes over.
        g_variant_get(r.v, "(v)", &inner);
        return Value(inner);
    }
    // Gives the object paths of NetworkManager's active connections, or an empty list when the
    // property cannot be read.
    std::vector<std::string> activeConnections() {
        std::vector<std::string> out;
        Value v = property(kNmPath, kNm, "ActiveConnections");
        if (!v) return out;
        for (gsize i = 0; i < g_variant_n_children(v.v); ++i) {
            Value p(g_variant_get_child_value(v.v, i));
            out.emplace_back(g_variant_get_string(p.v, nullptr));
        }
        return out;
    }
    // ListConnections answers (ao). Child 0 is the array of profile object paths, or the list is
    // empty when the call fails.
    std::vector<std::string> profiles() {
        std::vector<std::string> out;
        Value r = call(kNm, kSettingsPath, "org.freedesktop.NetworkManager.Settings",
                       "ListConnections", nullptr, "(ao)");
        if (!r) return out;
        Value list(g_variant_get_child_value(r.v, 0));
        for (gsize i = 0; i < g_variant_n_children(list.v); ++i) {
            Value p(g_variant_get_child_value(list.v, i));
            out.emplace_back(g_variant_get_string(p.v, nullptr));
        }
        return out;
    }
    // One profile's settings (a{sa{sv}}), or its secrets of `secretsOf` when given.
    Value settings(const std::string& profile, const char* secretsOf = nullptr) {
        const char* iface = "org.freedesktop.NetworkManager.Settings.Connection";
        // GetSecrets takes the name of the setting group whose secrets are wanted. Both calls
        // answer a one-element tuple, and child 0 strips that tuple.
        Value r = secretsOf
                      ? call(kNm, profile.c_str(), iface, "GetSecrets",
                             g_variant_new("(s)", secretsOf), "(a{sa{sv}})")
                      : call(kNm, profile.c_str(), iface, "GetSettings", nullptr, "(a{sa{sv}})");
        if (!r) return Value();
        return Value(g_variant_get_child_value(r.v, 0));
    }

private:
    // This stays null when connecting failed.
    GDBusConnection* bus_ = nullptr;
    std::string error_;
};

// settings["group"]["key"] as text: strings as they are, booleans "true"/"false", string
// arrays as "a,b", a{ss} as "k=v,k=v" in key order; empty when absent.
inline std::string setting(GVariant* settings, const char* group, const char* key) {
    if (!settings) return {};
    // The lookup yields null both when the group is missing and when it is not an a{sv}, so each
    // case gives an empty string.
    GVariant* g = g_variant_lookup_value(settings, group, G_VARIANT_TYPE("a{sv}"));
    if (!g) return {};
    GVariant* v = g_variant_lookup_value(g, key, nullptr);
    // v holds its own reference, so the group can be released at once.
    g_variant_unref(g);
    if (!v) return {};
    std::string out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
        out = g_variant_get_string(v, nullptr);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
        out = g_variant_get_boolean(v) ? "true" : "false";
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        // The array is a new allocation, but its strings belong to v, so only the array is freed.
        // For example, ["a","b"] gives "a,b".
        const gchar** items = g_variant_get_strv(v, nullptr);
        for (const gchar** i = items; *i; ++i) out += (out.empty() ? "" : ",") + std::string(*i);
        g_free(items);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{ss}"))) {
        std::vector<std::string> items;
        GVariantIter it;
        const char *k, *val;
        g_variant_iter_init(&it, v);
        while (g_variant_iter_next(&it, "{&s&s}", &k, &val))
            items.push_back(std::string(k) + "=" + val);
        std::sort(items.begin(), items.end());
        for (auto& i : items) out += (out.empty() ? "" : ",") + i;
    }
    g_variant_unref(v);
    return out;
}

}  // namespace nmtest
