#pragma once
// Puts every thread of the process under a fault handler of its own: the main thread from
// Install until Uninstall, and every thread created afterwards for the whole of its start
// routine. Reporting is off, so the handler passes every fault on and the process ends exactly
// as it would without the guard.
namespace tarvo {

class CrashGuard {
public:
    // Installs the guard for the whole process (called once, early, on the main thread); true
    // when the fault handler is in place. Thread coverage is best effort: a thread-creation hook
    // that cannot be installed leaves new threads uncovered, silently.
    static bool Install();
    // Takes the guard out of service at exit: new threads start directly again and the calling
    // thread's coverage ends.
    static void Uninstall();

    // Diagnostics.
    static bool ThreadHookActive();      // new threads start in the guard's wrapper
    static bool CurrentThreadCovered();  // the calling thread is under the guard
    static long PendingStartBlocks();    // start blocks not yet freed
    // Called (async-signal-safe context) with the signal number of each fault the handler sees.
    static void SetFaultObserver(void (*observer)(int signal));
};

}  // namespace tarvo
