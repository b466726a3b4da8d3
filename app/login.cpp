/*
 * Runs one account login on a worker thread. It fills the path template with the GBK
 * percent-encoded name and password, fetches the reply over HTTP, decodes it from GBK and parses
 * it as JSON. On code 100 it stores the account in the state. Every window change is posted to the
 * UI thread and dropped if the window's liveness token has expired.
 */
#include "app/login.h"

#include <atomic>
#include <cmath>

#include "net/http_request.h"
#include "net/json_document.h"
#include "support/text_codec.h"

namespace tarvo {

std::string percentEncodeGbk(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string gbk = text::utf8ToGbk(utf8);
    std::string out;
    out.reserve(gbk.size() * 3);
    for (unsigned char c : gbk) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each other byte becomes '%' and two uppercase hex digits: a space, byte 0x20,
            // becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string buildLoginPath(std::string_view userName, std::string_view password) {
    const std::string_view kTemplate = loginPathTemplate();
    std::string out;
    for (size_t i = 0; i < kTemplate.size(); ++i) {
        // At the template's last character compare sees one character only, so it cannot match
        // there. ++i skips the '%'. Because output comes from the template alone, a "P%" typed
        // into the name is never rescanned.
        if (kTemplate.compare(i, 2, "U%") == 0) {
            out += percentEncodeGbk(userName);
            ++i;
        } else if (kTemplate.compare(i, 2, "P%") == 0) {
            out += percentEncodeGbk(password);
            ++i;
        } else {
            out += kTemplate[i];
        }
    }
    return out;
}

namespace {
// The Enter key starts a login without looking at the disabled button; a second attempt while
// one runs could open two main windows, so it is refused.
std::atomic<bool> loginRunning{false};
}  // namespace

std::string_view loginPathTemplate() {
    return "/userinfo/?type=quibo&user=U%&password=P%";
}

bool runLogin(AppState& state, const LoginTarget& target, const std::string& apiBase,
              const std::string& userName, const std::string& password) {
    // exchange returns the previous value: if another login holds the flag, this call leaves at
    // once. The Release guard clears the flag on every later return.
    if (loginRunning.exchange(true)) return false;
    struct Release {
        ~Release() { loginRunning.store(false); }
    } release;

    auto post = [&target](auto write) {
        LoginView* view = target.view;
        auto alive = target.viewAlive;
        // The queued task holds copies of the view pointer and weak token, so a window destroyed
        // before the task runs is never written.
        target.ui->post([view, alive, write] {
            if (Liveness::alive(alive)) write(*view);
        });
    };

    JsonDocument doc;
    post([](LoginView& v) { v.setLoginButton("登录中..", false); });

    HttpParams params;
    params.url = apiBase + buildLoginPath(userName, password);
    std::string body = text::gbkToUtf8(httpRequest(params));

    std::string message;
    if (!doc.parse(body)) {
        message = "数据错误";
    } else {
        double code = doc.getNumber("code");
        std::string msg = doc.getJson("msg");
        // The integer part must be 100, so 100.7 also counts; NaN and infinity never match.
        if (std::isfinite(code) && std::trunc(code) == 100) {
            state.account.userName = userName;
            state.account.password = password;
            state.account.dataJson = doc.getJson("data");
            // The account is stored before the hand-over is posted, so the main window opened by
            // raiseLoggedIn finds it filled; the hide is queued after it.
            post([](LoginView& v) { v.raiseLoggedIn(); });
            post([](LoginView& v) { v.hideLoginWindow(); });
            return true;
        }
        message = "登录错误:" + msg;
    }
    post([message](LoginView& v) {
        v.setLoginButton("登录", true);
        v.setLoginStatus(message);
    });
    // A failed login also returns true; false means only that the call was refused.
    return true;
}

}  // namespace tarvo
