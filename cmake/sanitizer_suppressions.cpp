// Linked into every test under LeakSanitizer: leaks of system libraries that we cannot mend.
extern "C" const char* __lsan_default_suppressions() {
    // Fontconfig (loaded by Qt) keeps its cache allocations for the life of the process.
    return "leak:libfontconfig.so\n";
}
