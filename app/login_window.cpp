/*
 * Backs the login window. onCreated locates APP.INI, fills the boxes and check boxes from the last
 * account's section, puts hints in empty boxes and may start an automatic login; onDestroying
 * writes the values back. Hint flags separate text the window wrote from text the user typed, so
 * hints reach neither the service nor the file. startLogin passes the typed texts to the injected
 * starter, and the worker's posted LoginView calls then drive the button, the status label and the
 * hand-over to the main window.
 */
#include "app/login_window.h"

#include <algorithm>

#include "app/entry.h"
#include "app/main_window.h"
#include "support/profile.h"

namespace tarvo {
namespace {

constexpr const char* kIniName = "APP.INI";
constexpr const char* kCommonSection = "YongHu";

std::string withSeparator(std::string folder) {
    // Either separator counts as an ending, so "C:\app\" and "/opt/app/" stay unchanged; an empty
    // folder stays empty.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

std::string withoutSpaces(std::string s) {
    // Spaces anywhere are removed: " ab c" shows as "abc".
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Numbers in the file read like the desktop's integer conversion: leading digits, else 0.
long leadingNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long v = 0;
    // After blanks and one sign, digits are read until the first non-digit: " 12ab" gives 12, "-3"
    // gives -3, "x1" gives 0. Once the value reaches 100000000 no further digits are read, so it
    // cannot overflow.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000; ++i)
        v = v * 10 + (s[i] - '0');
    return negative ? -v : v;
}

}  // namespace

std::string FileProfile::read(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
    return readProfileString(path, section, key, fallback);
}

bool FileProfile::write(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
    return writeProfileString(path, section, key, value);
}

std::string appIniFolder(const LoginServices& services, const std::string& programFolder) {
    std::string folder = withSeparator(programFolder);
    // The user folder is used only when both helpers exist, the check reports the folder not
    // writable and the user folder is non-empty; otherwise the program folder is used.
    if (services.folderWritable && !services.folderWritable(folder) && services.userConfigFolder) {
        std::string user = services.userConfigFolder();
        if (!user.empty()) return withSeparator(user);
    }
    return folder;
}

LoginWindow::LoginWindow(model::WindowRegistry& registry, AppContext& context)
    : model::Window(registry, "登录", {50, 50, 380, 360}),
      标签_登录标题(*this, "标签_登录标题", {89, 37, 200, 71}, "TarvoIP"),
      编辑框_账号(*this, "编辑框_账号", {35, 112, 310, 40}),
      编辑框_密码(*this, "编辑框_密码", {35, 168, 310, 40}),
      选择框_记住密码(*this, "选择框_记住密码", {49, 220, 80, 20}, "记住密码"),
      选择框_自动登录(*this, "选择框_自动登录", {262, 220, 80, 20}, "自动登录"),
      按钮_登录(*this, "按钮_登录", {35, 272, 310, 45}, "登录"),
      标签_状态(*this, "标签_状态", {35, 322, 311, 24}),
      按钮_关闭(*this, "按钮_关闭", {347, 16, 16, 16}, "×"),
      标签1(*this, "标签1", {32, 48, 80, 24}),
      ctx_(context) {
    标签1.setVisible(false);
    编辑框_密码.setMasked(true);

    编辑框_账号.onChanged = [this] {
        ctx_.state.typedUserName = 编辑框_账号.text();
        // Any change that leaves text other than the hint clears the flag, so that content now
        // counts as typed.
        if (编辑框_账号.text() != kAccountHint) accountHintShown_ = false;
    };
    编辑框_密码.onChanged = [this] {
        ctx_.state.typedPassword = 编辑框_密码.text();
        if (编辑框_密码.text() != kPasswordHint) passwordHintShown_ = false;
    };
    选择框_记住密码.onClick = [this] { ctx_.state.rememberPassword = 选择框_记住密码.checked(); };
    选择框_自动登录.onClick = [this] { ctx_.state.autoLogin = 选择框_自动登录.checked(); };
    编辑框_账号.onFocusGained = [this] { accountFocusGained(); };
    编辑框_账号.onFocusLost = [this] { accountFocusLost(); };
    编辑框_密码.onFocusGained = [this] { passwordFocusGained(); };
    编辑框_密码.onFocusLost = [this] { passwordFocusLost(); };
    编辑框_账号.onKey = [this](int key) { return accountKey(key); };
    编辑框_密码.onKey = [this](int key) { return passwordKey(key); };
    按钮_登录.onClick = [this] { startLogin(); };
    按钮_关闭.onClick = [this] { destroy(); };
}

void LoginWindow::onCreated() {
    AppState& s = ctx_.state;
    s.programFolder =
        withSeparator(ctx_.login.programFolder ? ctx_.login.programFolder() : std::string());
    iniPath_ = appIniFolder(ctx_.login, s.programFolder) + kIniName;

    ProfileStore* ini = ctx_.login.profile;
    auto read = [&](const std::string& section, const char* key, const char* fallback) {
        return ini ? ini->read(iniPath_, section, key, fallback) : std::string(fallback);
    };
    // The common section names the last account, and that account's own section holds its password
    // and flags, so only the last account's values are loaded.
    std::string current = read(kCommonSection, "DangQian", "");
    编辑框_账号.setText(withoutSpaces(current));
    编辑框_密码.setText(read(current, "MiMi", ""));
    选择框_记住密码.setChecked(leadingNumber(read(current, "JiZu", "0")) != 0);
    选择框_自动登录.setChecked(leadingNumber(read(current, "ZiDong", "0")) != 0);
    // The state keeps the loaded ticks, because onDestroying reads them from the state, not from
    // the boxes.
    s.rememberPassword = 选择框_记住密码.checked();
    s.autoLogin = 选择框_自动登录.checked();
    // Empty boxes show their hints, as they do after losing the focus.
    accountFocusLost();
    passwordFocusLost();

    // After a logout neither the instance check nor the automatic login runs, so the user is not
    // logged straight back in.
    if (s.loggedOut) return;
    if (ctx_.login.singleInstanceCheck) ctx_.login.singleInstanceCheck();
    // If the check destroyed this window, no login starts.
    if (destroyed()) return;
    if (s.autoLogin) startLogin();
}

void LoginWindow::onDestroying() {
    ProfileStore* ini = ctx_.login.profile;
    if (!ini || iniPath_.empty()) return;
    const AppState& s = ctx_.state;
    // A hint the window wrote is not an account or a password: store it as empty.
    std::string user = realUserName();
    std::string password = realPassword();
    // The password is kept only when remember is ticked, and the flags only with a non-empty
    // password. Remember on, auto on, password "x" writes MiMi=x, JiZu=1, ZiDong=1; an empty
    // password writes JiZu=0 and ZiDong=0.
    bool keep = !password.empty() && s.rememberPassword;
    // The last-account entry is written even when empty, so an empty name also clears the
    // remembered account.
    ini->write(iniPath_, kCommonSection, "DangQian", user);
    // An empty account name would address no section of its own.
    if (user.empty()) return;
    ini->write(iniPath_, user, "MiMi", s.rememberPassword ? password : std::string());
    ini->write(iniPath_, user, "JiZu", keep ? "1" : "0");
    ini->write(iniPath_, user, "ZiDong", keep && s.autoLogin ? "1" : "0");
}

std::string LoginWindow::realUserName() const {
    return accountHintShown_ ? std::string() : 编辑框_账号.text();
}

std::string LoginWindow::realPassword() const {
    return passwordHintShown_ ? std::string() : 编辑框_密码.text();
}

void LoginWindow::startLogin() {
    // One login at a time: Enter in the password box does not start a second one.
    if (loginRunning_ || !ctx_.login.startLogin) return;
    loginRunning_ = true;
    标签_状态.setText("");
    // The target carries the UI dispatcher, this view and its liveness token, so the worker's
    // writes reach only a window that still exists.
    LoginTarget target{&ctx_.ui, this, aliveToken()};
    ctx_.login.startLogin(target, realUserName(), realPassword());
}

void LoginWindow::accountFocusGained() {
    // Only the exact hint text is cleared; typed text stays in the box.
    if (编辑框_账号.text() == kAccountHint) 编辑框_账号.setText("");
}

void LoginWindow::accountFocusLost() {
    if (!编辑框_账号.text().empty()) return;
    编辑框_账号.setText(kAccountHint);
    accountHintShown_ = true;
}

void LoginWindow::passwordFocusGained() {
    if (编辑框_密码.text() != kPasswordHint) return;
    // Masking is turned on again before the box is emptied, so typed characters never appear in
    // plain text.
    编辑框_密码.setMasked(true);
    编辑框_密码.setText("");
}

void LoginWindow::passwordFocusLost() {
    if (!编辑框_密码.text().empty()) return;
    // Unmasked so the hint shows as words rather than masked characters.
    编辑框_密码.setMasked(false);
    编辑框_密码.setText(kPasswordHint);
    passwordHintShown_ = true;
}

bool LoginWindow::accountKey(int key) {
    // Any key other than Tab returns false and is left to the box.
    if (key != model::kKeyTab) return false;
    setFocus(&编辑框_密码);
    return true;
}

bool LoginWindow::passwordKey(int key) {
    if (key == model::kKeyTab) {
        setFocus(&编辑框_账号);
        return true;
    }
    if (key == model::kKeyEnter) {
        // Enter in the password box starts a login, subject to the same one-at-a-time check as the
        // button.
        startLogin();
        return true;
    }
    return false;
}

void LoginWindow::setLoginButton(const std::string& caption, bool enabled) {
    按钮_登录.setCaption(caption);
    按钮_登录.setEnabled(enabled);
    // Only an enabled button ends the running state: the disabled "登录中.." write keeps the flag
    // set.
    if (enabled) loginRunning_ = false;
}

void LoginWindow::setLoginStatus(const std::string& text) {
    标签_状态.setText(text);
}

void LoginWindow::raiseLoggedIn() {
    loginRunning_ = false;
    // The main window's creation destroys this window: open it from the queue, not from inside
    // this window's own handler.
    AppContext* ctx = &ctx_;
    // The token is checked when the task runs, so if this window is gone by then no main window
    // opens.
    auto alive = aliveToken();
    ctx_.ui.post([ctx, alive] {
        if (!Liveness::alive(alive)) return;
        ctx->windows.load<MainWindow>(*ctx);
    });
}

void LoginWindow::hideLoginWindow() {
    // The window is hidden, not destroyed: MainWindow::onCreated destroys it, and that destroy
    // event saves APP.INI.
    hide();
}

}  // namespace tarvo
