/*
 * Shared login fixtures: RecordingLoginView turns each LoginView call into one line of text in the
 * order it arrives. refusedWrites and kLoggedInWrites give the exact sequences a refused and a
 * successful login are expected to leave.
 */
#pragma once
#include <string>
#include <vector>

#include "app/login.h"

namespace tarvo::testing {

// Records every write of a login, in order, as it reaches the UI thread.
struct RecordingLoginView : LoginView {
    std::vector<std::string> writes;
    void setLoginButton(const std::string& caption, bool enabled) override {
        writes.push_back("button " + caption + (enabled ? " on" : " off"));
    }
    void setLoginStatus(const std::string& text) override { writes.push_back("status " + text); }
    void raiseLoggedIn() override { writes.push_back("logged in"); }
    void hideLoginWindow() override { writes.push_back("hide"); }
};

inline std::vector<std::string> refusedWrites(const std::string& message) {
    return {"button 登录中.. off", "button 登录 on", "status " + message};
}
// A success never re-enables the button; the window is hidden after the logged-in signal instead.
inline const std::vector<std::string> kLoggedInWrites = {"button 登录中.. off", "logged in",
                                                         "hide"};

}  // namespace tarvo::testing
