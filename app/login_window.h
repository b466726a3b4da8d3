#pragma once
// The first window of the program and the one a logout brings back: account name and password,
// remembered per account in APP.INI, the automatic login, and the hand-over to the main window.
#include <functional>
#include <string>

#include "app/login.h"
#include "app/model/window.h"

namespace tarvo {

struct AppContext;

// Key-by-key access to an INI file, with the desktop's profile semantics: a missing file,
// section or key reads as the default; a write changes one key and leaves the rest alone.
class ProfileStore {
public:
    virtual ~ProfileStore() = default;
    virtual std::string read(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& fallback) = 0;
    virtual bool write(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value) = 0;
};

// The store over the program's INI files.
class FileProfile final : public ProfileStore {
public:
    std::string read(const std::string& path, const std::string& section, const std::string& key,
                     const std::string& fallback) override;
    bool write(const std::string& path, const std::string& section, const std::string& key,
               const std::string& value) override;
};

// What the login window needs from outside; empty functions do nothing.
struct LoginServices {
    std::function<std::string()> programFolder;
    std::function<bool(const std::string& folder)> folderWritable;
    std::function<std::string()> userConfigFolder;
    ProfileStore* profile = nullptr;
    // The single-instance check of the first start; ends the process when another copy runs.
    std::function<void()> singleInstanceCheck;
    // Starts one login on a worker thread with the texts taken when it was asked for.
    std::function<void(const LoginTarget& target, const std::string& userName,
                       const std::string& password)>
        startLogin;
};

inline constexpr const char* kAccountHint = "用户名/手机号";
inline constexpr const char* kPasswordHint = "密码";

// Folder of APP.INI: the program folder, or the per-user configuration folder when the program
// folder cannot be written (a system-wide install).
std::string appIniFolder(const LoginServices& services, const std::string& programFolder);

class LoginWindow final : public model::Window, public LoginView {
public:
    LoginWindow(model::WindowRegistry& registry, AppContext& context);

    model::Label 标签_登录标题;
    model::EditBox 编辑框_账号;
    model::EditBox 编辑框_密码;
    model::CheckBox 选择框_记住密码;
    model::CheckBox 选择框_自动登录;
    model::Button 按钮_登录;
    model::Label 标签_状态;
    model::Button 按钮_关闭;
    model::Label 标签1;

    // Path of the APP.INI this window reads and writes.
    const std::string& iniPath() const { return iniPath_; }
    bool loginRunning() const { return loginRunning_; }

    // LoginView: writes of the login worker, on the user-interface thread.
    void setLoginButton(const std::string& caption, bool enabled) override;
    void setLoginStatus(const std::string& text) override;
    void raiseLoggedIn() override;
    void hideLoginWindow() override;

protected:
    void onCreated() override;
    void onDestroying() override;

private:
    void startLogin();
    void accountFocusGained();
    void accountFocusLost();
    void passwordFocusGained();
    void passwordFocusLost();
    bool accountKey(int key);
    bool passwordKey(int key);
    // The boxes' contents without a hint that the window wrote itself.
    std::string realUserName() const;
    std::string realPassword() const;

    AppContext& ctx_;
    std::string iniPath_;
    bool loginRunning_ = false;
    // True while a box shows the hint that the window wrote into it (not text the user typed).
    bool accountHintShown_ = false;
    bool passwordHintShown_ = false;
};

}  // namespace tarvo
