#include "net/http_request.h"
#include "support/ascii.h"

#include <curl/curl.h>

#include <chrono>
#include <unordered_set>
#include <vector>

namespace tarvo {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The transport's own time-outs, used when the caller asks to leave them alone (-1).
constexpr long kOwnConnectSeconds = 60;
constexpr long kOwnIdleSeconds = 30;
constexpr long kDefaultSeconds = 15;
constexpr long kMaxRedirects = 10;
// Header text of one response; a server that sends more is treated as hostile.
constexpr size_t kMaxResponseHeaders = 1024 * 1024;

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool iequals(std::string_view a, std::string_view b) {
    return ascii::equalsIgnoringCase(a, b);
}

size_t ifind(std::string_view text, std::string_view what, size_t from = 0) {
    if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (iequals(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
}

template <typename Parts>
std::string join(const Parts& parts, std::string_view sep) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) out += sep;
        out += part;
        first = false;
    }
    return out;
}

// A line break or NUL inside a header would let a caller's text start another header or
// request on the wire; such values are never sent.
bool safeHeaderText(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool validHeaderName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':') return false;
    }
    return true;
}

// The name of a header line: the text before the first ":", trimmed (the line when it has none).
std::string_view headerName(std::string_view line) {
    size_t colon = line.find(':');
    return trim(colon == std::string_view::npos ? line : line.substr(0, colon));
}

bool hasHeader(std::string_view headers, std::string_view name) {
    for (std::string_view line : split(headers, kCrLf))
        if (line.find(':') != std::string_view::npos && iequals(headerName(line), name))
            return true;
    return false;
}

// Spaces, control bytes and bytes above 0x7f are not valid in a URL on the wire; they go out
// percent-encoded as a browser sends them, so such a URL neither fails nor injects text.
std::string escapeUrlBytes(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

struct CurlList {
    curl_slist* head = nullptr;
    ~CurlList() { curl_slist_free_all(head); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(head, line.c_str());
        if (!next) return false;
        head = next;
        return true;
    }
};

// What one exchange collects while the transfer runs.
struct Exchange {
    CURL* curl = nullptr;
    std::string body;
    std::vector<std::string> headerLines;  // of the latest response only
    size_t headerBytes = 0;
    bool overLimit = false;
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastUp = -1;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t len = size * count;
    ex->lastActivity = std::chrono::steady_clock::now();
    if (len > kMaxResponseBody - ex->body.size()) {
        ex->overLimit = true;
        return 0;  // fails the transfer
    }
    ex->body.append(data, len);
    return len;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t len = size * count;
    ex->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Every response (a redirect, an interim 1xx, a proxy's tunnel answer) starts with its
    // status line; only the headers of the last one are kept.
    if (line.substr(0, 5) == "HTTP/") {
        ex->headerLines.clear();
        ex->headerBytes = 0;
        return len;
    }
    if (line.empty()) return len;
    ex->headerBytes += line.size() + 2;
    if (ex->headerBytes > kMaxResponseHeaders) {
        ex->overLimit = true;
        return 0;
    }
    ex->headerLines.emplace_back(line);
    return len;
}

// Bounds the send and receive phases: the transfer fails when nothing has moved in either
// direction for the idle limit, however long the whole exchange takes.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t upNow) {
    auto* ex = static_cast<Exchange*>(user);
    auto now = std::chrono::steady_clock::now();
    // Until the connection (tunnel and TLS included) is up, the connect time-out applies.
    curl_off_t connected = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_PRETRANSFER_TIME_T, &connected);
    if (connected == 0 || upNow != ex->lastUp) {
        ex->lastUp = upNow;
        ex->lastActivity = now;
    }
    return now - ex->lastActivity > ex->idleLimit ? 1 : 0;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpTimeouts httpTimeouts(std::optional<int32_t> timeoutSeconds) {
    const int32_t given = timeoutSeconds.value_or(0);
    if (given == -1) return {kOwnConnectSeconds, kOwnIdleSeconds};
    const long seconds = given < 1 ? kDefaultSeconds : given;
    return {seconds, seconds};
}

const char* httpMethodName(int32_t method) {
    static constexpr const char* kNames[] = {"GET",     "POST",   "HEAD",  "PUT",
                                             "OPTIONS", "DELETE", "TRACE", "CONNECT"};
    return (method >= 0 && method <= 7) ? kNames[method] : kNames[0];
}

std::string completeRequestHeaders(std::string headers, std::string_view url, int32_t method) {
    if (!hasHeader(headers, "Accept")) headers += "\r\nAccept: */*";
    if (!hasHeader(headers, "Referer")) (headers += "\r\nReferer: ") += url;
    if (!hasHeader(headers, "Accept-Language")) headers += "\r\nAccept-Language: zh-cn";
    if (!hasHeader(headers, "User-Agent"))
        headers += "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
    if (method == 1 && !hasHeader(headers, "Content-Type"))
        headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    return headers;
}

std::string normaliseHeaderNames(std::string_view headers) {
    std::vector<std::string> kept;
    for (std::string_view line : split(headers, kCrLf)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string out(line);
        bool initial = true;
        for (size_t i = 0; i < colon; ++i) {
            if (initial) out[i] = asciiUpper(out[i]);
            initial = out[i] == '-';
        }
        kept.push_back(std::move(out));
    }
    return join(kept, kCrLf);
}

std::string collectSetCookies(std::string_view responseHeaders) {
    std::vector<std::string_view> cookies;
    for (std::string_view line : split(responseHeaders, kCrLf)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !iequals(trim(line.substr(0, colon)), "Set-Cookie"))
            continue;
        std::string_view value = line.substr(colon + 1);
        value = trim(value.substr(0, value.find(';')));
        if (!value.empty() && safeHeaderText(value)) cookies.push_back(value);
    }
    return join(cookies, "; ");
}

