/*
 * Program drives a run. start() builds the state, installs the crash guard, assembles the shared
 * AppContext and loads the login window. runLoop() runs the front end until no window remains,
 * then joins workers and deletes the locks. Login attempts become threads in workers_, guarded by
 * workersMutex_, and they are joined before the locks go.
 */
#include "app/entry.h"

#include "support/crash_guard.h"

namespace tarvo {

Program::Program(FrontEnd& frontEnd, ProgramServices services)
    : frontEnd_(frontEnd), services_(std::move(services)), windows_(frontEnd.dispatcher()) {}

Program::~Program() {
    // Joins any worker still running when runLoop was never reached.
    joinWorkers();
}

void Program::start() {
    // The state first; constructAppState also registers the exit routine that releases it.
    AppState& state = constructAppState();
    CrashGuard::Install();

    ctx_ = std::make_unique<AppContext>(AppContext{state, frontEnd_.dispatcher(), windows_,
                                                   services_.login, services_.main,
                                                   services_.connection, services_.messageBox});
    // Windows reach the connection only through ctx_->connection, which from here on is never
    // null.
    if (!ctx_->connection) ctx_->connection = &noConnection_;
    if (services_.runLogin) {
        LoginRunner runner = services_.runLogin;
        ctx_->login.startLogin = [this, runner, &state](const LoginTarget& target,
                                                        const std::string& user,
                                                        const std::string& password) {
            std::lock_guard<std::mutex> lock(workersMutex_);
            // The target, user name and password are copied into the thread, so the worker keeps
            // them after the boxes change; each login gets a new thread in workers_.
            workers_.emplace_back([runner, &state, target, user, password] {
                runner(state, target, user, password);
            });
        };
    }

    frontEnd_.attach(windows_);
    windows_.load<LoginWindow>(*ctx_);
}

int Program::runLoop() {
    // With no window loaded the loop is skipped, since it only returns once the registry is empty.
    if (!windows_.empty()) frontEnd_.runLoop(windows_);
    joinWorkers();
    windows_.collect();
    // The locks the main window created: no worker is left to hold them.
    if (ctx_) {
        ctx_->state.catalogue.lock.Delete();
        ctx_->state.vpnState.lock.Delete();
    }
    return 0;
}

int Program::run() {
    start();
    return runLoop();
}

void Program::endSession() {
    if (!ctx_ || windows_.empty()) return;
    // The hang-up comes first, so the line is down before any window's destroy event runs.
    ctx_->hangUp();
    // Newest first: a question window goes before the window that asked it.
    while (!windows_.empty()) windows_.windows().back()->destroy();
}

void Program::startWorker(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers_.emplace_back(std::move(body));
}

void Program::joinWorkers() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        // The list is swapped out under the lock and joined outside it, so a worker that calls
        // startWorker does not deadlock; threads added meanwhile wait for the next call.
        workers.swap(workers_);
    }
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

}  // namespace tarvo
