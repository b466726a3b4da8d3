#include "platform/signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarvo::platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<FaultHandler> g_handler{nullptr};
struct sigaction g_previous[kCount];
std::atomic<bool> g_installed{false};

int slotOf(int signal) {
    for (int i = 0; i < kCount; ++i)
        if (kSignals[i] == signal) return i;
    return -1;
}

void onFault(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    FaultHandler handler = g_handler.load();
    if (handler && handler(signal, info ? info->si_addr : nullptr)) {
        errno = savedErrno;
        return;
    }
    const int slot = slotOf(signal);
    const struct sigaction previous = g_previous[slot];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // Nothing else wants the fault: end the way the process would have ended without us.
        const bool sent = info && info->si_code <= 0;  // kill(), raise(), sigqueue()
        if (sent && previous.sa_handler == SIG_IGN) {
            errno = savedErrno;
            return;  // a sent signal that was ignored stays ignored
        }
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        // A sent signal is sent again (it stays pending until this handler returns); a real
        // fault happens again when the faulting instruction runs again.
        if (sent) raise(signal);
    }
    errno = savedErrno;
}

}  // namespace

bool installFaultHandler(FaultHandler handler) {
    g_handler.store(handler);
    if (g_installed.load()) return true;
    struct sigaction action = {};
    action.sa_sigaction = &onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kCount; ++i) {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
            for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
            return false;
        }
    }
    g_installed.store(true);
    return true;
}

void removeFaultHandler() {
    if (!g_installed.exchange(false)) return;
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_handler.store(nullptr);
}

AlternateStack installAlternateStack() {
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return {};
    // Room for the handler and whatever it passes the fault on to.
    long minimum = sysconf(_SC_SIGSTKSZ);
    std::size_t size = 64 * 1024;
    if (minimum > 0 && std::size_t(minimum) * 4 > size) size = std::size_t(minimum) * 4;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return {};
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return {};
    }
    return {memory, size};
}

void removeAlternateStack(const AlternateStack& stack) {
    if (!stack.memory) return;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack.memory &&
        !(current.ss_flags & SS_DISABLE)) {
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) != 0) return;  // still in use: keep the memory
    }
    munmap(stack.memory, stack.size);
}

}  // namespace tarvo::platform
