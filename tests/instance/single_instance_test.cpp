/*
 * Tests SingleInstanceGuard across processes and within one. Probe spawns instance_probe with
 * pipes on its standard input and output, reads its lines with a bounded wait and reaps it,
 * killing it if it does not end once its input is closed. The process tests check which start
 * prints FIRST or SECOND, which message box a second start shows, and that each forwarding second
 * start makes the first print RAISED. In one process, guards share a QueueDispatcher whose pump
 * runs the raise callbacks, and RecordingChannel replaces the platform channel to show what the
 * guard asks of it for each claim answer.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/queue_dispatcher.h"

extern char** environ;

namespace tarvo {
namespace {

// Generous bounds so a broken build fails instead of hanging; no test measures time with them.
constexpr int kLineMs = 20000;

// One run of instance_probe with a pipe on its standard input and output.
class Probe {
public:
    // The probe path becomes argv[0]; the child gets one pipe's read end as stdin and the other's
    // write end as stdout, and the parent keeps the opposite ends. Close-on-exec keeps the raw
    // pipe descriptors out of the probe, while dup2 gives it clean standard streams; a failed pipe
    // leaves pid_ at -1 so started() is false.
    explicit Probe(std::vector<std::string> args) {
        args.insert(args.begin(), TARVO_INSTANCE_PROBE);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // After a failed spawn the parent's ends are still kept; since the only write end is then
        // closed, line() sees end of file at once.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    // The input is closed first because the probe ends when its stdin closes; it gets up to 500
    // checks 10 ms apart, about 5 seconds, before it is killed and reaped, so no child outlives
    // the test.
    ~Probe() {
        closeInput();
        if (pid_ > 0 && !exitCode_) {
            // Ends on its own once its input is closed; a hung probe must not outlive the test.
            for (int i = 0; i < 500 && !reaped(WNOHANG); ++i) usleep(10000);
            if (!exitCode_) {
                kill(pid_, SIGKILL);
                reaped(0);
            }
        }
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of output, or nothing at the end of output.
    std::optional<std::string> line() {
        // A complete buffered line is returned first; otherwise it waits up to kLineMs for more
        // output and gives nullopt on timeout, poll error or end of file, so a last fragment with
        // no newline is never returned.
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, kLineMs) <= 0) return std::nullopt;
            char buf[256];
            const ssize_t n = ::read(output_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Lines up to and including the first that equals `last` (or to the end of output).
    std::vector<std::string> linesThrough(const std::string& last) {
        // The probe never prints an empty line, so passing "" reads to the end of its output.
        std::vector<std::string> lines;
        while (auto l = line()) {
            lines.push_back(*l);
            if (*l == last) break;
        }
        return lines;
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Exit code, or -1 when the probe died of a signal.
    int wait() {
        // Blocks until the probe ends, unless an earlier reap already stored its code.
        if (!exitCode_) reaped(0);
        return exitCode_.value_or(-1);
    }

private:
    // The code is stored only when waitpid returned this pid; with WNOHANG a running probe gives 0
    // and false. A signal death stores -1, and a stored code means the child is reaped and must
    // not be waited on again.
    bool reaped(int flags) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, flags);
        if (r != pid_) return false;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::optional<int> exitCode_;
};

// The process id in the name keeps concurrent runs of the suite from meeting each other's markers.
std::string uniqueName(const char* what) {
    return std::string("tarvo-test-") + what + "-" + std::to_string(getpid());
}

bool contains(const std::vector<std::string>& lines, const std::string& l) {
    for (const auto& x : lines)
        if (x == l) return true;
    return false;
}

// One first probe serves all five cases; each second start must exit 0, show the expected box or
// none (none when SHOW is 0, message and style defaulting when "-"), and when forwarding, make the
// first print one RAISED.
TEST(SingleInstance, SecondStartTellsTheUserRaisesTheFirstAndEnds) {
    const std::string name = uniqueName("second");
    Probe first({name, "1", "软件已运行", "-", "1"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(contains(first.linesThrough("FIRST"), "FIRST"));

    struct Case {
        const char* show;
        const char* message;
        const char* style;
        const char* forward;
        const char* expectedBox;  // nullptr: no message box
    };
    const Case cases[] = {
        // the program's own call
        {"1", "软件已运行", "-", "1", "MESSAGE 友情提醒:|软件已运行|0"},
        {"1", "-", "-", "1", "MESSAGE 友情提醒:|对不起,该进程已打开!|0"},
        {"1", "请勿重复打开", "48", "0", "MESSAGE 友情提醒:|请勿重复打开|48"},
        {"0", "软件已运行", "-", "1", nullptr},
        {"0", "-", "-", "0", nullptr},
    };
    int raises = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.show) + c.message + c.style + c.forward);
        Probe second({name, c.show, c.message, c.style, c.forward});
        ASSERT_TRUE(second.started());
        const auto lines = second.linesThrough("SECOND");
        ASSERT_TRUE(contains(lines, "SECOND"));
        std::vector<std::string> boxes;
        for (const auto& l : lines)
            if (l.rfind("MESSAGE ", 0) == 0) boxes.push_back(l);
        if (c.expectedBox) {
            EXPECT_EQ(boxes, std::vector<std::string>{c.expectedBox});
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(second.wait(), 0);
        if (std::string(c.forward) == "1") {
            ++raises;
            // line() waits for the RAISED line, so the raise may reach the first after the second
            // has already exited.
            EXPECT_EQ(first.line(), "RAISED");
        }
    }
    // Three of the five cases forward.
    EXPECT_EQ(raises, 3);
    // No raise beyond the asked ones: after its input closes the first prints what it still
    // has and ends.
    first.closeInput();
    // "" matches no probe line, so this reads everything the first prints until it exits.
    const auto rest = first.linesThrough("");
    EXPECT_FALSE(contains(rest, "RAISED"));
    EXPECT_EQ(first.wait(), 0);
}

// Six probes started back to back race for one name: one must print FIRST and the five others
// SECOND with exit code 0. The line skipped first is NAME; the FIRST probe runs on until its Probe
// is destroyed and closes its input.
TEST(SingleInstance, StartsAtTheSameInstantLeaveExactlyOneRunning) {
    const std::string name = uniqueName("race");
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 6; ++i)
        probes.push_back(
            std::make_unique<Probe>(std::vector<std::string>{name, "0", "-", "-", "0"}));
    int firsts = 0, seconds = 0;
    for (auto& p : probes) {
        ASSERT_TRUE(p->started());
        auto l = p->line();  // NAME
        l = p->line();
        if (l == "FIRST") ++firsts;
        if (l == "SECOND") {
            ++seconds;
            EXPECT_EQ(p->wait(), 0);
        }
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(seconds, 5);
}

// A normal exit after stdin closes and a SIGKILL must both free the name, since a third start with
// it is expected to print FIRST again.
TEST(SingleInstance, MarkerGoesWithTheProcessHowEverItEnds) {
    const std::string name = uniqueName("ends");
    {
        Probe first({name, "0", "-", "-", "0"});
        ASSERT_TRUE(contains(first.linesThrough("FIRST"), "FIRST"));
        first.closeInput();
        EXPECT_EQ(first.wait(), 0);
    }
    {
        Probe again({name, "0", "-", "-", "0"});
        ASSERT_TRUE(contains(again.linesThrough("FIRST"), "FIRST"));
        kill(again.pid(), SIGKILL);
        // A probe killed by a signal has no exit code, so wait() gives -1.
        EXPECT_EQ(again.wait(), -1);
    }
    Probe after({name, "0", "-", "-", "0"});
    EXPECT_TRUE(contains(after.linesThrough("FIRST"), "FIRST"));
}

// A "-" name reaches the guard as empty; the probe prints back the name after Check, showing the
// guard replaced it with defaultInstanceName(). With no message given, the second start shows the
// default text.
TEST(SingleInstance, EmptyNameTakesTheDefaultNameAndDefaultMessage) {
    EXPECT_EQ(defaultInstanceName(), "917b41c1b5ace220c8b4dcacd5857727");
    Probe first({"-", "1", "-", "-", "0"});
    const auto firstLines = first.linesThrough("FIRST");
    ASSERT_TRUE(contains(firstLines, "FIRST"));
    EXPECT_TRUE(contains(firstLines, "NAME 917b41c1b5ace220c8b4dcacd5857727"));
    Probe second({"-", "1", "-", "-", "0"});
    const auto lines = second.linesThrough("SECOND");
    EXPECT_TRUE(contains(lines, "MESSAGE 友情提醒:|对不起,该进程已打开!|0"));
    EXPECT_TRUE(contains(lines, "NAME 917b41c1b5ace220c8b4dcacd5857727"));
    EXPECT_EQ(second.wait(), 0);
}

// In one process: a second guard sees the first, and a repeated check passes.
TEST(SingleInstance, GuardsInOneProcess) {
    QueueDispatcher ui;
    int raised = 0;
    std::vector<std::string> boxes;
    auto box = [&](const std::string& t, const std::string& c, int) { boxes.push_back(c + t); };
    const std::string name = uniqueName("inproc");

    // The first guard holds the marker; checking again with the same name still reports it as
    // first.
    SingleInstanceGuard first(ui, box, [&] { ++raised; });
    std::string n = name;
    EXPECT_TRUE(first.Check(n, true));
    EXPECT_TRUE(first.holdsMarker());
    EXPECT_TRUE(first.Check(n, true));  // its own marker does not end the process

    {
        // Neither inner guard takes the marker; they are destroyed at the closing brace.
        SingleInstanceGuard second(ui, box, [] {});
        std::string m = name;
        // With show false no box appears, yet the first guard is still asked to raise.
        EXPECT_FALSE(second.Check(m, false));
        SingleInstanceGuard third(ui, box, [] {});
        EXPECT_FALSE(third.Check(m, true, std::string(kInstanceRunningMessage), std::nullopt));
        EXPECT_FALSE(third.holdsMarker());
    }
    // Both later guards asked for a raise; the raise callbacks run only as `ui` is pumped, so the
    // count is waited for. Only the third showed a box, with the message it was given.
    EXPECT_TRUE(ui.pumpUntil([&] { return raised == 2; }, kLineMs));
    EXPECT_EQ(boxes, std::vector<std::string>{"友情提醒:软件已运行"});
}

// A channel that records what the guard asks of it.
class RecordingChannel : public platform::InstanceChannel {
public:
    // Counts of the guard's calls; `claimed` keeps each name in the order asked.
    struct Log {
        std::vector<std::string> claimed;
        int served = 0;
        int raiseRequests = 0;
    };
    // Every claim returns the fixed `answer`; serve and requestRaise only count and report
    // success.
    RecordingChannel(Log& log, Claim answer) : log_(log), answer_(answer) {}
    Claim claim(std::string_view name) override {
        log_.claimed.emplace_back(name);
        return answer_;
    }
    bool serve(std::function<void()>) override {
        ++log_.served;
        return true;
    }
    bool requestRaise(int) override {
        ++log_.raiseRequests;
        return true;
    }

private:
    Log& log_;
    Claim answer_;
};

// checkAtLoginWindow must claim kInstanceEventName once per case: First serves raise requests and
// runs on; Another shows the running message and asks for one raise; Unavailable runs on without
// serving.
TEST(SingleInstance, LoginWindowCallAndUnavailableMarker) {
    using Claim = platform::InstanceChannel::Claim;
    struct Case {
        Claim answer;
        bool expectedFirst;
        int boxes;
        int raises;
        int served;
    };
    const Case cases[] = {
        {Claim::First, true, 0, 0, 1},
        {Claim::Another, false, 1, 1, 0},
        // no marker can be taken (no sockets here, or another user squats on the name): run
        {Claim::Unavailable, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        QueueDispatcher ui;
        RecordingChannel::Log log;
        std::vector<std::string> boxes;
        SingleInstanceGuard guard(
            ui,
            [&](const std::string& t, const std::string& cap, int s) {
                boxes.push_back(cap + t + std::to_string(s));
            },
            [] {}, std::make_unique<RecordingChannel>(log, c.answer));
        EXPECT_EQ(guard.checkAtLoginWindow(), c.expectedFirst);
        EXPECT_EQ(log.claimed, std::vector<std::string>{kInstanceEventName});
        EXPECT_EQ(static_cast<int>(boxes.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes[0], "友情提醒:软件已运行0");
        }
        EXPECT_EQ(log.raiseRequests, c.raises);
        EXPECT_EQ(log.served, c.served);
    }
}

// Another user's process holding this user's marker name is not a copy of the program for this
// user: the start runs on (without a marker) instead of ending.
TEST(SingleInstance, NameHeldByAnotherUserDoesNotEndTheStart) {
    // Acting as another user needs root to switch uid and gid.
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string name = uniqueName("squat");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child drops to uid and gid 65534, binds a listening socket in the abstract namespace (a
    // leading zero byte in sun_path) under the name built from `name`, signals readiness over the
    // pipe and waits to be killed. The address length counts the zero byte and the name only, with
    // no terminator.
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = "tarvoip.instance.0." + name;
        path.copy(addr.sun_path + 1, path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) != 0 ||
            listen(fd, 4) != 0)
            _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
    }
    ::close(ready[1]);
    char r = 0;
    // Waiting for the byte ensures the socket exists before the check; if the child failed, read
    // sees end of file and `squatting` is false, asserted only after the child is killed so it
    // never outlives a failed assertion.
    const bool squatting = read(ready[0], &r, 1) == 1;
    ::close(ready[0]);

    QueueDispatcher ui;
    int boxes = 0;
    SingleInstanceGuard guard(
        ui, [&](const std::string&, const std::string&, int) { ++boxes; }, [] {});
    std::string n = name;
    const bool first = guard.Check(n, true);
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    ASSERT_TRUE(squatting);
    // The start runs as first, shows no box and holds no marker.
    EXPECT_TRUE(first);
    EXPECT_EQ(boxes, 0);
    EXPECT_FALSE(guard.holdsMarker());
}

}  // namespace
}  // namespace tarvo
