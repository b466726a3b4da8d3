#pragma once
// Account login: checks the typed account against the service and keeps it as the process's
// account. Runs on a worker thread; every control write is posted to the UI thread in order.
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/dispatcher.h"

namespace tarvo {

// What a login writes on the login window. Called on the UI thread only.
class LoginView {
public:
    virtual ~LoginView() = default;
    virtual void setLoginButton(const std::string& caption, bool enabled) = 0;  // 按钮_登录
    virtual void setLoginStatus(const std::string& text) = 0;                   // 标签_状态
    virtual void raiseLoggedIn() = 0;  // the hand-over: the UI thread opens the main window
    virtual void hideLoginWindow() = 0;
};

struct LoginTarget {
    Dispatcher* ui = nullptr;
    LoginView* view = nullptr;
    std::weak_ptr<bool> viewAlive;  // the window's liveness token; a gone window gets no writes
};

// "/userinfo/?type=quibo&user=U%&password=P%" with both texts put in one pass (a "P%" inside
// the user name stays the user name) and percent-encoded as GBK bytes.
std::string buildLoginPath(std::string_view userName, std::string_view password);

// Percent-encodes the GBK bytes of a UTF-8 text; letters, digits and "-_.~" stay.
std::string percentEncodeGbk(std::string_view utf8);

// "/userinfo/?type=quibo&user=U%&password=P%": the login's path and query before filling.
std::string_view loginPathTemplate();

// The worker body. `userName` and `password` are the boxes' contents when the login was started
// (taken on the UI thread, so the worker never reads a box the user is still typing in).
// `apiBase` is "http://host:port". On success fills `state.account` before the hand-over.
// Only one login runs at a time: while one runs, another call returns false at once and
// writes nothing.
bool runLogin(AppState& state, const LoginTarget& target, const std::string& apiBase,
              const std::string& userName, const std::string& password);

}  // namespace tarvo
