// The program's writers against a process killed at random points and against a full disk: the
// node cache and current-connection file (saveNodeCaches), pz.ini and APP.INI (the profile
// module). After every kill each file must read as one whole version, old or new; when the
// disk is full the old files must survive the failed save.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "nodes/node_cache.h"
#include "platform/files.h"
#include "support/profile.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "张三";
constexpr int kNodes = 300;  // a node cache of some 40 kB, so kills land inside writes too

std::string makeTempDir(const char* tag) {
    std::string t = (fs::temp_directory_path() / (std::string(tag) + "XXXXXX")).string();
    if (!mkdtemp(t.data())) return {};
    return t + "/";
}

// Version k of everything the writers save.
struct Files {
    AppState state;
    std::string pz, app;
    explicit Files(const std::string& folder, int nodes = kNodes) {
        state.dataFolder = folder;
        state.account.userName = kUser;
        pz = folder + "pz.ini";
        app = folder + "APP.INI";
        state.catalogue.groups.push_back({"广东", {}});
        for (int i = 0; i < nodes; ++i) {
            NodeRecord r;
            r.province = "广东";
            r.city = "深圳" + std::to_string(i);
            r.domain = "n" + std::to_string(i) + ".probe.test";
            r.isp = "电信";
            state.catalogue.groups[0].nodes.push_back(r);
        }
    }
    void setVersion(int k) {
        for (auto& r : state.catalogue.groups[0].nodes) r.YanChi = k;
        state.vpnState.currentNode.domain = "v" + std::to_string(k) + ".probe.test";
        state.vpnState.policy.CL_JianGe = k;
    }
    // True when every write succeeded.
    bool save(int k) {
        setVersion(k);
        bool ok = saveNodeCaches(state);
        ok = writeProfileString(pz, "软件设置", "版本", std::to_string(k)) && ok;
        ok = writeProfileString(pz, "当前选中节点", "延迟", std::to_string(k)) && ok;
        ok = writeProfileString(app, "YongHu", "DangQian", "用户" + std::to_string(k)) && ok;
        return ok;
    }
};

// The version each file holds, or a text saying why it is no whole version.
struct Check {
    std::string problem;
    void fail(const std::string& what) {
        if (problem.empty()) problem = what;
    }
};

Check checkFiles(const std::string& folder, int lastStarted) {
    Check c;
    AppState s;
    s.dataFolder = folder;
    s.account.userName = kUser;
    // node cache: all nodes, all of one version
    const int n = loadNodeCatalogue(s);
    if (n != kNodes) c.fail("node cache holds " + std::to_string(n) + " nodes");
    int version = -1;
    for (auto& g : s.catalogue.groups)
        for (auto& r : g.nodes) {
            if (version == -1) version = r.YanChi;
            if (r.YanChi != version) c.fail("node cache mixes versions");
        }
    if (version < 0 || version > lastStarted)
        c.fail("node cache version " + std::to_string(version));
    // current file: domain and interval of one version
    if (!readCurrentFile(s)) c.fail("current file unreadable");
    const int cur = s.vpnState.policy.CL_JianGe;
    if (s.vpnState.currentNode.domain != "v" + std::to_string(cur) + ".probe.test")
        c.fail("current file mixes versions");
    // pz.ini: both keys and the rest of the file present; each round writes "延迟" after
    // "版本" with the same rising number, so "延迟" never runs ahead
    const std::string pz = folder + "pz.ini";
    const std::string a = readProfileString(pz, "软件设置", "版本", "?");
    const std::string b = readProfileString(pz, "当前选中节点", "延迟", "?");
    if (readProfileString(pz, "软件设置", "填充", "?") != std::string(2000, 'x'))
        c.fail("pz.ini lost its other keys");
    if (a == "?" || b == "?")
        c.fail("pz.ini lost a key");
    else if (std::stoll(b) > std::stoll(a))
        c.fail("pz.ini keys " + a + "/" + b);
    const std::string app = folder + "APP.INI";
    const std::string who = readProfileString(app, "YongHu", "DangQian", "?");
    if (who.rfind("用户", 0) != 0) c.fail("APP.INI current account '" + who + "'");
    if (readProfileString(app, kUser, "JiZu", "?") != "1")
        c.fail("APP.INI lost the account section");
    return c;
}

