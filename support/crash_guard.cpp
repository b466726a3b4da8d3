#include "support/crash_guard.h"

#include <atomic>
#include <cfenv>
#include <new>

#include "platform/modules.h"
#include "platform/signals.h"
#include "support/code_hook.h"
#include "support/critical_section_lock.h"

// Under ThreadSanitizer the sanitizer's own thread-creation interceptor must be the first code a
// new thread runs (instrumented code before it has no thread state), so new threads are not
// wrapped there; the fault handler is installed all the same.
#if defined(__SANITIZE_THREAD__)
#define TARVO_WRAP_THREADS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVO_WRAP_THREADS 0
#endif
#endif
#ifndef TARVO_WRAP_THREADS
#define TARVO_WRAP_THREADS 1
#endif

namespace tarvo {

namespace {

// The system's thread-creation function, seen with opaque types (same calling convention).
using StartRoutine = void* (*)(void*);
using CreateThread = int (*)(void* thread, const void* attributes, StartRoutine start, void* arg);

bool reportingEnabled = false;
CriticalSectionLock threadTableLock;
CriticalSectionLock nameTableLock;

std::atomic<bool> installed{false};
std::atomic<CreateThread> originalCreate{nullptr};
std::atomic<long> pendingBlocks{0};
std::atomic<void (*)(int)> faultObserver{nullptr};
platform::AlternateStack mainStack;
thread_local bool covered = false;

// Never destroyed: threads may still enter the detour while the process ends. Uninstall takes it
// out of service.
CodeHook& threadHook() {
    static CodeHook* hook = new CodeHook;
    return *hook;
}

struct ThreadStartBlock {
    StartRoutine start;
    void* arg;
};

// Coverage of one started thread, for exactly as long as its start routine runs. Ends by
// destruction, so a thread that leaves through cancellation or thread exit (an unwind) also frees
// its block.
class ThreadFrame {
public:
    explicit ThreadFrame(ThreadStartBlock* block)
        : block_(block), stack_(platform::installAlternateStack()) {
        covered = true;
    }
    ~ThreadFrame() {
        covered = false;
        delete block_;
        pendingBlocks.fetch_sub(1);
        platform::removeAlternateStack(stack_);
    }
    ThreadFrame(const ThreadFrame&) = delete;
    ThreadFrame& operator=(const ThreadFrame&) = delete;

private:
    ThreadStartBlock* block_;
    platform::AlternateStack stack_;
};

// The thread-start wrapper: every thread created while the hook is active starts here.
void* threadStartWrapper(void* raw) {
    auto* block = static_cast<ThreadStartBlock*>(raw);
    const StartRoutine start = block->start;
    void* const arg = block->arg;
    ThreadFrame frame(block);
    return start(arg);
}

CreateThread callThrough() {
    CreateThread fn = originalCreate.load();
    return fn ? fn : threadHook().Original<CreateThread>();
}

// The thread-creation detour: the new thread starts in the wrapper with a start block.
int createThreadDetour(void* thread, const void* attributes, StartRoutine start, void* arg) {
    CreateThread original = callThrough();
    auto* block = new (std::nothrow) ThreadStartBlock{start, arg};
    if (!block) return original(thread, attributes, start, arg);  // unchanged start routine
    pendingBlocks.fetch_add(1);
    const int result = original(thread, attributes, &threadStartWrapper, block);
    if (result != 0) {  // no thread: nobody else will free the block
        delete block;
        pendingBlocks.fetch_sub(1);
    }
    return result;
}

// The fault handler. It runs on the faulting thread's alternate stack.
bool onFault(int signal, void*) {
    if (!covered) return false;  // not one of ours: pass it on untouched
    std::fenv_t saved;
    const bool haveEnvironment = std::fegetenv(&saved) == 0;
    std::fesetenv(FE_DFL_ENV);
    if (auto observer = faultObserver.load()) observer(signal);
    const bool handled = false;
    if (reportingEnabled) {
        // No reports are made by this program: the switch stays off.
    }
    if (haveEnvironment) std::fesetenv(&saved);
    return handled;
}

}  // namespace

bool CrashGuard::Install() {
    if (installed.load()) return true;
    threadTableLock.Create();
    nameTableLock.Create();
    reportingEnabled = false;
    if (TARVO_WRAP_THREADS) {
        const auto name = platform::threadCreationFunction();
        CodeHook& hook = threadHook();
        if (hook.HookExport(name.module, name.name,
                            reinterpret_cast<const void*>(&createThreadDetour)))
            originalCreate.store(hook.Original<CreateThread>());
    }
    if (!platform::installFaultHandler(&onFault)) return false;
    mainStack = platform::installAlternateStack();
    covered = true;
    installed.store(true);
    return true;
}

void CrashGuard::Uninstall() {
    if (!installed.exchange(false)) return;
    // Mode 2: the patch stays, but leads straight into the system's own code again. The
    // trampoline stays valid, so a thread inside the detour right now still completes.
    threadHook().Unhook(CodeHook::kDisable);
    covered = false;
    platform::removeAlternateStack(mainStack);
    mainStack = {};
}

bool CrashGuard::ThreadHookActive() {
    return installed.load() && threadHook().bridge() != nullptr;
}

bool CrashGuard::CurrentThreadCovered() {
    return covered;
}

long CrashGuard::PendingStartBlocks() {
    return pendingBlocks.load();
}

void CrashGuard::SetFaultObserver(void (*observer)(int)) {
    faultObserver.store(observer);
}

}  // namespace tarvo
