// Reliability run of the connection controller: connect, drop and redial, one-click switch, then
// a user disconnect or a drop with no option on, many times over, with a dialler that reports
// from threads of its own through the dispatcher and an IP lookup that answers from a thread.
// After every step the state code, captions, labels, buttons and timers are checked; at the end
// the thread count and resident memory are compared with those after a warm-up.
//
//   build/default/bench/bench_connection_cycles [--cycles=N]   (default 10000)
//
// A wrong screen stops the run with the cycle, the step and what differed, and exit code 1.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/vpn/connection_screen.h"
#include "app/model/window.h"
#include "app/queue_dispatcher.h"
#include "vpn/connection_controller.h"

using namespace tarvo;
using namespace tarvo::model;

namespace {

// A dialler whose reports come from its own threads, as a real one's do: the dial's progress
// from the dial's thread, the hang-up's from a thread started by the hang-up. Each report is
// posted to the UI thread. A drop only empties the tunnel IP.
class ThreadedDialler final : public Dialler {
public:
    ThreadedDialler(Dispatcher& ui, DialProgressHandler handler)
        : ui_(ui), handler_(std::move(handler)) {}
    ~ThreadedDialler() override { join(); }

    int32_t dial(const DialRequest& r) override {
        join();
        up_ = false;
        if (r.server.empty()) return 0;
        unsigned n = ++dials_;
        worker_ = std::thread([this, n] {
            report("正在连接VPN服务器...", 1);
            report("正在验证用户名和密码...", 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ip_ = "10.64." + std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255);
            }
            up_ = true;
            report("VPN连接成功", 0);
        });
        return 1;
    }
    void hangUp() override {
        join();
        up_ = false;
        worker_ = std::thread([this] {
            report("正在断开...", 5);
            report("VPN已断开", 6);
        });
    }
    std::string tunnelIp() override {
        if (!up_) return {};
        std::lock_guard<std::mutex> lock(mutex_);
        return ip_;
    }
    std::string unavailableReason() override { return {}; }

    void drop() { up_ = false; }
    void join() {
        if (worker_.joinable()) worker_.join();
    }
    std::string lastIp() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ip_;
    }

private:
    void report(const char* message, int32_t code) {
        ui_.post([this, text = std::string(message), code] { handler_(text, code); });
    }

    Dispatcher& ui_;
    DialProgressHandler handler_;
    std::thread worker_;
    std::mutex mutex_;
    std::string ip_;
    std::atomic<bool> up_{false};
    std::atomic<unsigned> dials_{0};
};

// What the screen must show after a step; a null or empty text is not checked.
struct Expected {
    int32_t linkState;
    const char* caption;
    const char* state0;
    std::string ip;
    const char* place;
    bool connectEnabled;
    bool switchEnabled;
    int watchdog;
    int switchTimer;
};

struct Rig {
    QueueDispatcher ui;
    WindowRegistry registry{ui};
    tarvo::testing::ConnectionScreen& s = registry.load<tarvo::testing::ConnectionScreen>();
    AppState state;
    std::unique_ptr<ThreadedDialler> dialler;
    std::unique_ptr<ConnectionController> c;
    std::thread lookup;
    int hangUpReports = 0;  // code 6 reports handled
    std::string failure;

