/*
 * Exercises httpRequest and its text helpers against RawServer, a loopback server that records
 * each request as received and answers through a callback. The tests read the exact request line,
 * header order and body off the wire. They then check what httpRequest writes back into
 * HttpParams: status, responseHeaders, receivedCookies and the rewritten headers and cookies.
 * Further groups cover redirects, timeouts, refused and bad URLs, the response body cap, proxies
 * and CONNECT tunnels, HttpSession reuse and concurrent calls. A failed exchange is expected to
 * return an empty body and set status to 0.
 */
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "raw_server.h"
#include "tinyproxy.h"

namespace tarvo {
namespace {

using testing::httpResponse;
using testing::RawRequest;
using testing::RawServer;
using testing::Tinyproxy;

// Sent last among the defaults unless the caller gives its own User-Agent.
constexpr const char* kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Echoes the request as it came off the wire.
std::optional<std::string> echo(const RawRequest& r) {
    // The head and body come back as the response body, so a test reading httpRequest's return
    // value sees the request as the server received it.
    return httpResponse(200, r.head + r.body);
}

std::string hostLine(const RawServer& s) {
    // The Host line of a direct request: the loopback address with the server's port.
    return "Host: 127.0.0.1:" + std::to_string(s.port());
}

// ---- What goes out on the wire ----

struct WireCase {
    const char* name;
    // Adjusts a default HttpParams whose url is already server.base() + "/p".
    std::function<void(HttpParams&)> setup;
    std::string requestLine;  // "%" stands for the path "/p"
    // Header lines after Host, in order; "REFERER" stands for the default Referer line.
    std::vector<std::string> headers;
    // The exact bytes expected after the head; may contain NUL bytes.
    std::string body;
};

// The lines completion adds when the caller gives none, in their wire order; a POST appends the
// form Content-Type after them.
const std::vector<std::string> kDefaults = {"Accept: */*", "REFERER", "Accept-Language: zh-cn",
                                            kUserAgent};

// Defaults followed by the given lines, for cases that end with Content-Type or Content-Length.
std::vector<std::string> defaultsPlus(std::vector<std::string> extra) {
    std::vector<std::string> all = kDefaults;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

TEST(HttpRequest, RequestGoesOutWithHeadersInOrder) {
    // Method numbers 0 to 7 pick GET, POST, HEAD, PUT, OPTIONS, DELETE, TRACE and CONNECT, and
    // anything else is GET. Content-Length goes out for every method except HEAD and a bodiless
    // GET, always as the transport's own count: a bodiless POST sends 0. postBytes replace
    // postText only when non-empty, so an empty postBytes leaves the text body in place.
    const std::vector<WireCase> cases = {
        {"url only", [](HttpParams&) {}, "GET /p HTTP/1.1", kDefaults, ""},
        {"method 9 is GET", [](HttpParams& p) { p.method = 9; }, "GET /p HTTP/1.1", kDefaults, ""},
        {"method -1 is GET", [](HttpParams& p) { p.method = -1; }, "GET /p HTTP/1.1", kDefaults,
         ""},
        {"POST adds Content-Type after the defaults",
         [](HttpParams& p) {
             p.method = 1;
             p.postText = "a=1&b=2";
         },
         "POST /p HTTP/1.1",
         defaultsPlus({"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}),
         "a=1&b=2"},
        {"POST without a body", [](HttpParams& p) { p.method = 1; }, "POST /p HTTP/1.1",
         defaultsPlus({"Content-Type: application/x-www-form-urlencoded", "Content-Length: 0"}),
         ""},
        {"postBytes win over postText, bytes kept",
         [](HttpParams& p) {
             p.method = 1;
             p.postText = "text";
             p.postBytes = std::string("\0\x01\xff", 3);
         },
         "POST /p HTTP/1.1",
         defaultsPlus({"Content-Type: application/x-www-form-urlencoded", "Content-Length: 3"}),
         std::string("\0\x01\xff", 3)},
        {"empty postBytes leave postText",
         [](HttpParams& p) {
             p.method = 3;
             p.postText = "text";
             p.postBytes = "";
         },
         "PUT /p HTTP/1.1", defaultsPlus({"Content-Length: 4"}), "text"},
        {"HEAD", [](HttpParams& p) { p.method = 2; }, "HEAD /p HTTP/1.1", kDefaults, ""},
        {"OPTIONS", [](HttpParams& p) { p.method = 4; }, "OPTIONS /p HTTP/1.1",
         defaultsPlus({"Content-Length: 0"}), ""},
        {"DELETE", [](HttpParams& p) { p.method = 5; }, "DELETE /p HTTP/1.1",
         defaultsPlus({"Content-Length: 0"}), ""},
        {"TRACE", [](HttpParams& p) { p.method = 6; }, "TRACE /p HTTP/1.1",
         defaultsPlus({"Content-Length: 0"}), ""},
        {"CONNECT", [](HttpParams& p) { p.method = 7; }, "CONNECT /p HTTP/1.1",
         defaultsPlus({"Content-Length: 0"}), ""},
        {"GET with a body", [](HttpParams& p) { p.postText = "q"; }, "GET /p HTTP/1.1",
         defaultsPlus({"Content-Length: 1"}), "q"},
        {"caller's headers first, own Accept kept, names normalised, keep-alive dropped",
         [](HttpParams& p) {
             // Caller lines come first, in their own order. In each name the first letter and each
             // letter after a hyphen are upper-cased and the rest left as given, so ACCEPT stays
             // ACCEPT. Spaces around the value are trimmed. Connection: keep-alive is dropped. The
             // default Accept is left out because ACCEPT already names it.
             p.headers =
                 "ACCEPT: text/html\r\naccept-encoding: gzip\r\nConnection: keep-alive\r\n"
                 "x-my-thing:  v  ";
         },
         "GET /p HTTP/1.1",
         {"ACCEPT: text/html", "Accept-Encoding: gzip", "X-My-Thing: v", "REFERER",
          "Accept-Language: zh-cn", kUserAgent},
         ""},
        {"caller's Referer, User-Agent and Content-Type kept",
         [](HttpParams& p) {
             p.method = 1;
             // Each of these caller headers replaces its default, so Referer, User-Agent and
             // Content-Type appear once, in the caller's place and spelling after normalisation.
             p.headers = "referer: r\r\nuser-agent: u\r\ncontent-type: text/plain";
         },
         "POST /p HTTP/1.1",
         {"Referer: r", "User-Agent: u", "Content-Type: text/plain", "Accept: */*",
          "Accept-Language: zh-cn", "Content-Length: 0"},
         ""},
        {"a single header line keeps Connection: keep-alive",
         [](HttpParams& p) {
             // With completion off and this single line, Connection: keep-alive reaches the wire
             // unchanged.
             p.headers = "Connection: keep-alive";
             p.completeHeaders = false;
         },
         "GET /p HTTP/1.1",
         {"Connection: keep-alive"},
         ""},
        {"no completion, no normalisation: only the caller's lines",
         [](HttpParams& p) {
             // Lines without a colon and empty lines are skipped, and with normalisation off the
             // names keep their case; the value of x-b still gains a space after its colon.
             p.headers = "x-a: 1\r\nno colon here\r\n\r\nx-b:2";
             p.completeHeaders = false;
             p.normaliseHeaderCase = false;
         },
         "GET /p HTTP/1.1",
         {"x-a: 1", "x-b: 2"},
         ""},
        {"no completion, POST: no Content-Type of the transport's own",
         [](HttpParams& p) {
             // Content-Length still goes out with completion off; only the form Content-Type is
             // withheld.
             p.method = 1;
             p.postText = "x";
             p.completeHeaders = false;
         },
         "POST /p HTTP/1.1",
         {"Content-Length: 1"},
         "x"},
        {"cookies go right after Host, \"Cookie:\" removed from the text",
         [](HttpParams& p) { p.cookies = "cookie: a=1; b=2"; }, "GET /p HTTP/1.1",
         [] {
             // The Cookie line sits right after Host, ahead of all defaults, and the caller's
             // lower-case "cookie:" prefix is removed from its text.
             std::vector<std::string> h = {"Cookie: a=1; b=2"};
             h.insert(h.end(), kDefaults.begin(), kDefaults.end());
             return h;
         }(),
         ""},
        {"empty cookies send no Cookie line", [](HttpParams& p) { p.cookies = ""; },
         "GET /p HTTP/1.1", kDefaults, ""},
        {"a line break inside a header value or cookie never starts another header",
         [](HttpParams& p) {
             // Only X-B survives. The header holding a bare LF is dropped whole, and so is the
             // cookie text holding CR LF, so no Cookie line goes out.
             p.headers = "X-A: 1\nEvil: 2\r\nX-B: ok";
             p.cookies = "a=1\r\nEvil: 3";
             p.completeHeaders = false;
         },
         "GET /p HTTP/1.1",
         {"X-B: ok"},
         ""},
        {"the caller's Content-Length is not sent",
         [](HttpParams& p) {
             // The caller's Content-Length of 1 is discarded and the real length 3 sent.
             p.method = 1;
             p.postText = "abc";
             p.headers = "Content-Length: 1";
             p.completeHeaders = false;
         },
         "POST /p HTTP/1.1",
         {"Content-Length: 3"},
         "abc"},
    };
    RawServer server(echo);
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up on the one server, so each case checks only the request it added.
        size_t before = server.requests().size();
        HttpParams params;
        params.url = server.base() + "/p";
        c.setup(params);
        httpRequest(params);
        EXPECT_EQ(params.status, 200);
        std::vector<RawRequest> seen = server.requests();
        ASSERT_EQ(seen.size(), before + 1);
        const RawRequest& req = seen.back();
        EXPECT_EQ(req.requestLine(), c.requestLine);
        std::vector<std::string> expected = {hostLine(server)};
        for (const std::string& h : c.headers)
            expected.push_back(h == "REFERER" ? "Referer: " + params.url : h);
        EXPECT_EQ(req.headerLines(), expected);
        EXPECT_EQ(req.body, c.body);
    }
}

TEST(HttpRequest, UrlBytesThatCannotGoOnTheWireArePercentEncoded) {
    RawServer server(echo);
    HttpParams params;
    // Space, CR, LF and bytes above 0x7F are percent-encoded byte by byte in upper-case hex, so
    // they cannot split the request line; ?, &, = and : stay as given.
    params.url = server.base() + "/userinfo/?user=a b\xe5\xbc\xa0&password=x\r\nEvil: 1";
    httpRequest(params);
    ASSERT_EQ(params.status, 200);
    EXPECT_EQ(server.requests().at(0).requestLine(),
              "GET /userinfo/?user=a%20b%E5%BC%A0&password=x%0D%0AEvil:%201 HTTP/1.1");
}

TEST(HttpRequest, HeadersAndCookiesAreRewrittenForTheCaller) {
    RawServer server(echo);
    HttpParams params;
    params.url = server.base() + "/";
    params.method = 1;
    params.headers = "x-a: 1";
    params.cookies = "Cookie: s=1";
    params.mergeCookies = false;
    httpRequest(params);
    // httpRequest writes back the header text it used. The caller's line is normalised, the
    // completed defaults follow joined by CR LF with no trailing break, and the POST's
    // Content-Type comes last.
    EXPECT_EQ(*params.headers, "X-A: 1\r\nAccept: */*\r\nReferer: " + params.url +
                                   "\r\nAccept-Language: zh-cn\r\n" + kUserAgent +
                                   "\r\nContent-Type: application/x-www-form-urlencoded");
    // Only the "Cookie:" prefix is stripped, so the space after the colon remains; with
    // mergeCookies false the text is not rebuilt.
    EXPECT_EQ(*params.cookies, " s=1");

    // Completion without normalisation leaves the lines as appended, leading break included.
    HttpParams raw;
    raw.url = server.base() + "/";
    // An empty string still counts as given headers: completion appends to it, so the result opens
    // with CR LF, and only normalisation would strip that empty first line.
    raw.headers = "";
    raw.normaliseHeaderCase = false;
    httpRequest(raw);
    EXPECT_EQ(*raw.headers, "\r\nAccept: */*\r\nReferer: " + raw.url +
                                "\r\nAccept-Language: zh-cn\r\n" + kUserAgent);
}

// ---- What comes back ----

TEST(HttpRequest, StatusHeadersBodyAndCookiesOfTheResponse) {
    RawServer server([](const RawRequest& r) -> std::optional<std::string> {
        if (r.target() == "/missing") return httpResponse(404, "nope");
        // Set-Cookie is matched by whole name in any case, so X-Set-Cookie adds nothing, and each
        // cookie contributes only its part before the first ";".
        return httpResponse(200, "hello",
                            "Set-Cookie: a=1; path=/\r\nX-Thing: t\r\nSet-Cookie: b=2\r\n"
                            "set-cookie: c=3;HttpOnly\r\nX-Set-Cookie: no=1\r\n");
    });
    HttpParams params;
    params.url = server.base() + "/";
    EXPECT_EQ(httpRequest(params), "hello");
    EXPECT_EQ(params.status, 200);
    // responseHeaders holds every header line after the status line in the order sent, joined by
    // CR LF without a trailing break.
    EXPECT_EQ(params.responseHeaders,
              "Content-Length: 5\r\nConnection: close\r\nSet-Cookie: a=1; path=/\r\n"
              "X-Thing: t\r\nSet-Cookie: b=2\r\nset-cookie: c=3;HttpOnly\r\nX-Set-Cookie: no=1");
    EXPECT_EQ(params.receivedCookies, "a=1; b=2; c=3");

    HttpParams missing;
    missing.url = server.base() + "/missing";
    // A 404 is still a completed exchange: its body is returned and its status kept, not cleared
    // to 0.
    EXPECT_EQ(httpRequest(missing), "nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.receivedCookies, "");
}

TEST(HttpRequest, ReceivedCookiesAreMergedIntoTheGivenOnes) {
    RawServer server([](const RawRequest&) -> std::optional<std::string> {
        return httpResponse(200, "", "Set-Cookie: b=3\r\nSet-Cookie: c=deleted; expires=x\r\n");
    });
    HttpParams params;
    params.url = server.base() + "/";
    params.cookies = "a=1; b=2";
    httpRequest(params);
    // Received cookies come first, then the given ones they do not override; c=deleted removes c
    // instead of storing it. With merging on, receivedCookies reports the merged text as well.
    EXPECT_EQ(*params.cookies, "b=3; a=1");
    EXPECT_EQ(params.receivedCookies, "b=3; a=1");

    HttpParams noMerge;
    noMerge.url = server.base() + "/";
    noMerge.cookies = "a=1; b=2";
    noMerge.mergeCookies = false;
    httpRequest(noMerge);
    // Without merging the given cookies stay exactly as passed, and receivedCookies lists the
    // Set-Cookie values as received, the deleted one included.
    EXPECT_EQ(*noMerge.cookies, "a=1; b=2");
    EXPECT_EQ(noMerge.receivedCookies, "b=3; c=deleted");

    // Without given cookies there is nothing to merge into.
    HttpParams none;
    none.url = server.base() + "/";
    httpRequest(none);
    // cookies stays unset when none were given, even though the server sent some.
    EXPECT_FALSE(none.cookies.has_value());
    EXPECT_EQ(none.receivedCookies, "b=3; c=deleted");
}

TEST(HttpRequest, RedirectsAreFollowedUnlessNoRedirect) {
    RawServer server([](const RawRequest& r) -> std::optional<std::string> {
        if (r.target() == "/start")
            return httpResponse(302, "moved", "Location: /final\r\nSet-Cookie: hop=1\r\n");
        if (r.target() == "/loop") return httpResponse(302, "", "Location: /loop\r\n");
        if (r.target() == "/file") return httpResponse(302, "", "Location: file:///etc/passwd\r\n");
        return httpResponse(200, "final:" + r.head);
    });
    HttpParams followed;
    followed.url = server.base() + "/start";
    std::string body = httpRequest(followed);
    EXPECT_EQ(followed.status, 200);
    // The body is the head of the request for /final, so the second hop went to the Location
    // target.
    EXPECT_EQ(body.substr(0, 22), "final:GET /final HTTP/");
    // responseHeaders describes only the last response, so the 302's Location is gone.
    EXPECT_EQ(followed.responseHeaders.find("Location"), std::string::npos);
    // The cookie set by the redirect goes with the next hop, as a browser's store does.
    EXPECT_NE(body.find("\r\nCookie: hop=1\r\n"), std::string::npos) << body;

    HttpParams stopped;
    stopped.url = server.base() + "/start";
    stopped.noRedirect = true;
    EXPECT_EQ(httpRequest(stopped), "moved");
    EXPECT_EQ(stopped.status, 302);
    EXPECT_NE(stopped.responseHeaders.find("Location: /final"), std::string::npos);
    // With noRedirect the 302 itself is the result: its body, status, Location and cookie are all
    // reported.
    EXPECT_EQ(stopped.receivedCookies, "hop=1");

    // A redirect to itself and one to a file URL must both fail the whole exchange, with an empty
    // body and status 0.
    for (const char* path : {"/loop", "/file"}) {
        SCOPED_TRACE(path);
        HttpParams bad;
        bad.url = server.base() + path;
        bad.status = 200;  // a failed exchange must not leave a success behind
        EXPECT_EQ(httpRequest(bad), "");
        EXPECT_EQ(bad.status, 0);
    }
}

// ---- Failures ----

// Runs the request on another thread and waits a generous while: a hang fails the test
// instead of blocking the run. This bounds liveness only; it measures nothing.
std::string requestWithin(HttpParams& params, std::chrono::seconds bound) {
    auto result = std::async(std::launch::async, [&] { return httpRequest(params); });
    // wait_for only bounds the wait. A future from std::async blocks in its destructor until the
    // task ends, so returning would hang; aborting ends the run instead.
    if (result.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "httpRequest did not return";
        std::abort();  // the request still references params; nothing sound is left to do
    }
    return result.get();
}

TEST(HttpRequest, AServerThatStallsEndsWithTheTimeOut) {
    // silent accepts and never answers. halfway, with holdOpen set, promises 100 bytes and sends
    // ten, so only the 1 s timeout can end either exchange.
    RawServer silent([](const RawRequest&) -> std::optional<std::string> { return std::nullopt; });
    RawServer halfway(
        [](const RawRequest&) -> std::optional<std::string> {
            return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b";
        },
        /*holdOpen=*/true);
    for (RawServer* server : {&silent, &halfway}) {
        HttpParams params;
        params.url = server->base() + "/ipinfohtml/";
        params.timeoutSeconds = 1;
        params.status = 200;
        params.cookies = "a=1";
        EXPECT_EQ(requestWithin(params, std::chrono::seconds(30)), "");
        EXPECT_EQ(params.status, 0);
        EXPECT_EQ(params.responseHeaders, "");
        // Exactly one request: a timed-out exchange is not retried.
        EXPECT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(*params.cookies, "a=1");  // the merge still runs, with nothing received
    }
}

TEST(HttpRequest, TimeOutSettings) {
    struct Case {
        std::optional<int32_t> given;
        long connect, idle;
    };
    // A given value above zero is used for both the connect and the idle limit, up to INT32_MAX.
    // None, zero and any other negative value give 15 s for both. Only -1 selects the transport's
    // own limits.
    const Case cases[] = {
        {std::nullopt, 15, 15},
        {0, 15, 15},
        {-5, 15, 15},
        {INT32_MIN, 15, 15},
        {2, 2, 2},
        {1, 1, 1},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {-1, 60, 30},  // the transport's own: 60 s to connect, 30 s without a byte moving
    };
    for (const Case& c : cases) {
        HttpTimeouts t = httpTimeouts(c.given);
        // value_or(12345) only labels the unset case in failure output.
        EXPECT_EQ(t.connectSeconds, c.connect) << c.given.value_or(12345);
        EXPECT_EQ(t.idleSeconds, c.idle) << c.given.value_or(12345);
    }
}

TEST(HttpRequest, ConnectionRefusedAndBadUrlsFail) {
    // The port of a server destroyed at the end of the block, so connecting to it is refused.
    int closedPort;
    {
        RawServer gone(echo);
        closedPort = gone.port();
    }
    // A refused connection, an empty and an unparsable URL, and ftp and file URLs; each must clear
    // the pre-set status and the stale responseHeaders.
    for (std::string url : {"http://127.0.0.1:" + std::to_string(closedPort) + "/", std::string(""),
                            std::string("not a url"), std::string("ftp://127.0.0.1/"),
                            std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(url);
        HttpParams params;
        params.url = url;
        params.status = 200;
        params.responseHeaders = "stale";
        EXPECT_EQ(requestWithin(params, std::chrono::seconds(30)), "");
        EXPECT_EQ(params.status, 0);
        EXPECT_EQ(params.responseHeaders, "");
    }
}

TEST(HttpRequest, BodiesOverTheCapFailTheExchange) {
    // One byte over kMaxResponseBody.
    const std::string big(kMaxResponseBody + 1, 'x');
    RawServer server([&](const RawRequest& r) -> std::optional<std::string> {
        // Only a head with the oversized Content-Length is sent, so the exchange must fail on the
        // declared length alone.
        if (r.target() == "/declared")  // says so up front
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                   "\r\nConnection: close\r\n\r\n";
        if (r.target() == "/streamed")  // no length: the body ends when the connection does
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big;
        // Any other path gets exactly kMaxResponseBody bytes with no length, ended by the
        // connection closing.
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big.substr(1);
    });
    for (const char* path : {"/declared", "/streamed"}) {
        SCOPED_TRACE(path);
        HttpParams params;
        params.url = server.base() + path;
        EXPECT_EQ(requestWithin(params, std::chrono::seconds(60)), "");
        EXPECT_EQ(params.status, 0);
    }
    HttpParams atCap;
    atCap.url = server.base() + "/at-cap";
    // The cap is inclusive: a body of exactly kMaxResponseBody bytes comes back whole with status
    // 200.
    EXPECT_EQ(requestWithin(atCap, std::chrono::seconds(60)).size(), kMaxResponseBody);
    EXPECT_EQ(atCap.status, 200);
}

// ---- Proxy ----

TEST(HttpRequest, ProxyCredentialsGoOutAsBasicHeaderAfterHost) {
    // The loopback server stands in as the proxy, so the exact request to the proxy is seen.
    RawServer proxy(echo);
    struct Case {
        const char* name;
        std::string user, password;
        std::optional<int32_t> flag;
        std::vector<std::string> expected;  // between Host and the defaults
    };
    // Basic credentials go out only when a user is given and proxyCredentialFlag is unset or
    // nonzero; flag 0 and an empty user send none. The encoded values are compared as fixed
    // strings, and the user's bytes are encoded as given.
    const std::vector<Case> cases = {
        {"user and password",
         "tarvo",
         "s3cret",
         std::nullopt,
         {"Proxy-Authorization: Basic dGFydm86czNjcmV0"}},
        {"colon in the password, bytes as given",
         "u\xe5\xbc\xa0",
         "a:b",
         1,
         {"Proxy-Authorization: Basic deW8oDphOmI="}},
        {"empty password", "user", "", 1, {"Proxy-Authorization: Basic dXNlcjo="}},
        {"flag 0: server credentials, nothing up front", "tarvo", "s3cret", 0, {}},
        {"no user: no credentials", "", "s3cret", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = proxy.requests().size();
        HttpParams params;
        // The host is never resolved by the test: the request goes to the proxy, whose request
        // line carries the absolute URL.
        params.url = "http://node-list.example:8080/serverlistpc_qbvn/";
        params.proxy = "127.0.0.1:" + std::to_string(proxy.port());
        params.proxyUser = c.user;
        params.proxyPassword = c.password;
        params.proxyCredentialFlag = c.flag;
        params.cookies = "k=v";
        httpRequest(params);
        EXPECT_EQ(params.status, 200);
        ASSERT_EQ(proxy.requests().size(), before + 1);
        const RawRequest req = proxy.requests().back();
        EXPECT_EQ(req.requestLine(), "GET " + params.url + " HTTP/1.1");
        // Host names the target, not the proxy; Proxy-Authorization follows directly, then the
        // Cookie and the defaults.
        std::vector<std::string> expected = {"Host: node-list.example:8080"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.push_back("Cookie: k=v");
        expected.push_back("Accept: */*");
        expected.push_back("Referer: " + params.url);
        expected.push_back("Accept-Language: zh-cn");
        expected.push_back(kUserAgent);
        EXPECT_EQ(req.headerLines(), expected);
    }
}

TEST(HttpRequest, RealProxyWithBasicAuth) {
    // Skips rather than fails when the proxy binary cannot be executed.
    if (::access(Tinyproxy::kBinary, X_OK) != 0)
        GTEST_SKIP()
            << "tinyproxy is not installed (apt-get install tinyproxy); proxy path untested";
    RawServer server(echo);
    // Started with a user and password, so requests without matching credentials are refused
    // before they reach the server.
    Tinyproxy proxy("tarvo", "s3cret-pw");
    ASSERT_TRUE(proxy.running()) << proxy.log();

    // Each call builds fresh params; nullopt leaves proxyUser and proxyPassword unset.
    auto viaProxy = [&](std::optional<std::string> user, std::optional<std::string> password) {
        HttpParams params;
        params.url = server.base() + "/serverlistpc_qbvn/";
        params.proxy = proxy.address();
        params.proxyUser = std::move(user);
        params.proxyPassword = std::move(password);
        params.timeoutSeconds = 10;
        std::string body = requestWithin(params, std::chrono::seconds(60));
        return std::make_pair(params.status, body);
    };

    auto [status, body] = viaProxy("tarvo", "s3cret-pw");
    EXPECT_EQ(status, 200) << proxy.log();
    EXPECT_EQ(body.rfind("GET /serverlistpc_qbvn/ HTTP/1.1\r\n", 0), 0u) << body;
    // The proxy consumed the credentials: they never reach the server.
    EXPECT_EQ(body.find("Proxy-Authorization"), std::string::npos) << body;
    EXPECT_NE(body.find("Referer: " + server.base() + "/serverlistpc_qbvn/"), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);

    // Refused: no credentials is 407; wrong ones this proxy answers with 401. Neither is 200
    // and neither reaches the server.
    EXPECT_EQ(viaProxy(std::nullopt, std::nullopt).first, 407);
    int wrong = viaProxy("tarvo", "wrong").first;
    EXPECT_TRUE(wrong == 407 || wrong == 401) << wrong;
    // Still one request: neither refused call reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpRequest, ATunnelRequestCarriesOnlyHostAndProxyCredentials) {
    // Cookies and the caller's headers are for the server: they go inside the tunnel only.
    RawServer proxy([](const RawRequest&) -> std::optional<std::string> {
        // The proxy refuses the tunnel, so the exchange stops at CONNECT and reports the 407 with
        // an empty body.
        return httpResponse(407, "", "Proxy-Authenticate: Basic realm=\"t\"\r\n");
    });
    HttpParams params;
    params.url = "https://secure.example/path";
    params.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    params.proxyUser = "tarvo";
    params.proxyPassword = "s3cret";
    params.cookies = "k=v";
    params.headers = "X-Secret: 1";
    params.status = 200;
    EXPECT_EQ(httpRequest(params), "");
    EXPECT_EQ(params.status, 407);
    ASSERT_EQ(proxy.requests().size(), 1u);
    const RawRequest req = proxy.requests()[0];
    // An https URL through a proxy opens with CONNECT to the host on port 443, and that request
    // carries only Host and the proxy credentials.
    EXPECT_EQ(req.requestLine(), "CONNECT secure.example:443 HTTP/1.1");
    std::vector<std::string> expected = {"Host: secure.example:443",
                                         "Proxy-Authorization: Basic dGFydm86czNjcmV0"};
    EXPECT_EQ(req.headerLines(), expected);
}

// ---- Reuse and threads ----

TEST(HttpRequest, ASessionKeepsItsCookieStoreAndNothingElseBetweenCalls) {
    RawServer server([](const RawRequest& r) -> std::optional<std::string> {
        // /login sets sid; every other path echoes the request, so the test can see which headers
        // it carried.
        if (r.target() == "/login") return httpResponse(200, "", "Set-Cookie: sid=42; path=/\r\n");
        return httpResponse(200, r.head + r.body);
    });
    HttpSession session;
    // One session serves both calls below; valid() must hold before it is used.
    ASSERT_TRUE(session.valid());
    HttpParams login;
    login.url = server.base() + "/login";
    login.reuseRequest = &session;
    login.method = 1;
    login.postText = "user=a";
    login.cookies = "given=1";
    login.headers = "X-Once: 1";
    login.noRedirect = true;
    httpRequest(login);
    EXPECT_EQ(login.status, 200);
    // The received cookie is merged ahead of the given one.
    EXPECT_EQ(login.receivedCookies, "sid=42; given=1");

    // The next call is a plain GET: only the stored cookie is left of the first call.
    HttpParams next;
    next.url = server.base() + "/list";
    next.reuseRequest = &session;
    std::string seen = httpRequest(next);
    // Only the stored Cookie remains: no X-Once, no given cookie, no POST body or Content-Type
    // from the earlier call.
    EXPECT_EQ(seen, "GET /list HTTP/1.1\r\n" + hostLine(server) + "\r\nCookie: sid=42\r\n" +
                        "Accept: */*\r\nReferer: " + next.url + "\r\nAccept-Language: zh-cn\r\n" +
                        kUserAgent + "\r\n");

    // A fresh request object starts with an empty store.
    HttpParams fresh;
    fresh.url = server.base() + "/list";
    // A call without reuseRequest starts with an empty store, so sid=42 does not reach it.
    EXPECT_EQ(httpRequest(fresh).find("Cookie:"), std::string::npos);
}

TEST(HttpRequest, CallsOnSeveralThreadsAtOnce) {
    RawServer server(echo);
    HttpSession shared;
    std::vector<std::future<std::pair<int32_t, std::string>>> calls;
    for (int i = 0; i < 6; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            HttpParams params;
            params.url = server.base() + "/" + std::to_string(i);
            // Odd-numbered calls share one HttpSession and even ones use their own, so shared and
            // fresh requests run side by side.
            if (i % 2) params.reuseRequest = &shared;
            std::string body = httpRequest(params);
            return std::make_pair(params.status, body);
        }));
    }
    for (int i = 0; i < 6; ++i) {
        auto [status, body] = calls[i].get();
        EXPECT_EQ(status, 200);
        // Each body must begin with its own path's request line, so responses were not swapped
        // between threads.
        EXPECT_EQ(body.rfind("GET /" + std::to_string(i) + " HTTP/1.1", 0), 0u);
    }
}

// ---- The text rules ----

TEST(HttpText, MergeCookies) {
    struct Case {
        const char* old;
        const char* received;
        const char* merged;
    };
    // Received items come first, then old items whose names are not among them. Names are compared
    // trimmed but case-sensitive. An item ending in "=deleted" is dropped. A repeated name keeps
    // its first value. Items without "=" are names on their own, and items are trimmed and
    // rejoined with "; ".
    const Case cases[] = {
        {"a=1; b=2", "b=3; c=deleted", "b=3; a=1"},
        {"", "", ""},
        {"a=1", "", "a=1"},
        {"", "a=1", "a=1"},
        {"  a=1;  ", "b=2;", "b=2; a=1"},
        {"a=1; a=1", "", "a=1"},             // repeats go, first kept
        {"a=1; a=2", "", "a=1"},             // a second old value of a name already held
        {"a=1", "a=deleted", ""},            // the server deleted it
        {"a=deleted", "", ""},               // never kept
        {"a = 1; b=2", "a=9", "a=9; b=2"},   // names compared trimmed
        {"A=1", "a=2", "a=2; A=1"},          // names compared exactly
        {"flag; x=1", "flag", "flag; x=1"},  // an item without "=" is its own name
        {"x=a=b", "", "x=a=b"},              // only the first "=" separates
        {"a=1;b=2", "", "a=1; b=2"},         // no space after ";"
        {"; ; ;", "; ", ""},                 // empty items never become cookies
        {"a=1", "b=2; b=2", "b=2; a=1"},
        {"x=notdeleted", "", "x=notdeleted"},  // the last eight characters decide
        {"x=deleted2", "", "x=deleted2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old) + " | " + c.received);
        EXPECT_EQ(mergeCookies(c.old, c.received), c.merged);
    }
}

TEST(HttpText, MergeCookiesOfAFloodingServer) {
    // As many cookies as a response's header text can carry; each kept once, in order.
    std::string headers, expected;
    // 60000 distinct cookies; both the collected and the merged text must keep each one once, in
    // arrival order.
    for (int i = 0; i < 60000; ++i) {
        headers += "Set-Cookie: c" + std::to_string(i) + "=1\r\n";
        expected += (i ? "; c" : "c") + std::to_string(i) + "=1";
    }
    std::string received = collectSetCookies(headers);
    EXPECT_EQ(received, expected);
    // The received list is passed twice and c7 also appears in the old text. Received c7=1 wins,
    // the repeats collapse, and only old=1 is appended at the end.
    EXPECT_EQ(mergeCookies("old=1; c7=0", received + "; " + received), expected + "; old=1");
}

TEST(HttpText, CollectSetCookies) {
    struct Case {
        const char* headers;
        const char* cookies;
    };
    // Only header lines named exactly Set-Cookie, in any case and followed by a colon, count. Each
    // gives its text up to the first ";", trimmed, and empty values are skipped. "=deleted" is
    // kept here, since only merging drops it. A line holding a bare LF yields nothing.
    const Case cases[] = {
        {"Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2", "a=1; b=2"},
        {"", ""},
        {"Content-Type: text/html", ""},
        {"Set-Cookie:   spaced=1   ", "spaced=1"},
        {"SET-COOKIE: up=1", "up=1"},
        {"Set-Cookie:x=1;", "x=1"},
        {"Set-Cookie: ; path=/\r\nSet-Cookie: y=2", "y=2"},
        {"Set-Cookie2: z=1\r\nX-Set-Cookie: z=2\r\nSet-Cookie a=1", ""},
        {"Set-Cookie: a=deleted; expires=Thu, 01 Jan 1970", "a=deleted"},
        {"Set-Cookie: v=a:b", "v=a:b"},
        {"Set-Cookie: a=1\nSet-Cookie: b=2", ""},  // a line break inside is never a cookie
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(collectSetCookies(c.headers), c.cookies);
    }
}

TEST(HttpText, HeaderCompletionAndNormalisation) {
    const std::string ua = kUserAgent;
    struct Case {
        std::string headers;
        int32_t method;
        std::string completed;
        std::string normalised;  // of the completed text
    };
    // Completion appends each missing default after the caller's text, each preceded by CR LF,
    // even when the text is empty. A name is matched whole and without regard to case, so
    // accept-language satisfies Accept-Language, but neither it nor X-Accept satisfies Accept.
    // Method 1 alone adds the form Content-Type.
    const std::vector<Case> cases = {
        {"", 0, "\r\nAccept: */*\r\nReferer: U\r\nAccept-Language: zh-cn\r\n" + ua,
         "Accept: */*\r\nReferer: U\r\nAccept-Language: zh-cn\r\n" + ua},
        {"", 1,
         "\r\nAccept: */*\r\nReferer: U\r\nAccept-Language: zh-cn\r\n" + ua +
             "\r\nContent-Type: application/x-www-form-urlencoded",
         "Accept: */*\r\nReferer: U\r\nAccept-Language: zh-cn\r\n" + ua +
             "\r\nContent-Type: application/x-www-form-urlencoded"},
        {"accept:x\r\nREFERER: r\r\naccept-language:en\r\nuser-agent:me\r\ncontent-type: t", 1,
         "accept:x\r\nREFERER: r\r\naccept-language:en\r\nuser-agent:me\r\ncontent-type: t",
         "Accept:x\r\nREFERER: r\r\nAccept-Language:en\r\nUser-Agent:me\r\nContent-Type: t"},
        // An Accept-Language line is not an Accept line; a header whose name only ends in
        // "accept" is not one either.
        {"Accept-Language: en\r\nX-Accept: y", 0,
         "Accept-Language: en\r\nX-Accept: y\r\nAccept: */*\r\nReferer: U\r\n" + ua,
         "Accept-Language: en\r\nX-Accept: y\r\nAccept: */*\r\nReferer: U\r\n" + ua},
        {"x--y: 1\r\n-a: 2\r\nb-: 3\r\nv: a-b:c", 2,
         "x--y: 1\r\n-a: 2\r\nb-: 3\r\nv: a-b:c\r\nAccept: */*\r\nReferer: U\r\n"
         "Accept-Language: zh-cn\r\n" +
             ua,
         "X--Y: 1\r\n-A: 2\r\nB-: 3\r\nV: a-b:c\r\nAccept: */*\r\nReferer: U\r\n"
         "Accept-Language: zh-cn\r\n" +
             ua},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        std::string completed = completeRequestHeaders(c.headers, "U", c.method);
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(normaliseHeaderNames(completed), c.normalised);
    }
    // Normalisation drops empty lines and lines without a colon, and upper-cases only ASCII
    // letters, so the byte 0xE4 passes unchanged; a name with an empty value is kept.
    EXPECT_EQ(normaliseHeaderNames("no colon\r\n\r\n\xe4:1\r\nk:"), "\xe4:1\r\nK:");
    EXPECT_EQ(normaliseHeaderNames(""), "");
}

TEST(HttpText, MethodNames) {
    const char* names[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
    // Indices 0 to 7 map to the names in this order; every other value, including both extremes of
    // int32_t, falls back to GET.
    for (int32_t i = 0; i < 8; ++i) EXPECT_STREQ(httpMethodName(i), names[i]);
    for (int32_t i : {-1, 8, 9, INT32_MIN, INT32_MAX}) EXPECT_STREQ(httpMethodName(i), "GET");
}

}  // namespace
}  // namespace tarvo
