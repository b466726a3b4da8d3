// Login against the running stand-in service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/login.h"
#include "app/queue_dispatcher.h"
#include "login_fixtures.h"
#include "service/testing/service_process.h"

using namespace tarvo;
using namespace tarvo::testing;

namespace {

// Runs one login and pumps the dispatcher before returning the writes, so the vector is complete;
// runLogin's result is not checked here.
std::vector<std::string> login(AppState& state, const std::string& base, const std::string& user,
                               const std::string& password) {
    QueueDispatcher ui;
    RecordingLoginView view;
    Liveness alive;
    runLogin(state, LoginTarget{&ui, &view, alive.token()}, base, user, password);
    ui.pump();
    return view.writes;
}

class ServiceLogin : public ::testing::Test {
protected:
    // Each test gets its own ServiceProcess; SetUp stops the test with the process's error text if
    // it failed to start.
    void SetUp() override { ASSERT_TRUE(service.running()) << service.error(); }
    ServiceProcess service;
};

}  // namespace

TEST_F(ServiceLogin, AccountsLogIn) {
    struct Case {
        std::string user, password;
    };
    // Accounts the service accepts, including a non-ASCII name and a password full of characters
    // that need percent-encoding; each success must store data JSON that contains an expiretime
    // key.
    const std::vector<Case> cases = {{"demo", "demo123"},
                                     {"13800138000", "138000"},
                                     {"张三", "zhangsan123"},
                                     {"special", "a&b #c%d+e f"}};
    for (const auto& c : cases) {
        AppState state;
        EXPECT_EQ(login(state, service.baseUrl(), c.user, c.password), kLoggedInWrites) << c.user;
        EXPECT_EQ(state.account.userName, c.user);
        EXPECT_EQ(state.account.password, c.password);
        EXPECT_NE(state.account.dataJson.find("\"expiretime\""), std::string::npos)
            << state.account.dataJson;
    }
}

TEST_F(ServiceLogin, RefusalsShowTheServicesMessage) {
    // Pairs the service refuses: a wrong password, a password cut short at "&", the accounts named
    // expired and disabled, and a name with a trailing "%".
    const std::vector<std::pair<std::string, std::string>> cases = {{"demo", "wrong"},
                                                                    {"special", "a&b"},
                                                                    {"expired", "expired123"},
                                                                    {"disabled", "disabled123"},
                                                                    {"demoP%", "demo123"}};
    for (const auto& [user, password] : cases) {
        AppState state;
        auto writes = login(state, service.baseUrl(), user, password);
        ASSERT_EQ(writes.size(), 3u) << user;
        EXPECT_EQ(writes[0], "button 登录中.. off");
        EXPECT_EQ(writes[1], "button 登录 on");
        // rfind at position 0 is a prefix test: the message must start with the error prefix and
        // an opening quote, so msg arrived as a JSON string; its text is left to the service.
        EXPECT_EQ(writes[2].rfind("status 登录错误:\"", 0), 0u) << writes[2];
        EXPECT_TRUE(state.account.userName.empty());
    }
}

TEST_F(ServiceLogin, BrokenRepliesAreDataErrors) {
    for (const char* fault : {"notjson", "empty", "truncated"}) {
        // Each fault kind starts from a reset, so a fault set for an earlier kind never stacks
        // with the next one.
        ASSERT_TRUE(service.control("reset").ok());
        // The control endpoint is told which reply to break and how, here only the login reply.
        ASSERT_TRUE(service.control(std::string("fault?endpoint=login&kind=") + fault).ok())
            << fault;
        AppState state;
        EXPECT_EQ(login(state, service.baseUrl(), "demo", "demo123"), refusedWrites("数据错误"))
            << fault;
        EXPECT_TRUE(state.account.userName.empty()) << fault;
    }
}

// The port a ServiceProcess just used is released when it stops, so the connection is refused;
// login reports that with the same data-error message as a broken body.
TEST(ServiceLoginUnreachable, NoAnswerIsADataError) {
    std::string base;
    {
        ServiceProcess gone;
        ASSERT_TRUE(gone.running()) << gone.error();
        base = gone.baseUrl();
    }  // stopped: its port refuses
    AppState state;
    EXPECT_EQ(login(state, base, "demo", "demo123"), refusedWrites("数据错误"));
}