    Rig() {
        state.catalogue.lock.Create();
        state.account.userName = "demo";
        state.account.password = "demo123";
        NodeGroup g{"广东", {}};
        for (int i = 0; i < 8; ++i) {
            NodeRecord n;
            n.province = "广东";
            n.city = "深圳";
            n.domain = "gd-shenzhen-dx" + std::to_string(i + 1) + ".nodes.example";
            g.nodes.push_back(n);
        }
        state.catalogue.groups.push_back(std::move(g));
        state.vpnState.MuoShi = kProtocolPptp;
        dialler = std::make_unique<ThreadedDialler>(ui, [this](const std::string& m, int32_t code) {
            if (code == 6) ++hangUpReports;
            c->onDialProgress(m, code);
        });
        ConnectionServices svc;
        // The lookup answers from a thread of its own, as the real one does.
        svc.startIpLookup = [this] {
            if (lookup.joinable()) lookup.join();
            std::string ip = dialler->lastIp();
            lookup = std::thread([this, ip] {
                ui.post([this, ip] {
                    s.标签_当前IP.setText("当前IP：" + ip);
                    s.标签_归属地.setText("归属地：广东深圳");
                });
            });
            return true;
        };
        svc.waitProcessing = [this](int ms) { ui.wait(ms); };
        c = std::make_unique<ConnectionController>(state, s.controls(), *dialler, std::move(svc));
        c->wireEvents();
        c->resetConnectionDisplay();
    }
    ~Rig() {
        dialler->join();
        if (lookup.joinable()) lookup.join();
        ui.pump();
        c.reset();
        dialler.reset();
        state.catalogue.lock.Delete();
    }

    bool check(long cycle, const char* step, const Expected& e) {
        if (!failure.empty()) return false;
        std::string why;
        auto want = [&why](const char* what, const std::string& got, const std::string& exp) {
            if (got != exp) why += std::string(what) + " \"" + got + "\" (want \"" + exp + "\") ";
        };
        want("linkState", std::to_string(c->linkState()), std::to_string(e.linkState));
        want("按钮_连接", s.按钮_连接.caption(), e.caption);
        if (e.state0) want("标签_状态0", s.标签_状态0.text(), e.state0);
        if (!e.ip.empty()) want("标签_当前IP", s.标签_当前IP.text(), e.ip);
        if (e.place) want("标签_归属地", s.标签_归属地.text(), e.place);
        want("按钮_连接 enabled", std::to_string(s.按钮_连接.enabled()),
             std::to_string(e.connectEnabled));
        want("按钮_切换IP enabled", std::to_string(s.按钮_切换IP.enabled()),
             std::to_string(e.switchEnabled));
        want("时钟_连接后执行", std::to_string(s.时钟_连接后执行.period()),
             std::to_string(e.watchdog));
        want("时钟_一键切换启动", std::to_string(s.时钟_一键切换启动.period()),
             std::to_string(e.switchTimer));
        if (why.empty()) return true;
        failure = "cycle " + std::to_string(cycle) + ", " + step + ": " + why;
        return false;
    }

    bool connected() {
        return c->linkState() == kConnected &&
               s.标签_当前IP.text() == "当前IP：" + dialler->lastIp();
    }
    bool waitConnected() {
        return ui.pumpUntil([this] { return connected(); }, 10000);
    }
    bool waitHangUpReport(int before) {
        return ui.pumpUntil([this, before] { return hangUpReports > before; }, 10000);
    }
    Expected up() const {
        return {kConnected,
                "断  开",
                "状态：已连接",
                "当前IP：" + dialler->lastIp(),
                "归属地：广东深圳",
                true,
                true,
                1000,
                0};
    }

