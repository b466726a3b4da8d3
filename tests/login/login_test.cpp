/*
 * Drives runLogin against a CannedServer that returns a chosen status and body. It checks the
 * request path built from user and password, the UI writes that reach a RecordingLoginView, and
 * what ends up in AppState::account. Writes are posted to a QueueDispatcher and only land in the
 * view when the test pumps it, and only while the Liveness that issued the token still exists. One
 * test holds the server's reply to show that a second attempt during a running one is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../nodes/canned_server.h"
#include "app/app_state.h"
#include "app/login.h"
#include "app/queue_dispatcher.h"
#include "login_fixtures.h"
#include "support/text_codec.h"

using namespace tarvo;
using namespace tarvo::testing;

namespace {

struct Attempt {
    std::vector<std::string> writes;
    bool ran = false;
};

// Runs one login end to end: runLogin returns after its exchange, ui.pump() then applies the
// queued writes, so writes holds them in posting order.
Attempt login(AppState& state, const std::string& base, const std::string& user,
              const std::string& password) {
    QueueDispatcher ui;
    RecordingLoginView view;
    Liveness alive;
    Attempt a;
    // The bool tells whether the attempt ran at all, not whether it succeeded; a refused reply
    // still gives true.
    a.ran = runLogin(state, LoginTarget{&ui, &view, alive.token()}, base, user, password);
    ui.pump();
    a.writes = view.writes;
    return a;
}

}  // namespace

TEST(LoginUrl, NamesAndPasswordsArePercentEncodedGbkInOnePass) {
    struct Case {
        std::string user, password, path;
    };
    // Each case pins the whole path. %, &, space, #, +, =, ? and / are percent-encoded, while - _
    // . ~ pass through. Non-ASCII names are converted to GBK first. Every byte is encoded once, so
    // "%" becomes "%25" and never "%2525".
    const std::vector<Case> cases = {
        {"demo", "demo123", "/userinfo/?type=quibo&user=demo&password=demo123"},
        {"userP%", "pw", "/userinfo/?type=quibo&user=userP%25&password=pw"},
        {"U%", "P%", "/userinfo/?type=quibo&user=U%25&password=P%25"},
        {"special", "a&b #c%d+e f",
         "/userinfo/?type=quibo&user=special&password=a%26b%20%23c%25d%2Be%20f"},
        {"张三", "密码", "/userinfo/?type=quibo&user=%D5%C5%C8%FD&password=%C3%DC%C2%EB"},
        {"", "", "/userinfo/?type=quibo&user=&password="},
        {"a-b_c.d~e", "x=y?z/", "/userinfo/?type=quibo&user=a-b_c.d~e&password=x%3Dy%3Fz%2F"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildLoginPath(c.user, c.password), c.path) << c.user;
}

TEST(Login, RepliesThatAreNoSuccessShowTheirMessage) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string message;
    };
    // Any body that does not parse as a JSON object gives the generic data-error message. A parsed
    // object whose code is not 100 shows msg serialised as JSON after the prefix, so a string
    // keeps its quotes and a missing msg leaves only the prefix. The HTTP status is not consulted:
    // a 500 body is read like a 200, and its code 99.9 does not count as 100.
    const std::vector<Case> cases = {
        {"empty body", 200, "", "数据错误"},
        {"not JSON", 200, "<html>502 Bad Gateway</html>", "数据错误"},
        {"JSON null", 200, "null", "数据错误"},
        {"truncated", 200, "{\"code\":100,\"data\":{\"expi", "数据错误"},
        {"deep nesting", 200, std::string(100000, '[') + std::string(100000, ']'), "数据错误"},
        {"code missing, msg a string", 200, "{\"msg\":\"账号或密码错误\"}",
         "登录错误:\"账号或密码错误\""},
        {"msg a number", 200, "{\"code\":101,\"msg\":5}", "登录错误:5"},
        {"msg an object", 200, "{\"code\":101,\"msg\":{\"a\":[1,\"b\"]}}",
         "登录错误:{\"a\":[1,\"b\"]}"},
        {"msg missing", 200, "{\"code\":101}", "登录错误:"},
        {"code a text other than 100", 200, "{\"code\":\"abc\",\"msg\":\"x\"}", "登录错误:\"x\""},
        {"code 100 behind an error status is read all the same", 500,
         "{\"code\":99.9,\"msg\":\"x\"}", "登录错误:\"x\""},
    };
    CannedServer server;
    for (const auto& c : cases) {
        AppState state;
        // A seeded account shows that a refusal leaves the previous account untouched rather than
        // clearing it.
        state.account = {"old", "oldpw", "{}"};
        // One server serves every case; reply() replaces the canned answer before each attempt,
        // and the body is passed through utf8ToGbk first.
        server.reply(c.status, text::utf8ToGbk(c.body));
        Attempt a = login(state, server.base(), "demo", "pw");
        EXPECT_TRUE(a.ran) << c.what;
        EXPECT_EQ(a.writes, refusedWrites(c.message)) << c.what;
        EXPECT_EQ(state.account.userName, "old") << c.what;
        EXPECT_EQ(state.account.dataJson, "{}") << c.what;
    }
}

TEST(Login, SuccessKeepsTheAccountAndHandsOver) {
    struct Case {
        const char* what;
        std::string body;
        std::string dataJson;
    };
    // Success stores the raw data value as JSON text, or an empty string when data is absent; a
    // code given as the text "100.5" still counts as success.
    const std::vector<Case> cases = {
        {"data kept as JSON text",
         "{\"code\":100,\"msg\":\"成功\",\"data\":{\"expiretime\":\"2099-12-31\"}}",
         "{\"expiretime\":\"2099-12-31\"}"},
        {"no data logs in all the same", "{\"code\":100}", ""},
        {"code as a fraction and a text", "{\"code\":\"100.5\",\"data\":[1]}", "[1]"},
    };
    CannedServer server;
    for (const auto& c : cases) {
        AppState state;
        server.reply(200, text::utf8ToGbk(c.body));
        Attempt a = login(state, server.base(), "张三", "a b");
        EXPECT_EQ(a.writes, kLoggedInWrites) << c.what;
        EXPECT_EQ(state.account.userName, "张三") << c.what;
        EXPECT_EQ(state.account.password, "a b") << c.what;
        EXPECT_EQ(state.account.dataJson, c.dataJson) << c.what;
        // The target shows the name went out converted and percent-encoded, and the space in the
        // password as %20.
        EXPECT_EQ(server.lastTarget(), "/userinfo/?type=quibo&user=%D5%C5%C8%FD&password=a%20b")
            << c.what;
    }
}

// Both calls share one LoginTarget but use different AppState objects, so the refusal does not
// depend on which state is passed.
TEST(Login, ASecondAttemptWhileOneRunsIsRefused) {
    CannedServer server;
    server.reply(200, "{\"code\":100,\"data\":{}}");
    // hold() keeps the first request unanswered, so the first runLogin is still inside its
    // exchange when the second call is made.
    server.hold();
    AppState state;
    QueueDispatcher ui;
    RecordingLoginView view;
    Liveness alive;
    LoginTarget target{&ui, &view, alive.token()};
    bool firstRan = false;
    std::thread first([&] { firstRan = runLogin(state, target, server.base(), "demo", "pw"); });
    // Waiting for the request makes sure the first attempt is in flight; without it the second
    // call could run first and succeed.
    server.waitForRequests(1);
    AppState other;
    // Refused without running: after pumping, the view holds only the first attempt's success
    // writes.
    EXPECT_FALSE(runLogin(other, target, server.base(), "demo", "pw"));
    server.release();
    first.join();
    ui.pump();
    EXPECT_TRUE(firstRan);
    EXPECT_EQ(view.writes, kLoggedInWrites);
    // Once it ended, the next attempt runs.
    EXPECT_TRUE(login(state, server.base(), "demo", "pw").ran);
}

TEST(Login, AGoneWindowGetsNoWrites) {
    CannedServer server;
    server.reply(200, "{\"code\":101,\"msg\":\"x\"}");
    AppState state;
    QueueDispatcher ui;
    RecordingLoginView view;
    {
        // The Liveness is destroyed before pumping, so its token is dead when the queued writes
        // run, and all of them are dropped.
        Liveness alive;
        runLogin(state, LoginTarget{&ui, &view, alive.token()}, server.base(), "demo", "pw");
    }
    ui.pump();
    EXPECT_TRUE(view.writes.empty());
}