std::string mergeCookies(std::string_view oldCookies, std::string_view newCookies) {
    auto items = [](std::string_view text) {
        std::vector<std::string_view> out;
        for (std::string_view item : split(trim(text), ";")) {
            // Splitting at ";" and trimming each item equals splitting at "; " for well-formed
            // text, and also takes "a=1;b=2" and stray spaces without making empty cookies.
            item = trim(item);
            if (!item.empty()) out.push_back(item);
        }
        return out;
    };
    auto nameOf = [](std::string_view item) { return trim(item.substr(0, item.find('='))); };

    // Hash sets keep this linear: a hostile server may set very many cookies.
    std::vector<std::string_view> merged = items(newCookies);
    std::unordered_set<std::string_view> names;
    for (std::string_view item : merged) names.insert(nameOf(item));
    for (std::string_view old : items(oldCookies)) {
        if (names.insert(nameOf(old)).second) merged.push_back(old);
    }
    std::vector<std::string_view> out;
    std::unordered_set<std::string_view> seen;
    for (std::string_view item : merged) {
        constexpr std::string_view kDeleted = "=deleted";
        if (item.size() >= kDeleted.size() &&
            item.substr(item.size() - kDeleted.size()) == kDeleted)
            continue;
        if (seen.insert(item).second) out.push_back(item);
    }
    return join(out, "; ");
}

HttpSession::HttpSession() {
    initCurlOnce();
    handle_ = curl_easy_init();
    if (handle_) curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_COOKIEFILE, "");
}

