#pragma once
// A user-interface thread for window tests: a queue the test pumps, an in-memory INI store with
// the desktop's key-by-key semantics, and a log of the calls the windows make outside.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "app/entry.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/queue_dispatcher.h"
#include "support/profile.h"

namespace tarvo::wtest {

// Waits do not sleep: they record the time asked for and run what is queued.
class TestDispatcher final : public Dispatcher {
public:
    void post(std::function<void()> task) override { queue.post(std::move(task)); }
    void wait(int ms) override {
        waits.push_back(ms);
        if (onWait) onWait(ms);
        queue.pump();
    }
    int pump() { return queue.pump(); }
    QueueDispatcher queue;
    std::vector<int> waits;
    std::function<void(int)> onWait;
};

// APP.INI in a real folder, read and written through the program's own INI store.
class IniFiles {
public:
    void set(const std::string& path, const std::string& section, const std::string& key,
             const std::string& value) {
        writeProfileString(path, section, key, value);
    }
    std::string get(const std::string& path, const std::string& section, const std::string& key) {
        return readProfileString(path, section, key, "<missing>");
    }
};

class RecordingConnection final : public ConnectionControl {
public:
    explicit RecordingConnection(std::vector<std::string>& log) : log_(log) {}
    void hangUp() override { log_.push_back("hangUp"); }

private:
    std::vector<std::string>& log_;
};

struct LoginCall {
    LoginTarget target;
    std::string user;
    std::string password;
};

// State, registry and context of one program run, with every outside call recorded in `log`.
struct Harness {
    Harness() {
        std::filesystem::create_directories(programFolder());
        ctx.login.programFolder = [this] { return programFolder(); };
        ctx.login.folderWritable = [this](const std::string&) { return programFolderWritable; };
        ctx.login.userConfigFolder = [this] { return configFolder(); };
        ctx.login.profile = &store;
        ctx.login.singleInstanceCheck = [this] { log.push_back("singleInstanceCheck"); };
        ctx.login.startLogin = [this](const LoginTarget& t, const std::string& u,
                                      const std::string& p) {
            log.push_back("startLogin " + u + "/" + p);
            logins.push_back({t, u, p});
        };
        auto rec = [this](const char* name) {
            return [this, name](MainWindow&) { log.push_back(name); };
        };
        ctx.main.trayAdd = rec("trayAdd");
        ctx.main.trayAttachEvents = rec("trayAttachEvents");
        ctx.main.traySetTip = [this](const std::string& tip) {
            log.push_back("traySetTip " + tip);
        };
        ctx.main.traySetIcon = [this] { log.push_back("traySetIcon"); };
        ctx.main.trayRemove = [this] { log.push_back("trayRemove"); };
        ctx.main.computeDataFolder = [this] {
            log.push_back(
                std::string("computeDataFolder locks=") +
                (state.catalogue.lock.IsCreated() && state.vpnState.lock.IsCreated() ? "1" : "0"));
            return std::string("/home/u/.cache/tarvoip/");
        };
        ctx.main.createListColumns = [this](MainWindow& w) {
            log.push_back("createListColumns");
            w.createStandardColumns();
        };
        ctx.main.loadNodeCaches = rec("loadNodeCaches");
        ctx.main.refreshCommand = rec("refreshCommand");
        ctx.main.saveNodeCaches = rec("saveNodeCaches");
        ctx.main.loadSelectedNode = [this](MainWindow&) {
            log.push_back("loadSelectedNode");
            return lastNode;
        };
        ctx.main.loadSettings = rec("loadSettings");
        ctx.main.saveSettings = rec("saveSettings");
        ui.onWait = [this](int ms) { log.push_back("wait " + std::to_string(ms)); };
    }

    ~Harness() {
        windows.setListener({});
        state.catalogue.lock.Delete();
        state.vpnState.lock.Delete();
    }

    std::string programFolder() const { return temp.path() + "/opt/tarvoip/"; }
    std::string configFolder() const { return temp.path() + "/home/.config/tarvoip/"; }
    std::string iniPath() const { return programFolder() + "APP.INI"; }

    // The login worker's writes on success, as the account login posts them.
    void succeedLogin(size_t i = 0) {
        LoginTarget t = logins.at(i).target;
        ui.post([t] {
            if (Liveness::alive(t.viewAlive)) t.view->raiseLoggedIn();
        });
        ui.post([t] {
            if (Liveness::alive(t.viewAlive)) t.view->hideLoginWindow();
        });
        ui.pump();
    }

    // Logs in as bob the way the program does: login window, worker success, hand-over. The
    // main window that came, or null.
    MainWindow* logIn() {
        state.loggedOut = true;
        auto& login = windows.load<LoginWindow>(ctx);
        login.编辑框_账号.userEdit("bob");
        login.按钮_登录.click();
        succeedLogin();
        logins.clear();
        return windows.find<MainWindow>();
    }

    testing::TempFolder temp;
    AppState state;
    TestDispatcher ui;
    model::WindowRegistry windows{ui};
    FileProfile store;
    IniFiles ini;
    std::vector<std::string> log;
    RecordingConnection connection{log};
    std::vector<LoginCall> logins;
    NodeRecord lastNode;
    bool programFolderWritable = true;
    AppContext ctx{state, ui, windows, {}, {}, &connection, nullptr, nullptr, {}, nullptr};
};

}  // namespace tarvo::wtest
