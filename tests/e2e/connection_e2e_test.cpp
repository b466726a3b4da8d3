// One connection end to end: the program's own wiring (the same runProgram as main()), its real
// widgets clicked offscreen, the simulated dialler library loaded by name from the program
// folder, and the stand-in service telling the IP lookup which node is connected.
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
#include "nodes/node_cache.h"
#include "service/testing/service_process.h"
#include "ui/qt/program_main.h"
#include "ui/qt/qt_front_end.h"
#include "vpn/connection_controller.h"

using namespace tarvo;
namespace fs = std::filesystem;

namespace {

// A node of the stand-in service's list with its exit address and location as the service
// reports them ("中国-广东-深圳", shown without the country and the dashes).
constexpr const char* kDomain = "gd-shenzhen-dx1.nodes.example";
constexpr const char* kExitIp = "当前IP：198.51.100.85";
constexpr const char* kPlace = "归属地：广东深圳";

using tarvo::testing::click;
using tarvo::testing::typeInto;

// The demo account's current-connection file as a previous run left it: the node to dial.
void writeCurrentConnection(const std::string& dataFolder) {
    fs::create_directories(dataFolder);
    AppState previous;
    previous.dataFolder = dataFolder;
    previous.account.userName = "demo";
    NodeRecord& n = previous.vpnState.currentNode;
    n.province = "广东";
    n.city = "深圳";
    n.domain = kDomain;
    n.isp = "电信";
    previous.vpnState.MuoShi = kProtocolPptp;
    ASSERT_TRUE(writeCurrentFile(previous));
}

// A check box is clicked near its left edge, where its box is.
void clickBox(qt::QtFrontEnd& fe, model::CheckBox& box) {
    QWidget* w = fe.renderer().widget(box);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

// The option "掉线自动重连" clicked on the settings page, then back to the node list.
std::string toggleAutoRedial(qt::QtFrontEnd& fe, MainWindow& m) {
    click(fe, m.按钮_软件设置);
    clickBox(fe, m.选择框_掉线自动重连);
    click(fe, m.按钮_全局代理);
    return std::string("redial ") + (m.选择框_掉线自动重连.checked() ? "on" : "off") +
           (appState().vpnState.policy.GengHuan ? ", record on" : ", record off");
}

// The domain the service names as connected, empty when none.
std::string serviceConnected(const tarvo::testing::ServiceProcess& svc) {
    std::string body = svc.control("state").body;
    const std::string key = "\"connected\":\"";
    size_t at = body.find(key);
    if (at == std::string::npos) return "?";
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

// One step of the walk: it acts once `ready` holds.
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
};

TEST(ConnectionEndToEnd, ConnectSwitchDropRedialDropAndLogout) {
    tarvo::testing::testApplication();
    tarvo::testing::ServiceProcess svc;
    ASSERT_TRUE(svc.running()) << svc.error();
    tarvo::testing::TestInstall install(svc.port(), SIM_DIALLER_DIR "libtarvo-dialler-sim.so");
    writeCurrentConnection(install.cacheFolder());

    std::vector<std::string> seen;   // what the user saw at each check point
    std::vector<std::string> trace;  // every state text shown, in order, repeats folded
    std::string stuckAt;
    qt::ProgramSeams seams;
    seams.programFolder = install.folder();
    seams.instanceName = "tarvo-e2e-conn-" + std::to_string(::getpid());
    // The walk's helpers and steps live in this frame, which outlasts the program's loop.
    Program* program = nullptr;
    qt::QtFrontEnd* frontEnd = nullptr;
    auto main = [&] { return program->windows().find<MainWindow>(); };
    auto screen = [&](const char* what) {
        MainWindow* m = main();
        seen.push_back(std::string(what) + ": " + m->标签_状态0.text() + " " +
                       m->标签_当前IP.text() + " " + m->标签_归属地.text() + " [" +
                       m->按钮_连接.caption() + "] service=" + serviceConnected(svc));
    };
    auto shows = [&](const std::string& state, const std::string& ip) {
        MainWindow* m = main();
        return m && m->标签_状态0.text() == state && m->标签_当前IP.text() == ip;
    };
    auto connectedAndLookedUp = [&] { return shows("状态：已连接", kExitIp); };
    // Whether the trace has shown `text` since index `from`.
    auto shownSince = [&](size_t from, const std::string& text) {
        for (size_t i = from; i < trace.size(); ++i)
            if (trace[i] == text) return true;
        return false;
    };
    size_t mark = 0;
    std::vector<Step> steps{
        {"login",
         [&] {
             auto* login = program->windows().find<LoginWindow>();
             return login && login->按钮_登录.enabled() && !main();
         },
         [&] {
             auto* login = program->windows().find<LoginWindow>();
             typeInto(*frontEnd, login->编辑框_账号, "demo");
             typeInto(*frontEnd, login->编辑框_密码, "demo123");
             click(*frontEnd, login->按钮_登录);
         }},
        {"main window created", [&] { return main() && !main()->标签_已选线路.text().empty(); },
         [&] {
             MainWindow* m = main();
             seen.push_back(std::string("loaded: ") + appState().vpnState.currentNode.domain);
             seen.push_back(toggleAutoRedial(*frontEnd, *m));
             screen("before");
             // No list selection: the connect button dials the loaded current node.
             click(*frontEnd, m->按钮_连接);
         }},
        {"connected", connectedAndLookedUp,
         [&] {
             screen("connected");
             mark = trace.size();
             click(*frontEnd, main()->按钮_切换IP);
         }},
        {"switched", [&] { return shownSince(mark, "状态：连接中..") && connectedAndLookedUp(); },
         [&] {
             screen("switched");
             mark = trace.size();
             // The tunnel drops under the client: only the dialler's tunnel IP tells.
             ASSERT_TRUE(svc.control("disconnect").ok());
         }},
        {"redialled after the drop",
         [&] { return shownSince(mark, "状态：已断开") && connectedAndLookedUp(); },
         [&] {
             screen("redialled");
             seen.push_back(toggleAutoRedial(*frontEnd, *main()));
             ASSERT_TRUE(svc.control("disconnect").ok());
         }},
        {"drop shown", [&] { return shows("状态：已断开", "当前IP：未连接"); },
         [&] {
             screen("dropped");
             MainWindow* m = main();
             seen.push_back("after the drop: state " +
                            std::to_string(appState().vpnState.currentNode.linkState) +
                            " watchdog " + std::to_string(m->时钟_连接后执行.period()));
             click(*frontEnd, m->按钮_连接);
         }},
        {"connected again", connectedAndLookedUp,
         [&] {
             screen("connected again");
             click(*frontEnd, main()->按钮_注销);
         }},
        {"logout question", [&] { return program->windows().find<ConfirmWindow>() != nullptr; },
         [&] { click(*frontEnd, program->windows().find<ConfirmWindow>()->按钮_确定); }},
        {"logged out", [&] { return !main() && program->windows().find<LoginWindow>() != nullptr; },
         [&] {
             seen.push_back("logged out: service=" + serviceConnected(svc));
             click(*frontEnd, program->windows().find<LoginWindow>()->按钮_关闭);
         }},
    };

    QTimer driver, deadline;
    deadline.setSingleShot(true);
    size_t next = 0;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        stuckAt = next < steps.size() ? steps[next].name : "end";
        driver.stop();
        program->windows().abandonAll();
    });
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (MainWindow* m = main()) {
            if (trace.empty() || trace.back() != m->标签_状态0.text())
                trace.push_back(m->标签_状态0.text());
        }
        if (next < steps.size() && steps[next].ready()) steps[next++].act();
        if (next == steps.size() || program->windows().empty()) {
            driver.stop();
            deadline.stop();
        }
    });
    seams.started = [&](Program& p, qt::QtFrontEnd& fe) {
        program = &p;
        frontEnd = &fe;
        driver.start(20);
        deadline.start(30000);
    };
    int code = qt::runProgram(seams);
    QCoreApplication::processEvents();
    EXPECT_EQ(stuckAt, "") << "the walk stopped at this step";
    EXPECT_EQ(code, 0);

    const std::string up =
        std::string("状态：已连接 ") + kExitIp + " " + kPlace + " [断  开] service=" + kDomain;
    EXPECT_EQ(seen, (std::vector<std::string>{
                        std::string("loaded: ") + kDomain,
                        "redial on, record on",
                        "before: 状态：未连接 当前IP：未连接 归属地：未连接 [连  接] service=",
                        "connected: " + up,
                        "switched: " + up,
                        "redialled: " + up,
                        "redial off, record off",
                        "dropped: 状态：已断开 当前IP：未连接 归属地：未连接 [连  接] service=",
                        "after the drop: state 4 watchdog 0",
                        "connected again: " + up,
                        "logged out: service=",
                    }));
    if (::testing::Test::HasFailure()) {
        std::string shown;
        for (auto& t : trace) shown += t + " / ";
        ADD_FAILURE() << "state texts shown: " << shown;
    }
}

}  // namespace
