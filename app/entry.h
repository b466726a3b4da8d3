#pragma once
// Start-up and the message loop: the application state, the crash guard, the first login window,
// and the loop that runs while the program has a window.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/connection_control.h"
#include "app/dispatcher.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/model/window.h"

namespace tarvo {

// Everything a window of the program reaches: the state, the UI thread, the window registry and
// the services of the other parts of the program.
struct AppContext {
    AppState& state;
    Dispatcher& ui;
    model::WindowRegistry& windows;
    LoginServices login;
    MainWindowHooks main;
    ConnectionControl* connection = nullptr;
    MessageBox* messageBox = nullptr;

    void hangUp() const {
        if (connection) connection->hangUp();
    }
};

// The window front end the program runs on.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual Dispatcher& dispatcher() = 0;
    // Renders the registry's windows as they come and go.
    virtual void attach(model::WindowRegistry& windows) = 0;
    // Runs the message loop; returns when the registry holds no window.
    virtual void runLoop(model::WindowRegistry& windows) = 0;
};

// The account login as a worker body: `runLogin` with the service's address bound.
using LoginRunner = std::function<void(AppState&, const LoginTarget&, const std::string& userName,
                                       const std::string& password)>;

struct ProgramServices {
    LoginServices login;  // startLogin is filled by the program from `runLogin`
    MainWindowHooks main;
    ConnectionControl* connection = nullptr;
    MessageBox* messageBox = nullptr;
    LoginRunner runLogin;
};

class Program {
public:
    Program(FrontEnd& frontEnd, ProgramServices services);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Start-up: the state (with its exit routine), the crash guard, the login window.
    void start();
    // The message loop, then the end: waits for running workers. Returns the exit code, 0.
    int runLoop();
    // start(), then runLoop().
    int run();
    // The session ends (the desktop logs out or asks the program to stop): hang up, then destroy
    // every window with its destroy event, so what an exit saves is saved; the loop then ends.
    void endSession();

    AppContext& context() { return *ctx_; }
    model::WindowRegistry& windows() { return windows_; }
    // Runs `body` on a worker thread of its own; the program waits for it before it ends.
    void startWorker(std::function<void()> body);
    // Waits for every worker started so far.
    void joinWorkers();

private:
    FrontEnd& frontEnd_;
    ProgramServices services_;
    model::WindowRegistry windows_;
    std::unique_ptr<AppContext> ctx_;
    NoConnection noConnection_;
    std::mutex workersMutex_;
    std::vector<std::thread> workers_;
};

}  // namespace tarvo
