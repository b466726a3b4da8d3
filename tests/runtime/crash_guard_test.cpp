// The crash guard on real threads and real faults. Faults run in child processes, each compared
// with the same fault in a child without the guard.
#include "support/crash_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"

namespace {

using tarvo::CrashGuard;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadsWrapped = false;  // the guard leaves thread start to the sanitizer
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadsWrapped = false;
#else
constexpr bool kThreadsWrapped = true;
#endif
#else
constexpr bool kThreadsWrapped = true;
#endif

class CrashGuardThreads : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CrashGuard::Install()); }
    static void TearDownTestSuite() { CrashGuard::Uninstall(); }
};

void* returnFive(void*) {
    return reinterpret_cast<void*>(std::uintptr_t(5));
}

TEST_F(CrashGuardThreads, EveryNewThreadStartsCoveredAndKeepsItsResult) {
    EXPECT_EQ(CrashGuard::ThreadHookActive(), kThreadsWrapped);
    EXPECT_TRUE(CrashGuard::CurrentThreadCovered());  // the installing thread

    bool coveredInStdThread = false;
    std::thread([&] { coveredInStdThread = CrashGuard::CurrentThreadCovered(); }).join();
    EXPECT_EQ(coveredInStdThread, kThreadsWrapped);

    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, &returnFive, nullptr), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), 5u);
    EXPECT_EQ(CrashGuard::PendingStartBlocks(), 0);
}

void* exitWithSeven(void*) {
    pthread_exit(reinterpret_cast<void*>(std::uintptr_t(7)));
}

TEST_F(CrashGuardThreads, ThousandsOfThreadsLeaveNoStartBlockBehind) {
    constexpr int kThreads = 2000, kBatch = 16;
    std::atomic<int> ran{0};
    for (int i = 0; i < kThreads; i += kBatch) {
        std::vector<std::thread> batch;
        for (int j = 0; j < kBatch; ++j) batch.emplace_back([&] { ran.fetch_add(1); });
        for (auto& t : batch) t.join();
    }
    EXPECT_EQ(ran.load(), kThreads);
    EXPECT_EQ(CrashGuard::PendingStartBlocks(), 0);

    // A thread that leaves through pthread_exit frees its block too and keeps its exit value.
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, &exitWithSeven, nullptr), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), 7u);
    EXPECT_EQ(CrashGuard::PendingStartBlocks(), 0);

    // A thread that cannot be created: the failure comes back unchanged and the block is freed.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t(1) << 46), 0);
    EXPECT_NE(pthread_create(&t, &attr, &returnFive, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(CrashGuard::PendingStartBlocks(), 0);
}

TEST_F(CrashGuardThreads, AfterUninstallNewThreadsStartDirectly) {
    CrashGuard::Uninstall();
    EXPECT_FALSE(CrashGuard::ThreadHookActive());
    EXPECT_FALSE(CrashGuard::CurrentThreadCovered());
    bool covered = true;
    std::thread([&] { covered = CrashGuard::CurrentThreadCovered(); }).join();
    EXPECT_FALSE(covered);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, &returnFive, nullptr), 0);
    void* result = nullptr;
    pthread_join(t, &result);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), 5u);

    // Installing again works on top of the disabled hook.
    ASSERT_TRUE(CrashGuard::Install());
    bool coveredAgain = false;
    std::thread([&] { coveredAgain = CrashGuard::CurrentThreadCovered(); }).join();
    EXPECT_EQ(coveredAgain, kThreadsWrapped);
}

// ---- faults in child processes ----

enum class Fault { Segv, Ill, Fpe, Bus, SentSegv, StackOverflow };

// Runs off the end of the thread's stack; the handler can then only run on an alternate stack.
int recurse(unsigned depth) {
    volatile char frame[2048];
    frame[0] = char(depth);
    if (depth == ~0u) return frame[0];
    return recurse(depth + 1) + frame[0];
}