HttpSession::~HttpSession() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::string httpRequest(HttpParams& p) {
    // Defaults of what was not given.
    int32_t method = p.method.value_or(0);
    if (method < 0 || method > 7) method = 0;
    const bool merge = p.mergeCookies.value_or(true);
    const bool complete = p.completeHeaders.value_or(true);
    const bool normalise = p.normaliseHeaderCase.value_or(true);
    const bool noRedirect = p.noRedirect.value_or(false);
    const std::string proxy = p.proxy.value_or("");
    const std::string proxyUser = p.proxyUser.value_or("");
    const std::string proxyPassword = p.proxyPassword.value_or("");
    const int32_t credentialFlag = p.proxyCredentialFlag.value_or(1);

    // The request object: the caller's session or a fresh handle. Without one nothing changes.
    // Every option is set on every call, so nothing of an earlier call through a session
    // carries over except its connections and its cookie store.
    initCurlOnce();
    std::unique_lock<std::mutex> sessionLock;
    CURL* curl = nullptr;
    bool ownHandle = false;
    if (p.reuseRequest) {
        if (!p.reuseRequest->valid()) return {};
        sessionLock = std::unique_lock<std::mutex>(p.reuseRequest->busy_);
        curl = static_cast<CURL*>(p.reuseRequest->handle_);
    } else {
        curl = curl_easy_init();
        if (!curl) return {};
        ownHandle = true;
    }
    struct HandleGuard {
        CURL* curl;
        bool own;
        ~HandleGuard() {
            if (own) {
                curl_easy_cleanup(curl);
                return;
            }
            // A session outlives this call: it must not keep pointers to this call's data.
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_PROXYHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
        }
    } guard{curl, ownHandle};

    Exchange ex;
    ex.curl = curl;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A cookie store per request object: cookies set on a redirect go with the next hop. A
    // session's store is switched on once, when it is made, and lasts as long as the session.
    if (ownHandle) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBody));

    // Time-outs: resolve and connect share one bound; send and receive are bounded by the
    // longest time without any byte moving.
    const HttpTimeouts timeouts = httpTimeouts(p.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
    ex.idleLimit = std::chrono::seconds(timeouts.idleSeconds);
    ex.lastActivity = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // Proxy: only the one named; the environment's proxy settings are never used.
    CurlList proxyHeaders;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // The request's own headers (cookies included) never go into a tunnel's CONNECT.
    curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    proxyHeaders.add("Proxy-Connection:");
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders.head);

    const std::string url = escapeUrlBytes(p.url);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());

    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, noRedirect ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Server certificates are accepted whatever their errors.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);

    // Header completion and name normalisation; the caller's text is rewritten.
    std::string headers = p.headers.value_or("");
    if (complete) headers = completeRequestHeaders(std::move(headers), p.url, method);
    if (normalise) headers = normaliseHeaderNames(headers);
    if (p.headers) *p.headers = headers;

    // Proxy credentials. The transport writes "Proxy-Authorization: Basic base64(user:password)"
    // right after Host, on the request and on a tunnel's CONNECT, and nowhere else.
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    if (!proxy.empty() && !proxyUser.empty()) {
        if (credentialFlag == 1) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        } else if (credentialFlag == 0) {
            // Server credentials answer the server's challenge; nothing is sent up front.
            curl_easy_setopt(curl, CURLOPT_USERNAME, proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, proxyPassword.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        }
    }

    // Cookies, written right after the transport's own headers.
    std::string cookieHeader;
    curl_easy_setopt(curl, CURLOPT_COOKIE, nullptr);
    if (p.cookies) {
        std::string& cookies = *p.cookies;
        if (!cookies.empty() && ifind(cookies, "Cookie:") != std::string::npos) {
            for (size_t at = 0; (at = ifind(cookies, "Cookie:", at)) != std::string::npos;)
                cookies.erase(at, 7);
        }
        cookieHeader = trim(cookies);
        if (!cookieHeader.empty() && safeHeaderText(cookieHeader))
            curl_easy_setopt(curl, CURLOPT_COOKIE, cookieHeader.c_str());
    }

    // Extra headers in their order. Lines that could not be sent as one header are left out.
    CurlList requestHeaders;
    const bool oneLine = headers.find(kCrLf) == std::string::npos;
    bool haveAccept = false, haveContentType = false;
    for (std::string_view line : split(headers, kCrLf)) {
        if (line.empty()) continue;
        size_t colon = line.find(':');
        std::string_view name = colon == std::string_view::npos ? "" : trim(line.substr(0, colon));
        std::string_view value =
            colon == std::string_view::npos ? "" : trim(line.substr(colon + 1));
        if (!oneLine && name == "Connection" && value == "keep-alive") continue;
        if (!validHeaderName(name) || value.empty() || !safeHeaderText(value)) continue;
        // The body's length is the transport's to state; a second, different one would let
        // the server or a proxy read the body as another request.
        if (iequals(name, "Content-Length")) continue;
        haveAccept = haveAccept || iequals(name, "Accept");
        haveContentType = haveContentType || iequals(name, "Content-Type");
        std::string out(name);
        (out += ": ") += value;
        requestHeaders.add(out);
    }
    // The transport adds none of its own defaults: only Host, the body's length and what the
    // caller asked for go out.
    if (!haveAccept) requestHeaders.add("Accept:");
    if (!haveContentType) requestHeaders.add("Content-Type:");
    requestHeaders.add("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestHeaders.head);

    // Method and body.
    const std::string& body =
        (p.postBytes && !p.postBytes->empty()) ? *p.postBytes : (p.postText ? *p.postText : "");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method == 2) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != 0 || !body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        if (method != 1) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, httpMethodName(method));
    }

    const CURLcode rc = curl_easy_perform(curl);

    // Results. A failed exchange (no connection, time-out, over the limits) gives no body, no
    // headers and status 0.
    std::string result;
    if (rc == CURLE_OK && !ex.overLimit) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        p.status = static_cast<int32_t>(code);
        p.responseHeaders = join(ex.headerLines, kCrLf);
        result = std::move(ex.body);
    } else {
        long tunnelCode = 0;
        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnelCode);
        if (!ex.overLimit && tunnelCode >= 300) {
            // The proxy refused the tunnel (407 without credentials, ...): its answer is the
            // response the caller gets, with an empty body.
            p.status = static_cast<int32_t>(tunnelCode);
            p.responseHeaders = join(ex.headerLines, kCrLf);
        } else {
            p.status = 0;
            p.responseHeaders.clear();
        }
    }

    p.receivedCookies = collectSetCookies(p.responseHeaders);
    if (merge && p.cookies) {
        std::string merged = mergeCookies(*p.cookies, p.receivedCookies);
        *p.cookies = merged;
        p.receivedCookies = std::move(merged);
    }
    return result;
}

}  // namespace tarvo
