/*
 * Builds and installs an XDG autostart desktop entry for the running program. The program's path
 * comes from /proc/self/exe, the entry's path from the user config root and the program's file
 * name, and its text from a quoted Exec argument. installAutostartEntry checks the program,
 * derives both, creates the folder and writes atomically; removal deletes the same path.
 */
#include "platform/autostart.h"

#include <limits.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"

namespace tarvo::platform {
namespace {

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing separator; a path without one gives an empty folder, which makeFolders
// refuses.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// One argument of an Exec key: in double quotes, with the quoting rules of desktop entries
// ("\"", "`", "$" and "\" escaped with a backslash inside quotes, "%" doubled), and then the
// backslashes doubled once more because the key's value is itself an escaped string.
std::string execArgument(const std::string& arg) {
    // Example: a"b% becomes "a\"b%%" after quoting, then "a\\"b%%" once backslashes are doubled.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

}  // namespace

std::string runningProgramFile() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string autostartEntryPath(const std::string& programFile) {
    std::string root = userConfigRoot();
    std::string name = fileNameOf(programFile);
    if (root.empty() || name.empty()) return {};
    return root + "autostart" + kPathSeparator + name + ".desktop";
}

std::string autostartEntryText(const std::string& programFile) {
    // Control characters would break the line-based entry, so such a path gets no text and
    // installation fails.
    for (char c : programFile)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    std::string name = fileNameOf(programFile);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name + "\n" + "Exec=" + execArgument(programFile) + "\n" +
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool installAutostartEntry(const std::string& programFile) {
    if (programFile.empty() || !fileExists(programFile)) return false;
    std::string path = autostartEntryPath(programFile);
    std::string text = autostartEntryText(programFile);
    if (path.empty() || text.empty()) return false;
    if (!makeFolders(folderOf(path))) return false;
    return writeWholeFileAtomic(path, text);
}

bool removeAutostartEntry(const std::string& programFile) {
    std::string path = autostartEntryPath(programFile);
    // No path means no entry could have been written, which counts as removed; a missing file also
    // counts, through removeFile.
    if (path.empty()) return true;
    return removeFile(path);
}

}  // namespace tarvo::platform
