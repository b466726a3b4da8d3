/*
 * Owns at most one dlopen handle: open unloads any earlier library first and keeps dlerror's text
 * on failure, and the destructor closes what is left.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace tarvo::platform {

Library::~Library() {
    close();
}

bool Library::open(const std::string& path) {
    close();
    error_.clear();
    // RTLD_NOW: a library with an unresolved symbol is refused here, not halfway through a dial.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
        return false;
    }
    return true;
}

void Library::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* Library::symbol(const char* name) const {
    if (!handle_) return nullptr;
    // Clears an earlier error so that dlerror afterwards speaks only of this lookup.
    dlerror();
    return dlsym(handle_, name);
}

std::string tempFolder() {
    const char* t = std::getenv("TMPDIR");
    // An unset or relative TMPDIR gives /tmp.
    std::string folder = (t && t[0] == '/') ? t : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace tarvo::platform
