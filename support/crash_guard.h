#pragma once
// Puts every thread of the process under a fault handler of its own. Until the guard proper lands
// this is a stand-in that installs nothing, so the entry routine can already call it.
namespace tarvo {

class CrashGuard {
public:
    // Installs the guard for the whole process; true when it is in place (or nothing was needed).
    static bool Install();
    // Takes the guard out of service at exit.
    static void Uninstall();
};

}  // namespace tarvo
