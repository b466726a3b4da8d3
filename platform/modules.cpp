#include "platform/modules.h"

#include <dlfcn.h>

namespace tarvo::platform {

void* findLoadedExport(const char* module, const char* exportName) {
    if (!module || !exportName) return nullptr;
    // RTLD_NOLOAD: only a module that is already there; the extra reference is dropped at once.
    void* handle = dlopen(module, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* address = dlsym(handle, exportName);
    dlclose(handle);
    return address;
}

ExportName threadCreationFunction() {
    return {"libc.so.6", "pthread_create"};
}

}  // namespace tarvo::platform
