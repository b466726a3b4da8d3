/*
 * Tests for LoginWindow run against a wtest::Harness, which provides an in-memory INI store, a
 * window registry, shared app state, a log of hook calls and a list of login attempts. Each test
 * or table row builds a Harness and may seed remembered keys into the INI. It sets state.loggedOut
 * when the check-and-login on opening is unwanted, then opens the window and drives its boxes,
 * ticks and buttons. The tables cover what opening shows and what closing writes. Single cases
 * cover focus hints, keys, automatic login, the hand-over to MainWindow and where APP.INI lives.
 */
#include <gtest/gtest.h>

#include "app/confirm_window.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "harness.h"

using namespace tarvo;
using wtest::Harness;

namespace {

// Writes the keys that opening reads: DangQian in section YongHu names the account section, and
// MiMi, JiZu and ZiDong sit under that section. Every value goes in as a string, so a row can
// store a non-numeric flag such as "0x".
void remember(Harness& h, const std::string& current, const std::string& section,
              const std::string& mimi, const std::string& jizu, const std::string& zidong) {
    h.ini.set(h.iniPath(), "YongHu", "DangQian", current);
    h.ini.set(h.iniPath(), section, "MiMi", mimi);
    h.ini.set(h.iniPath(), section, "JiZu", jizu);
    h.ini.set(h.iniPath(), section, "ZiDong", zidong);
}

// Loading runs the window's opening logic at once, so remembered keys and state.loggedOut must be
// set before this call.
LoginWindow& open(Harness& h) {
    return h.windows.load<LoginWindow>(h.ctx);
}

// ini is declared after h and is initialised in declaration order, so h.iniPath() is ready when
// ini is built.
struct LoginWindowTest : ::testing::Test {
    Harness h;
    const std::string ini = h.iniPath();
    void remember(const std::string& current, const std::string& section, const std::string& mimi,
                  const std::string& jizu, const std::string& zidong) {
        ::remember(h, current, section, mimi, jizu, zidong);
    }
    LoginWindow& open() { return ::open(h); }
};

// With no file, the hints 用户名/手机号 and 密码 are shown and the password box is unmasked. A remembered
// password is shown masked, with 记住密码 ticked. The flags are parsed as numbers: JiZu "2" counts as
// ticked and ZiDong "0x" as unticked. The section is looked up with its spaces kept, while the box
// shows " b o b" as "bob".
TEST_F(LoginWindowTest, OpeningShowsTheRememberedAccount) {
    struct Case {
        const char* what;
        std::string current, section, mimi, jizu, zidong;
        std::string account, password;
        bool remember, autoLogin, masked;
    } cases[] = {
        {"no file", "", "", "", "", "", "用户名/手机号", "密码", false, false, false},
        {"remembered", "13800000000", "13800000000", "pw", "1", "0", "13800000000", "pw", true,
         false, true},
        {"flags read as numbers", "bob", "bob", "pw", "2", "0x", "bob", "pw", true, false, true},
        {"spaces removed from the box, section found as stored", " b o b", " b o b", "pw", "1", "0",
         "bob", "pw", true, false, true},
        {"password not remembered", "bob", "bob", "", "0", "0", "bob", "密码", false, false, false},
    };
    // Each row builds its own Harness, which hides the fixture's h, so no INI content or state
    // carries over from one row to the next.
    for (auto& c : cases) {
        Harness h;
        // An empty current writes nothing, which is how the "no file" row gets an absent INI.
        if (!c.current.empty()) ::remember(h, c.current, c.section, c.mimi, c.jizu, c.zidong);
        h.state.loggedOut = true;  // no automatic login in this table
        auto& w = ::open(h);
        EXPECT_EQ(w.编辑框_账号.text(), c.account) << c.what;
        EXPECT_EQ(w.编辑框_密码.text(), c.password) << c.what;
        EXPECT_EQ(w.编辑框_密码.masked(), c.masked) << c.what;
        EXPECT_EQ(w.选择框_记住密码.checked(), c.remember) << c.what;
        EXPECT_EQ(w.选择框_自动登录.checked(), c.autoLogin) << c.what;
        EXPECT_EQ(h.state.rememberPassword, c.remember) << c.what;
        EXPECT_EQ(h.state.autoLogin, c.autoLogin) << c.what;
        // the mirrors follow the boxes whoever wrote them
        EXPECT_EQ(h.state.typedUserName, c.account) << c.what;
        EXPECT_EQ(h.state.typedPassword, c.password) << c.what;
        // programFolder is filled on opening in every row, whatever the file holds.
        EXPECT_EQ(h.state.programFolder, h.programFolder());
    }
}

// Closing saves under the section named by the account box. MiMi gets the password and JiZu gets
// "1" only when 记住密码 is ticked and the password is non-empty. ZiDong is "1" only when, in
// addition, 自动登录 is ticked. The password is stored as typed, spaces and symbols included. The
// "other" section must survive, so the save writes single keys rather than the whole file.
TEST_F(LoginWindowTest, ClosingSavesTheBoxesKeyByKey) {
    struct Case {
        const char* what;
        std::string user, password;
        bool remember, autoLogin;
        std::string mimi, jizu, zidong;
    } cases[] = {
        {"remember and auto", "bob", "pw", true, true, "pw", "1", "1"},
        {"not remembered although auto is ticked", "bob", "pw", false, true, "", "0", "0"},
        {"empty password", "bob", "", true, true, "", "0", "0"},
        {"remember only", "bob", "pw", true, false, "pw", "1", "0"},
        {"password in plain text", "bob", "p w!%", true, false, "p w!%", "1", "0"},
    };
    for (auto& c : cases) {
        Harness h;
        const std::string ini = h.iniPath();
        h.ini.set(ini, "other", "MiMi", "kept");
        h.state.loggedOut = true;
        auto& w = ::open(h);
        // Focusing the account box clears its hint before userEdit types into it, as
        // HintsComeAndGoWithTheFocus shows.
        h.windows.windows().front()->setFocus(&w.编辑框_账号);
        w.编辑框_账号.userEdit(c.user);
        w.setFocus(&w.编辑框_密码);
        w.编辑框_密码.userEdit(c.password);
        // click toggles, and both ticks start cleared because nothing was remembered.
        if (c.remember) w.选择框_记住密码.click();
        if (c.autoLogin) w.选择框_自动登录.click();
        w.按钮_关闭.click();
        EXPECT_TRUE(h.windows.empty()) << c.what;
        EXPECT_EQ(h.ini.get(ini, "YongHu", "DangQian"), c.user) << c.what;
        EXPECT_EQ(h.ini.get(ini, c.user, "MiMi"), c.mimi) << c.what;
        EXPECT_EQ(h.ini.get(ini, c.user, "JiZu"), c.jizu) << c.what;
        EXPECT_EQ(h.ini.get(ini, c.user, "ZiDong"), c.zidong) << c.what;
        EXPECT_EQ(h.ini.get(ini, "other", "MiMi"), "kept") << c.what;
    }
}

// While the account box holds its hint, typedUserName mirrors that hint. Even so, the login
// attempt gets an empty user and password. Closing writes an empty DangQian and creates no section
// named after the hint; "<missing>" is what get returns for a key never written.
TEST_F(LoginWindowTest, HintsAreNeverStoredOrSentAsCredentials) {
    h.state.loggedOut = true;
    auto& w = open();
    w.选择框_记住密码.click();
    EXPECT_EQ(h.state.typedUserName, "用户名/手机号");
    w.按钮_登录.click();
    ASSERT_EQ(h.logins.size(), 1u);
    EXPECT_EQ(h.logins[0].user, "");
    EXPECT_EQ(h.logins[0].password, "");
    w.按钮_关闭.click();
    EXPECT_EQ(h.ini.get(ini, "YongHu", "DangQian"), "");
    EXPECT_EQ(h.ini.get(ini, "用户名/手机号", "MiMi"), "<missing>");
}

// Focusing a box that shows its hint empties it, and leaving an empty box puts the hint back. The
// password hint is shown unmasked, while real password text is masked. Text the user typed stays
// when focus leaves.
TEST_F(LoginWindowTest, HintsComeAndGoWithTheFocus) {
    h.state.loggedOut = true;
    auto& w = open();
    w.setFocus(&w.编辑框_账号);
    EXPECT_EQ(w.编辑框_账号.text(), "");
    w.setFocus(&w.编辑框_密码);
    EXPECT_EQ(w.编辑框_账号.text(), "用户名/手机号");
    EXPECT_EQ(w.编辑框_密码.text(), "");
    EXPECT_TRUE(w.编辑框_密码.masked());
    w.setFocus(&w.编辑框_账号);
    EXPECT_EQ(w.编辑框_密码.text(), "密码");
    EXPECT_FALSE(w.编辑框_密码.masked());
    w.编辑框_账号.userEdit("alice");
    w.setFocus(&w.编辑框_密码);
    EXPECT_EQ(w.编辑框_账号.text(), "alice");
    // a box the user typed the hint into keeps it
    w.编辑框_密码.userEdit("x");
    w.setFocus(&w.编辑框_账号);
    EXPECT_EQ(w.编辑框_密码.text(), "x");
}

// In the account box, Enter is not handled and returns false, while Tab moves focus to the
// password box; from there Tab moves back. Other keys return false. Enter in the password box
// starts one login, and a second Enter while that login runs starts no second attempt.
TEST_F(LoginWindowTest, TabMovesBetweenBoxesAndEnterLogsInOnce) {
    h.state.loggedOut = true;
    auto& w = open();
    w.setFocus(&w.编辑框_账号);
    w.编辑框_账号.userEdit("alice");
    EXPECT_FALSE(w.编辑框_账号.keyPressed(model::kKeyEnter));
    EXPECT_TRUE(w.编辑框_账号.keyPressed(model::kKeyTab));
    EXPECT_EQ(w.focused(), &w.编辑框_密码);
    w.编辑框_密码.userEdit("secret");
    EXPECT_TRUE(w.编辑框_密码.keyPressed(model::kKeyTab));
    EXPECT_EQ(w.focused(), &w.编辑框_账号);
    w.setFocus(&w.编辑框_密码);
    EXPECT_FALSE(w.编辑框_密码.keyPressed('a'));
    EXPECT_TRUE(w.编辑框_密码.keyPressed(model::kKeyEnter));
    EXPECT_TRUE(w.编辑框_密码.keyPressed(model::kKeyEnter));  // a second Enter while it runs
    ASSERT_EQ(h.logins.size(), 1u);
    EXPECT_EQ(h.logins[0].user, "alice");
    EXPECT_EQ(h.logins[0].password, "secret");
    // a refusal gives the button back, and the next Enter starts a new login
    w.setLoginButton("登录", true);
    w.setLoginStatus("登录错误:密码错误");
    EXPECT_EQ(w.标签_状态.text(), "登录错误:密码错误");
    w.编辑框_密码.keyPressed(model::kKeyEnter);
    EXPECT_EQ(h.logins.size(), 2u);
    EXPECT_EQ(w.标签_状态.text(), "");
}

// Without state.loggedOut, opening with ZiDong "1" runs singleInstanceCheck first and then logs in
// with the remembered pair, in that order.
TEST_F(LoginWindowTest, FirstStartChecksForAnotherCopyThenLogsInAutomatically) {
    remember("bob", "bob", "pw", "1", "1");
    open();
    EXPECT_EQ(h.log, (std::vector<std::string>{"singleInstanceCheck", "startLogin bob/pw"}));
}

// A window opened after a logout still shows the remembered ticks, but it runs neither step and
// leaves the login button idle and enabled.
TEST_F(LoginWindowTest, WindowOfALogoutNeitherChecksNorLogsInAutomatically) {
    remember("bob", "bob", "pw", "1", "1");
    h.state.loggedOut = true;
    auto& w = open();
    EXPECT_TRUE(h.log.empty());
    EXPECT_TRUE(w.选择框_自动登录.checked());
    EXPECT_EQ(w.按钮_登录.caption(), "登录");
    EXPECT_TRUE(w.按钮_登录.enabled());
}

TEST_F(LoginWindowTest, CheckThatEndsTheProcessStopsTheAutomaticLogin) {
    remember("bob", "bob", "pw", "1", "1");
    // The hook runs during opening, so this destroys the window that open() is still setting up,
    // and the automatic login must not follow.
    h.ctx.login.singleInstanceCheck = [this] { h.windows.find<LoginWindow>()->destroy(); };
    open();
    EXPECT_TRUE(h.logins.empty());
}

// After succeedLogin only the MainWindow remains. The login window has been closed and its keys
// saved, so DangQian and JiZu hold the remembered values.
TEST_F(LoginWindowTest, SuccessOpensTheMainWindowWhichClosesTheLoginAndSavesIt) {
    remember("bob", "bob", "pw", "1", "0");
    h.state.loggedOut = true;
    auto& w = open();
    w.按钮_登录.click();
    h.succeedLogin();
    EXPECT_EQ(h.windows.size(), 1u);
    EXPECT_NE(h.windows.find<MainWindow>(), nullptr);
    EXPECT_EQ(h.windows.find<LoginWindow>(), nullptr);
    EXPECT_EQ(h.ini.get(ini, "YongHu", "DangQian"), "bob");
    EXPECT_EQ(h.ini.get(ini, "bob", "JiZu"), "1");
}

// The attempt completes after the window has closed, and no main window may appear, so the
// registry stays empty.
TEST_F(LoginWindowTest, WritesForAClosedWindowAreDropped) {
    h.state.loggedOut = true;
    auto& w = open();
    w.编辑框_账号.userEdit("bob");
    w.按钮_登录.click();
    w.按钮_关闭.click();
    h.succeedLogin();  // the worker finishes after the window went
    EXPECT_TRUE(h.windows.empty());
}

// When the program folder is not writable, APP.INI goes to the per-user config folder, while
// state.programFolder still names the program folder. appIniFolder with default-built
// LoginServices returns the given folder with a slash appended: "/x" becomes "/x/".
TEST_F(LoginWindowTest, UnwritableProgramFolderKeepsAppIniPerUser) {
    h.programFolderWritable = false;
    h.state.loggedOut = true;
    auto& w = open();
    EXPECT_EQ(w.iniPath(), h.configFolder() + "APP.INI");
    EXPECT_EQ(h.state.programFolder, h.programFolder());
    LoginServices none;
    EXPECT_EQ(appIniFolder(none, "/x"), "/x/");
}

}  // namespace