[[noreturn]] void raiseFault(Fault fault) {
    switch (fault) {
        case Fault::Segv:
            asm volatile("movl $1, 0" ::: "memory");
            break;
        case Fault::Ill:
            asm volatile("ud2");
            break;
        case Fault::Fpe:
            asm volatile("xorl %%ecx, %%ecx\n\tcltd\n\tidivl %%ecx"
                         :
                         : "a"(1)
                         : "ecx", "edx", "cc");
            break;
        case Fault::Bus: {
            // A shared mapping past the end of its file.
            char name[] = "/tmp/tarvo-bus-XXXXXX";
            int fd = mkstemp(name);
            unlink(name);
            if (fd >= 0 && ftruncate(fd, 4096) == 0) {
                void* p = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED) {
                    volatile char* beyond = static_cast<char*>(p) + 4096;
                    (void)*beyond;
                }
            }
            break;
        }
        case Fault::SentSegv:
            raise(SIGSEGV);
            break;
        case Fault::StackOverflow:
            std::printf("%d\n", recurse(0));
            break;
    }
    _exit(99);  // the fault did not end the process
}

int observerPipe = -1;
void observeFault(int signal) {
    const char byte = char(signal);
    (void)!write(observerPipe, &byte, 1);
}

struct ChildResult {
    int status = 0;
    std::string seen;  // signal numbers the guard's handler saw
};

ChildResult runChild(Fault fault, bool onWorker, bool guarded) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(20);  // a hang ends as a visible failure, not a stuck test run
        // Sanitizer reports of the expected faults would only clutter the test output.
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 2);
        rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (guarded) {
            observerPipe = fds[1];
            CrashGuard::SetFaultObserver(&observeFault);
            if (!CrashGuard::Install()) _exit(98);
        } else {
            // A child of a process that installed the guard still has its handler: take it out.
            CrashGuard::Uninstall();
            tarvo::platform::removeFaultHandler();
        }
        if (onWorker) {
            std::thread([fault] { raiseFault(fault); }).join();
            _exit(97);
        }
        raiseFault(fault);
    }
    close(fds[1]);
    ChildResult r;
    waitpid(pid, &r.status, 0);
    char buf[16];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.seen.append(buf, std::size_t(n));
    close(fds[0]);
    return r;
}

struct FaultCase {
    const char* name;
    Fault fault;
    int signal;
    bool onWorker;
};

class CrashGuardFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CrashGuardFaults, HandlerSeesTheFaultAndTheProcessEndsAsWithoutTheGuard) {
    const FaultCase c = GetParam();
    const ChildResult plain = runChild(c.fault, c.onWorker, false);
    const ChildResult guarded = runChild(c.fault, c.onWorker, true);
    // The fault ended the child (by the signal, or by a sanitizer's report and exit), and did so in
    // exactly the same way with the guard as without it.
    const bool fellThrough = WIFEXITED(plain.status) && WEXITSTATUS(plain.status) >= 97;
    EXPECT_FALSE(fellThrough) << "status " << plain.status;
    EXPECT_FALSE(WIFSIGNALED(plain.status) && WTERMSIG(plain.status) == SIGALRM);
    EXPECT_EQ(guarded.status, plain.status);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ASSERT_TRUE(WIFSIGNALED(plain.status));
    EXPECT_EQ(WTERMSIG(plain.status), c.signal);
#endif
    // The worker only runs under the guard when threads are wrapped.
    if (!c.onWorker || kThreadsWrapped) {
        ASSERT_FALSE(guarded.seen.empty());
        EXPECT_EQ(int(guarded.seen[0]), c.signal);
    }
    EXPECT_TRUE(plain.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashGuardFaults,
    testing::Values(FaultCase{"SegvMain", Fault::Segv, SIGSEGV, false},
                    FaultCase{"SegvWorker", Fault::Segv, SIGSEGV, true},
                    FaultCase{"IllMain", Fault::Ill, SIGILL, false},
                    FaultCase{"IllWorker", Fault::Ill, SIGILL, true},
                    FaultCase{"FpeMain", Fault::Fpe, SIGFPE, false},
                    FaultCase{"FpeWorker", Fault::Fpe, SIGFPE, true},
                    FaultCase{"BusMain", Fault::Bus, SIGBUS, false},
                    FaultCase{"BusWorker", Fault::Bus, SIGBUS, true},
                    FaultCase{"SentSegvMain", Fault::SentSegv, SIGSEGV, false},
                    FaultCase{"StackOverflowMain", Fault::StackOverflow, SIGSEGV, false},
                    FaultCase{"StackOverflowWorker", Fault::StackOverflow, SIGSEGV, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
