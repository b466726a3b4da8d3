#include "support/crash_guard.h"

namespace tarvo {

bool CrashGuard::Install() {
    return true;
}
void CrashGuard::Uninstall() {}

}  // namespace tarvo
