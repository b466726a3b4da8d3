// Hostile service replies through the real program: the stand-in service's fault modes answer
// the node-list refresh of a logged-in main window. The program must not crash, must show the
// refresh's failure text, and must keep the catalogue it had.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "../support/qt_program.h"
#include "app/confirm_window.h"
#include "app/entry.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "nodes/node_list.h"
#include "service/testing/service_process.h"
#include "ui/qt/program_main.h"
#include "ui/qt/qt_front_end.h"

using namespace tarvo;
namespace fs = std::filesystem;

namespace {

// One hostile reply: its label, the command that arms it at the service, and the status text
// expected once its refresh ends.
struct Fault {
    const char* name;
    std::string control;   // the service's fault command for the next node-list request
    std::string expected;  // what 标签_状态1 shows when the refresh has ended
};

// The catalogue as the user could see it change: every node's domain and status, in order.
std::string catalogueFingerprint() {
    // The fingerprint is read under the catalogue lock so the groups are not read while another
    // holder of the lock changes them.
    AppState& s = appState();
    std::lock_guard<CriticalSectionLock> hold(s.catalogue.lock);
    std::string out;
    for (const NodeGroup& g : s.catalogue.groups)
        for (const NodeRecord& n : g.nodes) out += n.domain + ":" + std::to_string(n.status) + ";";
    return out;
}

// Logs in, waits for the first refresh to fill the catalogue, then for each fault arms it, starts
// a refresh and records the status text and whether the catalogue changed.
TEST(HostileServiceEndToEnd, FailedRefreshesShowTheirTextAndKeepTheCatalogue) {
    tarvo::testing::testApplication();
    tarvo::testing::ServiceProcess svc;
    ASSERT_TRUE(svc.running()) << svc.error();
    tarvo::testing::TestInstall install(svc.port());
    const std::string folder = install.folder();

    // times=1 makes each fault answer only the next node-list request.
    const std::string serverlist = "fault?endpoint=serverlist&times=1&kind=";
    // Expected texts: error 1 for status 503, a truncated body and one over the size cap; 2 for a
    // non-JSON or empty body; the reply's own code for code 500; the parse-error text when data is
    // not a list or every node has status -1.
    const std::string downloadError = " | 下载节点数据错误:";
    // Error 1: no answer or a status other than 200; 2: not JSON; else the reply's own code.
    std::vector<Fault> faults{
        {"status 503", serverlist + "status&value=503", downloadError + "1"},
        {"not JSON", serverlist + "notjson", downloadError + "2"},
        {"empty body", serverlist + "empty", downloadError + "2"},
        {"truncated", serverlist + "truncated", downloadError + "1"},
        {"over the size cap", serverlist + "huge&value=70000000", downloadError + "1"},
        {"code not 200",
         serverlist +
             "body&text=" + tarvo::testing::percentEncode(R"({"code":500,"msg":"维护中"})"),
         downloadError + "500"},
        {"data not a list",
         serverlist +
             "body&text=" + tarvo::testing::percentEncode(R"({"code":200,"msg":"","data":{}})"),
         std::string(kRefreshParseErrorText)},
        {"every node abandoned",
         serverlist + "body&text=" +
             tarvo::testing::percentEncode(
                 R"({"code":200,"msg":"","data":[{"province":"广东","city":"深圳",)"
                 R"("domain":"x.nodes.example","isp":"电信","url":"u","update_time":"1",)"
                 R"("status":-1}]})"),
         std::string(kRefreshParseErrorText)},
    };

    // State shared by the timer callbacks: `before` is the fingerprint after the first refresh,
    // `next` the fault in play, `waiting` whether its refresh has been started but not yet judged.
    Program* program = nullptr;
    qt::QtFrontEnd* frontEnd = nullptr;
    std::string before;
    std::vector<std::string> outcomes;
    size_t next = 0;
    bool waiting = false;
    std::string stuckAt;
    auto main = [&] { return program->windows().find<MainWindow>(); };

    QTimer driver, deadline;
    deadline.setSingleShot(true);
    // On timeout the fault that hung is recorded and all windows are abandoned, so runProgram
    // returns instead of the test hanging.
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        stuckAt = next < faults.size() ? faults[next].name : "end";
        driver.stop();
        program->windows().abandonAll();
    });
    // Every 20 ms: log in while only the login window shows, take the baseline once the first
    // refresh is done, then on each tick either judge the refresh started earlier or arm the next
    // fault and start one.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* login = program->windows().find<LoginWindow>(); login && !main()) {
            // The login button stays disabled until the window is ready; an early tick returns and
            // the next tick tries again.
            if (!login->按钮_登录.enabled()) return;
            login->编辑框_账号.userEdit("demo");
            login->编辑框_密码.userEdit("demo123");
            QTest::mouseClick(frontEnd->renderer().widget(login->按钮_登录), Qt::LeftButton);
            return;
        }
        MainWindow* m = main();
        if (!m) return;
        const std::string status = m->标签_状态1.text();
        // An empty `before` means the baseline is not yet taken; nothing is armed until the first
        // refresh shows its done text and the busy flag is clear.
        if (before.empty()) {
            // The first refresh of the window has filled the catalogue.
            if (status != kRefreshDoneText || appState().refreshBusy) return;
            before = catalogueFingerprint();
        }
        if (waiting) {
            // A refresh counts as ended only when the busy flag is clear and the status no longer
            // shows the running text.
            if (appState().refreshBusy || status == kRefreshRunningText) return;
            outcomes.push_back(
                std::string(faults[next].name) + ": " + status +
                (catalogueFingerprint() == before ? " (catalogue kept)" : " (catalogue CHANGED)"));
            waiting = false;
            ++next;
        }
        // After the last fault, abandoning the windows ends the program loop.
        if (next == faults.size()) {
            driver.stop();
            deadline.stop();
            program->windows().abandonAll();
            return;
        }
        ASSERT_TRUE(svc.control(faults[next].control).ok()) << faults[next].control;
        // Clearing the status first means the text judged later comes from this refresh, not from
        // the previous one.
        m->标签_状态1.setText({});
        // The refresh is started through the command directly, so one refresh follows each armed
        // fault.
        program->context().main.refreshCommand(*m);
        waiting = true;
    });
    qt::ProgramSeams seams;
    seams.programFolder = folder;
    seams.instanceName = "tarvo-e2e-hostile-" + std::to_string(::getpid());
    seams.started = [&](Program& p, qt::QtFrontEnd& fe) {
        program = &p;
        frontEnd = &fe;
        driver.start(20);
        deadline.start(60000);
    };
    // runProgram runs the program's own loop until its windows are gone; the processEvents call
    // delivers events still queued after it returns.
    int code = qt::runProgram(seams);
    QCoreApplication::processEvents();
    EXPECT_EQ(stuckAt, "") << "stopped at this fault";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(before.empty());
    // One outcome per fault, each expected to show its text with the catalogue kept.
    ASSERT_EQ(outcomes.size(), faults.size());
    for (size_t i = 0; i < faults.size(); ++i)
        EXPECT_EQ(outcomes[i],
                  std::string(faults[i].name) + ": " + faults[i].expected + " (catalogue kept)");
}

}  // namespace
