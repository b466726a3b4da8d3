#pragma once
// Loading a shared library by path and finding its exports: the stand-in for loading a DLL by name.
#include <string>

namespace tarvo::platform {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads `path`; false (and `error()` says why) when it cannot be loaded.
    bool open(const std::string& path);
    void close();
    // Forgets the library without unloading it (its code may still be running on its threads).
    void release() { handle_ = nullptr; }
    bool isOpen() const { return handle_ != nullptr; }
    // Address of the export `name` (UTF-8 bytes, as the linker spells it), nullptr when absent.
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The user's temporary folder, ending in the path separator.
std::string tempFolder();

}  // namespace tarvo::platform