void seed(Files& f) {
    ASSERT_TRUE(writeProfileString(f.pz, "软件设置", "填充", std::string(2000, 'x')));
    ASSERT_TRUE(writeProfileString(f.app, kUser, "JiZu", "1"));
    ASSERT_TRUE(f.save(0));
}

int killRounds() {
    const char* v = std::getenv("TARVO_KILL_ROUNDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 100;
}

TEST(Reliability, KilledWriterLeavesWholeVersions) {
    const std::string folder = makeTempDir("tarvo-kill-");
    ASSERT_FALSE(folder.empty());
    Files f(folder);
    seed(f);
    ASSERT_TRUE(checkFiles(folder, 0).problem.empty());

    const unsigned seedValue = std::random_device{}();
    std::mt19937 gen(seedValue);
    std::uniform_int_distribution<int> delayUs(0, 30'000);
    int version = 1;
    const int rounds = killRounds();
    int torn = 0;
    for (int round = 0; round < rounds; ++round) {
        const int first = version;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = first;; ++k) f.save(k);  // until killed
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(gen)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child may have got far; any version it can have started is allowed.
        version += 1000;
        Check c = checkFiles(folder, version);
        if (!c.problem.empty()) {
            ++torn;
            ADD_FAILURE() << "round " << round << " (seed " << seedValue << "): " << c.problem;
            break;
        }
    }
    size_t leftovers = 0;
    for (auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name != "pz.ini" && name != "APP.INI" && name.find(kUser) != 0) ++leftovers;
    }
    std::printf("kills: %d, torn files: %d, temporary files left by killed writes: %zu (seed %u)\n",
                rounds, torn, leftovers, seedValue);
    fs::remove_all(folder);
}

// A small tmpfs of our own (root only): fill it, then the saves must fail and leave the old
// files as they were, with no temporary files behind; once space is back they succeed.
class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
        folder_ = makeTempDir("tarvo-full-");
        ASSERT_FALSE(folder_.empty());
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            fs::remove_all(folder_);
            folder_.clear();
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    std::string folder_;
    bool mounted_ = false;
};

std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename() == "filler") continue;
        out[e.path().filename().string()] =
            platform::readWholeFile(e.path().string()).value_or("<unreadable>");
    }
    return out;
}

TEST_F(DiskFull, OldFilesSurviveAFailedSave) {
    Files small(folder_, 20);
    seed(small);
    const auto before = snapshot(folder_);
    ASSERT_EQ(before.size(), 4u);

    {  // fill the file system to the last byte
        std::ofstream filler(folder_ + "filler", std::ios::binary);
        std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    Files big(folder_, 2000);
    struct {
        const char* what;
        std::function<bool()> write;
    } writes[] = {
        {"node cache and current file",
         [&] { return saveNodeCaches((big.setVersion(7), big.state)); }},
        {"pz.ini",
         [&] { return writeProfileString(big.pz, "软件设置", "大", std::string(8000, 'y')); }},
        {"APP.INI",
         [&] { return writeProfileString(big.app, kUser, "MiMa", std::string(8000, 'z')); }},
    };
    for (auto& w : writes) {
        SCOPED_TRACE(w.what);
        EXPECT_FALSE(w.write());
        EXPECT_EQ(snapshot(folder_), before) << "old files changed or temporary files left";
    }
    fs::remove(folder_ + "filler");
    for (auto& w : writes) EXPECT_TRUE(w.write()) << w.what << " with space again";
    EXPECT_NE(snapshot(folder_), before);
}

}  // namespace
}  // namespace tarvo
