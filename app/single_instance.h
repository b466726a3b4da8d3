#pragma once
// Only one copy of the client runs for the logged-on user. The first copy takes a marker named
// after a fixed event name and keeps it until it ends; a later start tells the user, asks the
// first copy to bring its window forward, and ends.
//
// Use: one guard, owned by the program's entry for the whole run. The login window's creation
// runs the check after filling in the remembered credentials and before showing itself:
//     singleInstanceCheck = [&] { if (!guard.checkAtLoginWindow()) /* end the process, code 0 */;
//     };
// A logout loads the login window again inside the same process; while `loggedOut` is set the
// login window skips the check. (Should it run anyway, it lets this process run on.)
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "platform/instance_socket.h"

namespace tarvo {

// The program's fixed marker name.
inline constexpr char kInstanceEventName[] =
    "4&%asd4%$$r56g4679835dv4@65753#%5h48&th496rt%$475674^#$";
// What the second start says, under kInstanceMessageCaption.
inline constexpr char kInstanceRunningMessage[] = "软件已运行";
inline constexpr char kInstanceDefaultMessage[] = "对不起,该进程已打开!";
inline constexpr char kInstanceMessageCaption[] = "友情提醒:";

// The name used when the caller gives an empty one: the lower-case MD5 text of the GBK bytes of
// a fixed text. Empty when no digest can be computed.
std::string defaultInstanceName();

class SingleInstanceGuard {
public:
    // Shows a modal message box and returns when the user has closed it. `style` is the
    // system message-box style value (0: an OK button, no icon).
    using ShowMessage =
        std::function<void(const std::string& text, const std::string& caption, int style)>;
    // Restores (when minimised) and raises the program's visible window; does nothing when no
    // window is visible (hidden in the tray, say). Runs on the UI thread.
    using RaiseWindow = std::function<void()>;

    // `ui` must outlive the guard. `channel` defaults to the platform's marker.
    SingleInstanceGuard(Dispatcher& ui, ShowMessage messageBox, RaiseWindow raiseWindow,
                        std::unique_ptr<platform::InstanceChannel> channel = nullptr);
    // Stops answering raise requests and releases the marker. UI thread.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when no other copy runs: this process now holds the marker and answers raise
    // requests by posting `raiseWindow` to the UI thread. False when another copy runs: the
    // message box (when `showMessage`; text `message`, or kInstanceDefaultMessage when left
    // out; style `messageStyle`, or 0) has been shown and closed, the other copy has been asked
    // to bring its window forward (when `bringForward`), and the caller ends the process through
    // its normal exit path with exit code 0. An empty `name` is replaced by
    // defaultInstanceName(), and the caller's variable receives it. UI thread.
    bool Check(std::string& name, bool showMessage,
               const std::optional<std::string>& message = std::nullopt,
               std::optional<int> messageStyle = std::nullopt, bool bringForward = true);

    // The program's one call: kInstanceEventName, message kInstanceRunningMessage shown, the
    // other copy brought forward.
    bool checkAtLoginWindow();

    // True once this process holds the marker.
    bool holdsMarker() const { return held_.has_value(); }

private:
    Dispatcher& ui_;
    ShowMessage messageBox_;
    RaiseWindow raiseWindow_;
    std::unique_ptr<platform::InstanceChannel> channel_;
    std::optional<std::string> held_;  // the marker name this process holds
    bool claimed_ = false;             // the channel has been used (it claims once)
    Liveness alive_;
};

}  // namespace tarvo
