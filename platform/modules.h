#pragma once
// Functions of modules that the process has already loaded.

namespace tarvo::platform {

// Address of `exportName` in the already loaded module `module` (its file name, such as
// "libc.so.6"); nullptr when the module is not loaded or has no such export. Never loads anything.
void* findLoadedExport(const char* module, const char* exportName);

struct ExportName {
    const char* module;
    const char* name;
};

// The system function through which every thread of the process is created.
ExportName threadCreationFunction();

}  // namespace tarvo::platform
