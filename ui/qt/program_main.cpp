#include "ui/qt/program_main.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "app/deployment.h"
#include "app/entry.h"
#include "app/login.h"
#include "app/single_instance.h"
#include "desktop/icons/program_icon.h"
#include "desktop/tray_icon.h"
#include "nodes/node_cache.h"
#include "nodes/node_list.h"
#include "platform/paths.h"
#include "ui/qt/look.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/tray/qt_tray_host.h"

namespace tarvo::qt {
namespace {

// SIGTERM, SIGINT and SIGHUP end the session the orderly way: the handler only writes a byte,
// the event loop does the rest.
int gSignalPipe[2] = {-1, -1};

void onStopSignal(int) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

class StopSignals {
public:
    explicit StopSignals(std::function<void()> stop) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
        ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [stop] {
            char b[16];
            [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], b, sizeof b);
            stop();
        });
        struct sigaction sa = {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, &old_[sig]);
    }
    ~StopSignals() {
        if (!notifier_) return;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &old_[sig], nullptr);
        notifier_.reset();
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction old_[NSIG] = {};
};

}  // namespace

int runProgram(const ProgramSeams& seams) {
    QApplication& app = *qApp;
    // The program ends when its window registry is empty, not when Qt thinks so.
    app.setQuitOnLastWindowClosed(false);
    applyLook(app);
    const std::string folder =
        seams.programFolder.empty() ? platform::programFolder() : seams.programFolder;

    QtFrontEnd frontEnd;
    QtMessageBox messageBox;
    QtTrayHost trayHost;
    FileProfile profile;
    Program* program = nullptr;

    SingleInstanceGuard instance(
        frontEnd.dispatcher(),
        [&](const std::string& text, const std::string& caption, int) {
            messageBox.show(text, caption);
        },
        [&] {
            if (!program) return;
            for (auto& w : program->windows().windows())
                if (w->visible()) w->raise();
        });

    const std::string apiBase = loadDeployment(folder).apiBase();

    ProgramServices services;
    services.runLogin = [apiBase](AppState& state, const LoginTarget& target,
                                  const std::string& user, const std::string& password) {
        runLogin(state, target, apiBase, user, password);
    };
    services.login.programFolder = [folder] { return folder; };
    services.login.folderWritable = [](const std::string& f) {
        return platform::folderWritable(f);
    };
    services.login.userConfigFolder = [] { return platform::userConfigFolder(); };
    services.login.profile = &profile;
    // Another copy runs: it has been told to come forward; this one ends, with code 0.
    services.login.singleInstanceCheck = [&] {
        std::string name = seams.instanceName;
        bool alone = name.empty()
                         ? instance.checkAtLoginWindow()
                         : instance.Check(name, true, std::string(kInstanceRunningMessage));
        if (!alone && program) program->windows().abandonAll();
    };
    services.messageBox = &messageBox;

    MainWindowHooks& main = services.main;
    main.trayAdd = [&](MainWindow&) { appState().trayIcon->add(&trayHost, 0, false, ""); };
    main.trayAttachEvents = [&](MainWindow& w) {
        auto alive = w.aliveToken();
        appState().trayIcon->attachEvents(
            [&w, alive](int code) {
                if (Liveness::alive(alive)) w.trayEvent(code);
            },
            true);
    };
    main.traySetTip = [](const std::string& tip) { appState().trayIcon->setTip(tip); };
    main.traySetIcon = [] { appState().trayIcon->setIconFromIco(programIconIco()); };
    main.trayRemove = [] {
        appState().trayIcon->ownerDestroyed();
        appState().trayIcon->remove();
    };
    main.trayAvailable = [] {
        return minimiseAction(*appState().trayIcon) == MinimiseAction::HideInTray;
    };

    main.computeDataFolder = [] { return computeDataFolder(); };
    main.loadNodeCaches = [&](MainWindow& w) {
        NodeCacheLoadHooks hooks;
        hooks.showAccount = [&w](const AccountPanelTexts& t) {
            w.标签_用户名.setText(t.userName);
            w.标签_到期时间.setText(t.expiryText);
        };
        hooks.showConnection = [&w] { w.resetConnectionDisplay(); };
        hooks.showOptions = [&w] { w.showLoadedOptions(); };
        hooks.startRefresh = [&] {
            RefreshTarget target{&frontEnd.dispatcher(), &w, w.aliveToken()};
            program->startWorker(
                [target, apiBase] { refreshNodeList(appState(), target, apiBase); });
        };
        loadNodeCaches(appState(), hooks);
    };
    main.saveNodeCaches = [](MainWindow&) { saveNodeCaches(appState()); };

    Program p(frontEnd, std::move(services));
    program = &p;
    StopSignals stopSignals([&p] { p.endSession(); });
    p.start();
    if (seams.started) seams.started(p, frontEnd);
    int code = p.runLoop();
    program = nullptr;
    return code;
}

}  // namespace tarvo::qt
