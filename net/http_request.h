#pragma once
// One synchronous HTTP exchange with browser-like default headers, an optional proxy with
// credentials and cookie handling. Every call of the service's web API goes through here.
//
// Usage:
//     HttpParams params;
//     params.url = "http://host:port/path";
//     std::string body = httpRequest(params);   // empty when there was none or it failed
//     if (params.status == 200) ...
//
// Optional inputs are std::optional so that "not given" stays distinct from "given, empty":
// the defaults below apply only to what was not given. Texts are passed through as bytes.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

class HttpSession;

struct HttpParams {
    std::string url;                             // in, required: full http:// or https:// URL
    std::optional<int32_t> method;               // in: 0 GET 1 POST 2 HEAD 3 PUT 4 OPTIONS 5 DELETE
                                                 //     6 TRACE 7 CONNECT; anything else is GET
    std::optional<std::string> postText;         // in: body, used when postBytes is empty
    std::optional<std::string> cookies;          // in/out: "a=1; b=2" to send; merged on return
    std::string receivedCookies;                 // out: cookies the final response set
    std::optional<std::string> headers;          // in/out: extra lines "Name: value" joined by
                                                 //     "\r\n"; completed and rewritten on return
    std::string responseHeaders;                 // out: header lines of the final response,
                                                 //     joined by "\r\n" (no status line)
    int32_t status = 0;                          // out: HTTP status; 0 when no answer came
                                                 //     (a proxy refusing a tunnel: its status)
    std::optional<bool> noRedirect;              // in: true = do not follow redirects
    std::optional<std::string> postBytes;        // in: body; wins over postText when not empty
    std::optional<std::string> proxy;            // in: "host:port"; empty = direct
    std::optional<int32_t> timeoutSeconds;       // in: -1 the transport's own, <1 15 s, else N s
    std::optional<std::string> proxyUser;        // in
    std::optional<std::string> proxyPassword;    // in
    std::optional<int32_t> proxyCredentialFlag;  // in: 1 (default) proxy, 0 server
    HttpSession* reuseRequest = nullptr;         // in: borrowed session, nullptr = a fresh one
    std::optional<bool> mergeCookies;            // in: default true (only when cookies given)
    std::optional<bool> completeHeaders;         // in: default true
    std::optional<bool> normaliseHeaderCase;     // in: default true
};

// Runs the exchange and returns the response body (empty when there was none or the exchange
// failed). Fills the out fields of `p`; a failed exchange leaves status 0 and no headers, never
// 200. When no request object can be made, nothing of `p` changes.
// Safe to call from several threads at once (each call has its own handle unless a session is
// shared, and a shared session serialises its calls).
std::string httpRequest(HttpParams& p);

// Response bodies above this size fail the exchange, so a hostile server cannot exhaust memory.
inline constexpr size_t kMaxResponseBody = 64u * 1024u * 1024u;

// A request object that keeps its connections and cookie store between calls. httpRequest only
// borrows it; calls through one session run one at a time.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;
    bool valid() const { return handle_ != nullptr; }

private:
    friend std::string httpRequest(HttpParams& p);
    void* handle_ = nullptr;  // CURL*
    std::mutex busy_;
};

// --- The text rules of the routine, exposed for tests and fuzzing. ---

// The time-outs that a timeoutSeconds value stands for: resolve and connect together, and the
// longest time without a byte moving while sending or receiving.
struct HttpTimeouts {
    long connectSeconds;
    long idleSeconds;
};
HttpTimeouts httpTimeouts(std::optional<int32_t> timeoutSeconds);

// "GET", "POST", ... by number; a number outside 0..7 gives "GET".
const char* httpMethodName(int32_t method);

// Appends the default header lines missing from `headers` (Accept, Referer, Accept-Language,
// User-Agent, and Content-Type for POST), each as "\r\n" + line, in that order.
std::string completeRequestHeaders(std::string headers, std::string_view url, int32_t method);

// Drops lines without ":" and writes each name with capital initials ("accept-encoding" ->
// "Accept-Encoding"); lines joined by "\r\n", no line break at the end.
std::string normaliseHeaderNames(std::string_view headers);

// The cookies that "Set-Cookie" lines of a response header text set: "a=1; b=2".
std::string collectSetCookies(std::string_view responseHeaders);

// Merges the cookies held (`oldCookies`) with the ones just received (`newCookies`): a received
// value wins, held cookies not received follow, cookies set to "deleted" and repeats go.
std::string mergeCookies(std::string_view oldCookies, std::string_view newCookies);

}  // namespace tarvo
