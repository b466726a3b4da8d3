// Linked into every test and the program in sanitizer builds: what the system libraries do that
// we cannot mend, and that the sanitizers cannot see through because those are not instrumented.
extern "C" const char* __lsan_default_suppressions() {
    // Fontconfig (loaded by Qt) keeps its cache allocations for the life of the process.
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    // Qt synchronises its own threads (image loading, the xcb reader) with futexes and atomics
    // that ThreadSanitizer does not see, and libdbus locks and unlocks only inside itself; the
    // memory calls made from inside them would read as races. Calls from our code stay checked.
    // (GLib pairs locks across its libraries, so it is not listed: the tsan test preset runs Qt
    // without its GLib event loop instead.)
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           // Closing the display tears down xcb while Qt's reader thread still holds its lock.
           "mutex:libxcb.so.1\n";
}
