// The program end to end against the stand-in service: in this process with the program's own
// wiring (driving its real widgets), and as the real program file in a process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "../support/qt_program.h"
#include "app/confirm_window.h"
#include "app/entry.h"
#include "service/testing/service_process.h"
#include "support/profile.h"
#include "ui/qt/program_main.h"
#include "ui/qt/qt_front_end.h"

extern char** environ;

using namespace tarvo;
namespace fs = std::filesystem;

namespace {

using tarvo::testing::click;
using tarvo::testing::typeInto;

// The started hook runs once the program's windows are up. It puts two timers on the test
// application: one acts like a user every 50 ms, and one is a 30 s deadline. Because of the
// deadline, a stuck flow ends the loop and the test does not hang.
TEST(EndToEnd, LogInLogOutLogInAgainAndExit) {
    tarvo::testing::testApplication();
    tarvo::testing::ServiceProcess svc;
    ASSERT_TRUE(svc.running()) << svc.error();
    tarvo::testing::TestInstall install(svc.port());

    // seen records each screen the driver acted on, in order. step counts the filled main windows
    // handled so far, so the first one gets 按钮_注销 and the second gets 按钮_关闭.
    std::vector<std::string> seen;
    int step = 0;
    bool timedOut = false;
    qt::ProgramSeams seams;
    seams.programFolder = install.folder();
    // The instance name carries the pid, so two runs of this test at the same time get different
    // names.
    seams.instanceName = "tarvo-e2e-" + std::to_string(::getpid());
    seams.started = [&](Program& p, qt::QtFrontEnd& fe) {
        auto* driver = new QTimer(&tarvo::testing::testApplication());
        auto* deadline = new QTimer(&tarvo::testing::testApplication());
        deadline->setSingleShot(true);
        // When the deadline fires, it sets timedOut, stops the driver and calls abandonAll on the
        // windows. The test expects this to make runProgram return, so the checks below still run.
        QObject::connect(deadline, &QTimer::timeout, [&p, &timedOut, driver] {
            timedOut = true;
            driver->stop();
            p.windows().abandonAll();
        });
        QObject::connect(driver, &QTimer::timeout, [&, driver] {
            // The confirm window is answered first, because the main window is still present
            // underneath it. Main is only acted on once 标签_已选线路 has text. Login is only acted on
            // while its button is enabled and no main window exists, so a login already in flight
            // is not typed into again.
            auto& w = p.windows();
            auto* login = w.find<LoginWindow>();
            auto* main = w.find<MainWindow>();
            auto* confirm = w.find<ConfirmWindow>();
            if (confirm) {
                seen.push_back(confirm->标签_温馨提示.text());
                click(fe, confirm->按钮_确定);
            } else if (main && !main->标签_已选线路.text().empty()) {
                // creation has run to its end
                seen.push_back("main " + main->标签_用户名.text() + " " +
                               main->标签_到期时间.text());
                // The first filled main window clicks 按钮_注销, which leads to "是否确定注销？" and back to
                // login. The second clicks 按钮_关闭, which leads to the exit confirmation.
                click(fe, step++ == 0 ? main->按钮_注销 : main->按钮_关闭);
            } else if (login && login->按钮_登录.enabled() && !main) {
                seen.push_back("login " + login->编辑框_账号.text());
                typeInto(fe, login->编辑框_账号, "demo");
                typeInto(fe, login->编辑框_密码, "demo123");
                click(fe, login->按钮_登录);
            }
            // Once the registry is empty the driver stops, so it never ticks over windows that are
            // gone.
            if (w.empty()) driver->stop();
        });
        driver->start(50);
        deadline->start(30000);
    };
    int code = qt::runProgram(seams);
    // Events still posted when the loop returned are run before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(code, 0);
    // The first login window is empty (its account box has the focus, so no hint); the one after
    // the logout shows the remembered account.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "login ", "main demo 2099-12-31 23:59:59到期", "是否确定注销？",
                        "login demo", "main demo 2099-12-31 23:59:59到期", "是否确定退出程序？"}));
    // After the run, the profile names demo as the current user and the node-list cache for demo
    // exists. The service state must report "login":2, one for each login.
    EXPECT_EQ(readProfileString(install.folder() + "APP.INI", "YongHu", "DangQian"), "demo");
    EXPECT_TRUE(fs::exists(install.cacheFolder() + "demo_JieDianLieBiao.BIN"));
    EXPECT_NE(svc.control("state").body.find("\"login\":2"), std::string::npos);
}

TEST(EndToEnd, RealProgramLogsInByItselfAndSavesWhenTheSessionEnds) {
    tarvo::testing::ServiceProcess svc;
    ASSERT_TRUE(svc.running()) << svc.error();
    tarvo::testing::TestInstall install(svc.port());
    // The built program is copied into the install folder. The APP.INI written next to it uses
    // CRLF lines and gives demo as the current user with a password and JiZu and ZiDong set. The
    // test relies on this for the program to log in with no input.
    fs::copy_file(TARVO_BINARY_DIR "/tarvoip", install.folder() + "tarvoip");
    std::ofstream(install.folder() + "APP.INI")
        << "[YongHu]\r\nDangQian=demo\r\n[demo]\r\nMiMi=demo123\r\nJiZu=1\r\nZiDong=1\r\n";

    std::string program = install.folder() + "tarvoip";
    // The child's environment is built from scratch. Qt uses the offscreen platform, the XDG
    // folders point under the temp folder, and HOME is passed only when the test has one.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "XDG_CACHE_HOME=" + install.temp.path() + "/cache",
                                    "XDG_CONFIG_HOME=" + install.temp.path() + "/config",
                                    "XDG_RUNTIME_DIR=" + install.temp.path()};
    if (const char* home = getenv("HOME")) env.push_back(std::string("HOME=") + home);
    std::vector<char*> envp;
    // envp and argv point into the strings of env and program, so those must stay alive until
    // posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Logged in and the main window created: it has asked for the node list.
    bool listed = false;
    // The state is polled up to 300 times, 50 ms apart (about 15 s). listed becomes true once the
    // state no longer contains "serverlist":0, meaning the node list has been asked for.
    for (int i = 0; i < 300 && !listed; ++i) {
        listed = svc.control("state").body.find("\"serverlist\":0") == std::string::npos;
        if (!listed) QTest::qWait(50);
    }
    EXPECT_TRUE(listed);
    ::kill(pid, SIGTERM);
    int status = 0;
    // The test makes up to 200 non-blocking waitpid calls, 50 ms apart (about 10 s), and qWait
    // keeps events running in between. If the child is still alive after that, it is killed and
    // reaped with a blocking wait before the test fails, so no process is left behind.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            break;
        }
        QTest::qWait(50);
    }
    if (pid != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    // WEXITSTATUS only means something after a normal exit, so a death by signal fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(install.cacheFolder() + "demo_JieDianLieBiao.BIN"));
    EXPECT_EQ(readProfileString(install.folder() + "APP.INI", "demo", "ZiDong"), "1");
}

}  // namespace
