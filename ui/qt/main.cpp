// The program: the Qt application, the front end, and the services of the other parts wired
// into the windows. Reads no command-line options of its own and ends with code 0.
#include <QApplication>

#include "app/entry.h"
#include "app/single_instance.h"
#include "desktop/icons/program_icon.h"
#include "desktop/tray_icon.h"
#include "platform/paths.h"
#include "ui/qt/look.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/tray/qt_tray_host.h"

int main(int argc, char** argv) {
    using namespace tarvo;
    QApplication app(argc, argv);
    // The program ends when its window registry is empty, not when Qt thinks so.
    app.setQuitOnLastWindowClosed(false);
    qt::applyLook(app);

    qt::QtFrontEnd frontEnd;
    qt::QtMessageBox messageBox;
    qt::QtTrayHost trayHost;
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

    ProgramServices services;
    services.login.programFolder = [] { return platform::programFolder(); };
    services.login.folderWritable = [](const std::string& f) {
        return platform::folderWritable(f);
    };
    services.login.userConfigFolder = [] { return platform::userConfigFolder(); };
    services.login.profile = &profile;
    // Another copy runs: it has been told to come forward; this one ends, with code 0.
    services.login.singleInstanceCheck = [&] {
        if (!instance.checkAtLoginWindow() && program) program->windows().abandonAll();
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

    Program p(frontEnd, std::move(services));
    program = &p;
    int code = p.run();
    program = nullptr;
    return code;
}
