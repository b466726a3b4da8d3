// The program: the Qt application, the front end, and the services of the other parts wired
// into the windows. Reads no command-line options of its own and ends with code 0.
#include <QApplication>

#include "app/entry.h"
#include "platform/paths.h"
#include "ui/qt/look.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/qt_message_box.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program ends when its window registry is empty, not when Qt thinks so.
    app.setQuitOnLastWindowClosed(false);
    tarvo::qt::applyLook(app);

    tarvo::qt::QtFrontEnd frontEnd;
    tarvo::qt::QtMessageBox messageBox;
    tarvo::FileProfile profile;

    tarvo::ProgramServices services;
    services.login.programFolder = [] { return tarvo::platform::programFolder(); };
    services.login.folderWritable = [](const std::string& f) {
        return tarvo::platform::folderWritable(f);
    };
    services.login.userConfigFolder = [] { return tarvo::platform::userConfigFolder(); };
    services.login.profile = &profile;
    services.messageBox = &messageBox;

    tarvo::Program program(frontEnd, std::move(services));
    return program.run();
}
