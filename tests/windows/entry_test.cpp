/*
 * Runs the program's entry point under a front end without widgets, whose loop pumps the test
 * dispatcher and lets a callback click what a user would. One test closes the login window and
 * expects exit code 0. The other replaces the login worker and walks through a wrong password, a
 * login, a confirmed logout, a second login and a confirmed exit. It then checks the saved account
 * and the current user written to APP.INI.
 */
#include <gtest/gtest.h>

#include "app/confirm_window.h"
#include "app/entry.h"
#include "harness.h"

using namespace tarvo;

namespace {

// A front end without widgets: its loop pumps the queue and lets the test act as the user.
class ScriptedFrontEnd final : public FrontEnd {
public:
    Dispatcher& dispatcher() override { return ui; }
    void attach(model::WindowRegistry&) override { attached = true; }
    // Each step pumps the queue, lets the user act while windows remain, then pumps again,
    // stopping early once the registry is empty.
    void runLoop(model::WindowRegistry& windows) override {
        // Bounded, so a fault ends the test instead of hanging it.
        for (int step = 0; !windows.empty() && step < 500; ++step) {
            ui.pump();
            if (!windows.empty() && user) user(windows);
            ui.queue.pumpUntil([&] { return windows.empty(); }, 10);
        }
    }
    wtest::TestDispatcher ui;
    bool attached = false;
    std::function<void(model::WindowRegistry&)> user;
};

struct EntryTest : ::testing::Test {
    // start creates the global app state, so it is released here and the next test starts without
    // one.
    ~EntryTest() override { releaseAppState(); }
    ScriptedFrontEnd fe;
    tarvo::testing::TempFolder temp;
    FileProfile store;
    wtest::IniFiles ini;
    // The program folder is the temporary folder and the profile is the file store, so APP.INI is
    // written under temp.
    ProgramServices services() {
        ProgramServices s;
        s.login.programFolder = [this] { return temp.path(); };
        s.login.profile = &store;
        return s;
    }
};

TEST_F(EntryTest, ClosingTheLoginWindowEndsTheProgramWithCodeZero) {
    Program p(fe, services());
    p.start();
    EXPECT_TRUE(hasAppState());
    EXPECT_TRUE(fe.attached);
    ASSERT_NE(p.windows().find<LoginWindow>(), nullptr);
    fe.user = [](model::WindowRegistry& w) { w.find<LoginWindow>()->按钮_关闭.click(); };
    EXPECT_EQ(p.runLoop(), 0);
    EXPECT_TRUE(p.windows().empty());
}

TEST_F(EntryTest, LoginOnAWorkerThenLogoutThenExit) {
    auto s = services();
    std::atomic<int> runs{0};
    // Every view write is posted to the user-interface dispatcher and checked against the view's
    // liveness token, because the login window may be gone when the task runs.
    s.runLogin = [&](AppState& state, const LoginTarget& t, const std::string& user,
                     const std::string& password) {
        ++runs;
        t.ui->post([t] {
            if (Liveness::alive(t.viewAlive)) t.view->setLoginButton("登录中..", false);
        });
        if (password != "demo123") {
            t.ui->post([t] {
                if (!Liveness::alive(t.viewAlive)) return;
                t.view->setLoginButton("登录", true);
                t.view->setLoginStatus("登录错误:密码错误");
            });
            return;
        }
        state.account.userName = user;
        t.ui->post([t] {
            if (Liveness::alive(t.viewAlive)) t.view->raiseLoggedIn();
        });
        t.ui->post([t] {
            if (Liveness::alive(t.viewAlive)) t.view->hideLoginWindow();
        });
    };
    Program p(fe, std::move(s));
    p.start();
    std::vector<std::string> seen;
    fe.user = [&](model::WindowRegistry& w) {
        if (auto* c = w.find<ConfirmWindow>()) {
            seen.push_back(c->标签_温馨提示.text());
            c->按钮_确定.click();
        } else if (auto* m = w.find<MainWindow>()) {
            seen.push_back("main");
            (appState().loggedOut ? m->按钮_关闭 : m->按钮_注销).click();
        } else if (auto* l = w.find<LoginWindow>()) {
            // The posted "登录中.." write disables the button, so the script waits for the posted
            // result.
            if (!l->按钮_登录.enabled()) return;  // a login is running
            if (!l->标签_状态.text().empty()) seen.push_back(l->标签_状态.text());
            l->编辑框_账号.userEdit("demo");
            // runs is 0 only on the first attempt, which uses the wrong password; later attempts
            // succeed, three runs in all.
            l->编辑框_密码.userEdit(runs == 0 ? "wrong" : "demo123");
            l->按钮_登录.click();
        }
    };
    EXPECT_EQ(p.runLoop(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"登录错误:密码错误", "main", "是否确定注销？", "main",
                                              "是否确定退出程序？"}));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(appState().account.userName, "demo");
    EXPECT_EQ(ini.get(temp.file("APP.INI"), "YongHu", "DangQian"), "demo");
}

}  // namespace
