// Fuzz target for the settings-file reader and writer. The input is split at its first two NUL
// bytes into: file bytes, then "section\nkey\nvalue" for a write. The file bytes are read with
// names taken from the file itself; then the write must either be refused (file unchanged) or
// read back the way the profile rules read it, with the rest of the file intact.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "support/profile.h"
#include "support/text_codec.h"

namespace {

std::string_view field(std::string_view& rest, char separator) {
    std::size_t at = rest.find(separator);
    std::string_view out = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

// What a read returns for a value that was written: the file form (GBK round trip), trimmed,
// without one pair of matching quotes.
std::string expectedRead(std::string_view value) {
    std::string v = tarvo::text::gbkToUtf8(tarvo::text::utf8ToGbk(value));
    std::size_t b = 0, e = v.size();
    while (b < e && blank(v[b])) ++b;
    while (e > b && blank(v[e - 1])) --e;
    v = v.substr(b, e - b);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A memory file system when there is one: every write flushes to disk.
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tarvo-fuzz-profile-" +
        std::to_string(getpid()) + ".ini";
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view rest = input;
    std::string file(field(rest, '\0'));
    std::string_view write = field(rest, '\0');
    std::string section(field(write, '\n'));
    std::string key(field(write, '\n'));
    std::string value(write);

    if (!tarvo::platform::writeWholeFileAtomic(path, file)) return 0;

    // Reads with names found in the file (so existing sections and keys are hit) and arbitrary
    // ones; a read never changes the file.
    std::string decoded = tarvo::text::gbkToUtf8(file);
    std::string_view lines = decoded;
    std::string lastSection;
    for (int i = 0; i < 8 && !lines.empty(); ++i) {
        std::string line(field(lines, '\n'));
        if (!line.empty() && line[0] == '[') lastSection = line.substr(1, line.find(']') - 1);
        std::string name = line.substr(0, line.find('='));
        tarvo::readProfileString(path, lastSection, name, "default ");
        tarvo::readProfileString(path, line, line, line);
    }
    tarvo::readProfileString(path, section, key, value);
    check(tarvo::platform::readWholeFile(path) == file);

    // Other names must read the same before and after the write.
    std::string otherBefore = tarvo::readProfileString(path, lastSection, "k", "d");
    bool written = tarvo::writeProfileString(path, section, key, value);
    auto after = tarvo::platform::readWholeFile(path);
    check(after.has_value());
    if (!written) {
        check(*after == file);
    } else {
        check(tarvo::readProfileString(path, section, key, "\x01") == expectedRead(value));
        std::string name = tarvo::text::gbkToUtf8(tarvo::text::utf8ToGbk(key));
        std::size_t b = name.find_first_not_of(" \t\n\v\f\r\x1a");
        std::size_t e = name.find_last_not_of(" \t\n\v\f\r\x1a");
        name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
        if (name != "k" && name != "K")
            check(tarvo::readProfileString(path, lastSection, "k", "d") == otherBefore);
    }
    tarvo::deleteProfileKey(path, section, key);
    tarvo::deleteProfileSection(path, section);
    tarvo::platform::removeFile(path);
    return 0;
}