    // One cycle; false (with `failure` set) at the first wrong screen.
    bool cycle(long i) {
        ReconnectPolicy& p = state.vpnState.policy;
        p.GengHuan = true;
        // connect the selected node
        state.selectedNode = state.catalogue.groups[0].nodes[i % 8];
        s.按钮_连接.click();
        if (!check(i, "dialling",
                   {kConnecting, "连  接", nullptr, "", nullptr, false, false, 0, 0}))
            return false;
        if (!waitConnected() || !check(i, "connected", up())) return fail(i, "connected");

        // the tunnel drops; the watchdog hangs up, then redials on its next tick
        dialler->drop();
        int reports = hangUpReports;
        s.时钟_连接后执行.tick();
        if (!check(i, "drop noticed",
                   {kDisconnected, "连  接", "状态：已断开", "当前IP：未连接", "归属地：未连接",
                    true, true, 1000, 0}))
            return false;
        if (!state.vpnState.policy.redialPending) return fail(i, "drop noticed: no redial pending");
        if (!waitHangUpReport(reports)) return fail(i, "drop: hang-up report");
        if (!check(i, "drop hung up",
                   {kDisconnected, "连  接", "状态：已断开", "当前IP：未连接", "归属地：未连接",
                    true, true, 1000, 0}))
            return false;
        s.时钟_连接后执行.tick();
        if (!waitConnected() || !check(i, "redialled", up())) return fail(i, "redialled");

        // one-click switch: hang up, dial the same node a second later
        reports = hangUpReports;
        s.按钮_切换IP.click();
        if (!check(i, "switch",
                   {kDisconnected, "连接中..", "状态：连接中..", "当前IP：未连接", "归属地：未连接",
                    false, false, 1000, 1000}))
            return false;
        if (!waitHangUpReport(reports)) return fail(i, "switch: hang-up report");
        s.时钟_一键切换启动.tick();
        if (!waitConnected() || !check(i, "switched", up())) return fail(i, "switched");

        if (i % 2 == 0) {
            // the user disconnects
            reports = hangUpReports;
            s.按钮_连接.click();
            if (!waitHangUpReport(reports)) return fail(i, "disconnect: hang-up report");
        } else {
            // a drop with no option on is shown and stops the watchdog
            p.GengHuan = false;
            dialler->drop();
            reports = hangUpReports;
            s.时钟_连接后执行.tick();
            if (!waitHangUpReport(reports)) return fail(i, "plain drop: hang-up report");
        }
        return check(i, "disconnected",
                     {kDisconnected, "连  接", "状态：已断开", "当前IP：未连接", "归属地：未连接",
                      true, true, 0, 0});
    }

    bool fail(long i, const char* step) {
        if (failure.empty()) failure = "cycle " + std::to_string(i) + ", " + step + ": timed out";
        return false;
    }
};

long readStatus(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return -1;
}

long gCycles = 10000;
bool gFailed = false;

void BM_ConnectionCycles(benchmark::State& st) {
    Rig rig;
    const long warmUp = std::min(100L, gCycles);
    for (long i = 0; i < warmUp; ++i) {
        if (!rig.cycle(i)) {
            st.SkipWithError(rig.failure.c_str());
            gFailed = true;
            return;
        }
    }
    rig.dialler->join();
    if (rig.lookup.joinable()) rig.lookup.join();
    const long threadsBefore = readStatus("Threads:");
    const long rssBefore = readStatus("VmRSS:");
    long i = warmUp;
    for (auto _ : st) {
        if (!rig.cycle(i++)) {
            st.SkipWithError(rig.failure.c_str());
            gFailed = true;
            std::fprintf(stderr, "%s\n", rig.failure.c_str());
            return;
        }
    }
    rig.dialler->join();
    if (rig.lookup.joinable()) rig.lookup.join();
    const long threadsAfter = readStatus("Threads:");
    const long rssAfter = readStatus("VmRSS:");
    st.counters["threads_before"] = double(threadsBefore);
    st.counters["threads_after"] = double(threadsAfter);
    st.counters["rss_kb_before"] = double(rssBefore);
    st.counters["rss_kb_after"] = double(rssAfter);
    std::printf(
        "connection cycles: %ld checked (+%ld warm-up), each connect / drop+redial / switch / "
        "disconnect or plain drop; threads %ld -> %ld; VmRSS %ld kB -> %ld kB\n",
        i - warmUp, warmUp, threadsBefore, threadsAfter, rssBefore, rssAfter);
    if (threadsAfter != threadsBefore) {
        std::fprintf(stderr, "thread count grew: %ld -> %ld\n", threadsBefore, threadsAfter);
        gFailed = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--cycles=", 9) == 0)
            gCycles = std::max(1L, std::atol(argv[i] + 9));
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RegisterBenchmark("BM_ConnectionCycles", BM_ConnectionCycles)
        ->Iterations(gCycles)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return gFailed ? 1 : 0;
}
