#pragma once
// What the tests that drive real Qt windows share: the one application object, a program folder
// as an installation has it, and user-like typing and clicking.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/temp_folder.h"
#include "app/model/controls.h"
#include "ui/qt/qt_front_end.h"

namespace tarvo::testing {

// Created on first use and kept for the process: Qt allows one, and widgets need it first.
inline QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "tarvo-test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// A program folder with the deployment file naming the service on loopback (and a dialler
// library copied in when one is given), and per-user folders of its own.
class TestInstall {
public:
    explicit TestInstall(int servicePort, const std::string& diallerPath = {}) {
        std::filesystem::create_directories(folder());
        std::ofstream ini(folder() + "tarvoip.ini");
        ini << "[service]\r\nhost=127.0.0.1\r\nport=" << servicePort << "\r\n";
        if (!diallerPath.empty()) {
            const std::string name = std::filesystem::path(diallerPath).filename().string();
            std::filesystem::copy_file(diallerPath, folder() + name);
            ini << "[dialler]\r\nlibrary=" << name << "\r\n";
        }
        setenv("XDG_CACHE_HOME", (temp.path() + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (temp.path() + "/config").c_str(), 1);
    }
    std::string folder() const { return temp.path() + "/app/"; }
    std::string cacheFolder() const { return temp.path() + "/cache/tarvoip/"; }
    TempFolder temp;
};

// Types into a box the way a user does: focus, then keys.
inline void typeInto(qt::QtFrontEnd& fe, model::EditBox& box, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(fe.renderer().widget(box));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

inline void click(qt::QtFrontEnd& fe, model::Control& c) {
    QWidget* w = fe.renderer().widget(c);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
}

}  // namespace tarvo::testing
