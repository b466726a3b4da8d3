#pragma once
// Hardware-fault signals (segmentation fault, bus error, illegal instruction, arithmetic fault)
// and the per-thread alternate stacks their handler runs on.
#include <cstddef>

namespace tarvo::platform {

// Called on the faulting thread, on its alternate stack, with the signal number and the faulting
// address. It must be async-signal-safe. True: the fault was dealt with and the thread goes on;
// false: the fault is passed on.
using FaultHandler = bool (*)(int signal, void* address);

// Installs `handler` for the four fault signals. A fault the handler passes on goes to whatever
// was installed before (another handler is called; a default or ignored disposition ends the
// process with the same signal, exactly as it would have ended without this handler).
// Installing again replaces the handler function only.
bool installFaultHandler(FaultHandler handler);

// Gives the fault signals back to what was there before installFaultHandler.
void removeFaultHandler();

// An alternate signal stack this module set up for the calling thread.
struct AlternateStack {
    void* memory = nullptr;
    std::size_t size = 0;
};

// Gives the calling thread an alternate signal stack when it has none. Returns what it installed
// (empty when the thread already had one, which is then left alone, or when memory ran out).
AlternateStack installAlternateStack();

// Takes `stack` down again, when it is still the calling thread's alternate stack, and frees it.
void removeAlternateStack(const AlternateStack& stack);

}  // namespace tarvo::platform
