/*
 * Runs the whole program on an existing QApplication. It applies the look and builds the Qt front
 * end, message box, tray host and single-instance guard. It then loads the deployment and the
 * dialler, fills ProgramServices with lambdas that tie login, tray, node-tab and cache work to the
 * windows, and starts Program and its loop. Many lambdas capture this function's locals by
 * reference; Program p is declared after those locals, so it is destroyed before them. The pointer
 * program is null until p exists and again after the loop, and the guard's callbacks check it.
 */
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
#include "desktop/options.h"
#include "desktop/tray_icon.h"
#include "nodes/node_cache.h"
#include "nodes/node_list.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "ui/qt/look.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/tray/qt_tray_host.h"
#include "vpn/adapter_picker_window.h"

namespace tarvo::qt {
namespace {

// SIGTERM, SIGINT and SIGHUP end the session the orderly way: the handler only writes a byte,
// the event loop does the rest.
int gSignalPipe[2] = {-1, -1};

// This runs in signal context, so it only writes one byte to the socket pair. The write end is
// non-blocking, so if the buffer is full the byte is dropped instead of stalling.
void onStopSignal(int) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

class StopSignals {
public:
    // If socketpair fails, no notifier or handler is installed and the destructor does nothing, so
    // the signals keep their previous actions.
    explicit StopSignals(std::function<void()> stop) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
        ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        // This runs on the event loop. A read of up to 16 bytes drains bytes from several signals
        // at once, and stop runs once per wake-up.
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [stop] {
            char b[16];
            [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], b, sizeof b);
            stop();
        });
        struct sigaction sa = {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        // With SA_RESTART, system calls interrupted by these signals resume instead of failing
        // with EINTR.
        sa.sa_flags = SA_RESTART;
        // The previous actions are stored in old_, indexed by signal number, so the destructor can
        // put them back.
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, &old_[sig]);
    }
    ~StopSignals() {
        if (!notifier_) return;
        // The old handlers are restored before the pair is closed, so onStopSignal cannot write to
        // a closed descriptor.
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
    // main constructs the QApplication before calling here, so qApp is set.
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

    // The last callback raises every visible window of the running program, and does nothing while
    // program is still null.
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

    const Deployment deployment = loadDeployment(folder);
    const std::string apiBase = deployment.apiBase();
    // The dialler library named by the deployment file, loaded from the program's folder at the
    // first dial; its progress reaches the open main window's controller through the hub.
    ConnectionHub hub;
    LibraryDialler dialler(
        folder, deployment.diallerLibrary, frontEnd.dispatcher(),
        [&hub](const std::string& message, int32_t code) { hub.progress(message, code); });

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
        // An empty instanceName uses the guard's login-window check, while a test-supplied name
        // checks that marker instead. If another copy is found and Program exists, all its windows
        // are abandoned.
        bool alone = name.empty()
                         ? instance.checkAtLoginWindow()
                         : instance.Check(name, true, std::string(kInstanceRunningMessage));
        if (!alone && program) program->windows().abandonAll();
    };
    services.messageBox = &messageBox;
    services.connection = &hub;
    services.dialler = &dialler;
    services.apiBase = apiBase;
    services.hub = &hub;

    MainWindowHooks& main = services.main;
    main.trayAdd = [&](MainWindow&) { appState().trayIcon->add(&trayHost, 0, false, ""); };
    // The tray callback holds the window by reference, so it checks the alive token first and
    // ignores events that arrive after that window is gone.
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
    // When this returns false, MainWindow minimises normally instead of hiding, as
    // MinimiseWithoutANotificationAreaKeepsTheWindowReachable checks.
    main.trayAvailable = [] {
        return minimiseAction(*appState().trayIcon) == MinimiseAction::HideInTray;
    };

    main.computeDataFolder = [] { return computeDataFolder(); };
    // The node tab and settings page of each main window: list, combo, search, selection,
    // favourites and options, with the cache load around them.
    auto startRefresh = [&](MainWindow& w) {
        // program is dereferenced here, which works because refreshes come from windows that
        // Program p owns. apiBase is copied into the worker.
        RefreshTarget target{&frontEnd.dispatcher(), &w, w.aliveToken()};
        program->startWorker([target, apiBase] { refreshNodeList(appState(), target, apiBase); });
    };
    NodeTabServices tab;
    tab.startRefresh = startRefresh;
    tab.connect = [](MainWindow& w) { w.connection().menuConnect(); };
    tab.disconnect = [](MainWindow& w) { w.connection().menuDisconnect(); };
    tab.openAdapterPicker = [](MainWindow& w) {
        return openAdapterPicker(w.registry(), w, appState(), platform::listNetworkInterfaces);
    };
    // The hooks capture the window by reference, and startRefresh is copied into them together
    // with its own by-reference captures.
    tab.baseLoadHooks = [startRefresh](MainWindow& w) {
        NodeCacheLoadHooks hooks;
        hooks.showAccount = [&w](const AccountPanelTexts& t) {
            w.标签_用户名.setText(t.userName);
            w.标签_到期时间.setText(t.expiryText);
        };
        hooks.showConnection = [&w] { w.resetConnectionDisplay(); };
        hooks.showOptions = [&w] { w.showLoadedOptions(); };
        hooks.startRefresh = [&w, startRefresh] { startRefresh(w); };
        return hooks;
    };
    installNodeTabHooks(main, std::move(tab));
    main.saveNodeCaches = [](MainWindow&) { saveNodeCaches(appState()); };

    // The services are moved into Program, so every hook has to be filled before this line.
    // Setting program afterwards lets the guard's callbacks reach it.
    Program p(frontEnd, std::move(services));
    program = &p;
    // A stop signal asks Program to end its session rather than quitting Qt directly, so the usual
    // teardown still runs.
    StopSignals stopSignals([&p] { p.endSession(); });
    p.start();
    if (seams.started) seams.started(p, frontEnd);
    int code = p.runLoop();
    // program is cleared before p is destroyed, so a late guard callback finds it null.
    program = nullptr;
    return code;
}

}  // namespace tarvo::qt
