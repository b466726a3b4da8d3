#include "support/profile.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "support/ascii.h"
#include "support/text_codec.h"

namespace tarvo {
namespace {

// Settings files are small; anything far larger is not one of ours and is left alone.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Serialises read-modify-write cycles of this process, so two writes cannot lose each other.
std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

// What the profile functions count as white space around names and values. All of these
// bytes are below 0x40, so they never occur inside a GBK double-byte character and can be
// trimmed from raw file bytes as well as from decoded text.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A caller's name as the file would hold it: trimmed, and with the characters that GBK cannot
// hold turned into '?', so that a lookup finds exactly what a write of the same name stored.
std::string fileForm(std::string_view name) {
    return text::gbkToUtf8(text::utf8ToGbk(trim(name)));
}

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    std::size_t begin = 0;  // first byte of the line in the file
    std::size_t end = 0;    // end of its content (before CR LF or LF)
    std::size_t next = 0;   // first byte of the following line
    LineKind kind = LineKind::Blank;
    std::string name;          // section or key name, decoded and trimmed
    std::string_view rawName;  // key name as stored (GBK), trimmed
    bool hasValue = false;     // key line with '='
    std::string value;         // decoded, trimmed, quotes kept
};

// The name of a "[name]" line, which runs to the last ']' of the line. The search is made in
// decoded text because the second byte of a GBK character may be 0x5D (']').
std::optional<std::string> sectionNameOf(std::string_view raw) {
    if (raw.empty() || raw.front() != '[') return std::nullopt;
    std::string decoded = text::gbkToUtf8(raw);
    std::size_t close = decoded.rfind(']');
    if (close == std::string::npos) return std::nullopt;  // a key line that starts with '['
    return std::string(trim(std::string_view(decoded).substr(1, close - 1)));
}

std::vector<Line> parse(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Line line;
        line.begin = pos;
        std::size_t nl = bytes.find('\n', pos);
        line.next = nl == std::string_view::npos ? bytes.size() : nl + 1;
        line.end = nl == std::string_view::npos ? bytes.size() : nl;
        if (line.end > line.begin && bytes[line.end - 1] == '\r') --line.end;
        pos = line.next;

        std::string_view raw = trim(bytes.substr(line.begin, line.end - line.begin));
        if (raw.empty()) {
            line.kind = LineKind::Blank;
        } else if (raw.front() == ';') {
            line.kind = LineKind::Comment;
        } else if (auto name = sectionNameOf(raw)) {
            line.kind = LineKind::Section;
            line.name = std::move(*name);
        } else {
            // A key line; '=' (0x3D) never occurs inside a GBK character.
            line.kind = LineKind::Key;
            std::size_t eq = raw.find('=');
            line.rawName = trim(raw.substr(0, eq));
            line.name = text::gbkToUtf8(line.rawName);
            if (eq != std::string_view::npos) {
                line.hasValue = true;
                line.value = text::gbkToUtf8(trim(raw.substr(eq + 1)));
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Lines [first, last) of the first section named `section`; nullopt when there is none.
struct Span {
    std::size_t header;
    std::size_t first;
    std::size_t last;
};

std::optional<Span> findSection(const std::vector<Line>& lines, const std::string& section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section ||
            !ascii::equalsIgnoringCase(lines[i].name, section))
            continue;
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j].kind != LineKind::Section) ++j;
        return Span{i, i + 1, j};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const std::vector<Line>& lines, const Span& span,
                                   const std::string& key) {
    for (std::size_t i = span.first; i < span.last; ++i)
        if (lines[i].kind == LineKind::Key && ascii::equalsIgnoringCase(lines[i].name, key))
            return i;
    return std::nullopt;
}

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool validSection(std::string_view section) {
    return !hasLineBreakOrNul(section) && trim(section).find(']') == std::string_view::npos;
}

bool validKey(std::string_view key) {
    std::string_view k = trim(key);
    return !k.empty() && !hasLineBreakOrNul(key) && k.find('=') == std::string_view::npos &&
           k.front() != '[' && k.front() != ';';
}

// The current file content for a change: empty when there is no file, nullopt when a file is
// there but cannot be read (it must not be replaced by a file that lost its other lines).
std::optional<std::string> contentForChange(const std::string& file) {
    if (auto bytes = platform::readWholeFile(file, kMaxFileBytes)) return bytes;
    if (platform::fileExists(file)) return std::nullopt;
    return std::string();
}

}  // namespace

std::string readProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
    std::string_view fallback = defaultValue;
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);

    std::string keyName = fileForm(key);
    if (keyName.empty()) return std::string(fallback);
    auto bytes = platform::readWholeFile(file, kMaxFileBytes);
    if (!bytes) return std::string(fallback);

    std::vector<Line> lines = parse(*bytes);
    auto span = findSection(lines, fileForm(section));
    if (!span) return std::string(fallback);
    auto at = findKey(lines, *span, keyName);
    if (!at || !lines[*at].hasValue) return std::string(fallback);

    std::string_view value = lines[*at].value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (!validSection(section) || !validKey(key) || hasLineBreakOrNul(value)) return false;
    std::lock_guard<std::mutex> lock(writeMutex());
    auto content = contentForChange(file);
    if (!content) return false;

    const std::string sectionName = fileForm(section);
    const std::string gbkValue = text::utf8ToGbk(value);
    std::vector<Line> lines = parse(*content);
    std::string out;
    out.reserve(content->size() + key.size() + value.size() + section.size() + 16);

    auto span = findSection(lines, sectionName);
    if (!span) {
        out = *content;
        if (!out.empty() && out.back() != '\n') out += "\r\n";
        out += "[" + text::utf8ToGbk(trim(section)) + "]\r\n";
        out += text::utf8ToGbk(trim(key)) + "=" + gbkValue + "\r\n";
    } else if (auto at = findKey(lines, *span, fileForm(key))) {
        // Only this line changes; it keeps its name as stored and its line end.
        const Line& line = lines[*at];
        out.append(*content, 0, line.begin);
        out.append(line.rawName);
        out += '=';
        out += gbkValue;
        out.append(*content, line.end, std::string::npos);
    } else {
        // A new key goes after the last non-blank line of the section, so blank lines that
        // separate it from the next section stay where they are.
        std::size_t after = span->header;
        for (std::size_t i = span->first; i < span->last; ++i)
            if (lines[i].kind != LineKind::Blank) after = i;
        const Line& line = lines[after];
        out.append(*content, 0, line.next);
        if (line.next == line.begin || (*content)[line.next - 1] != '\n')
            out += "\r\n";  // the last line of a file that does not end in a line end
        out += text::utf8ToGbk(trim(key)) + "=" + gbkValue + "\r\n";
        out.append(*content, line.next, std::string::npos);
    }
    return platform::writeWholeFileAtomic(file, out);
}

bool deleteProfileKey(const std::string& file, std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> lock(writeMutex());
    auto content = contentForChange(file);
    if (!content) return false;
    std::vector<Line> lines = parse(*content);
    auto span = findSection(lines, fileForm(section));
    if (!span) return true;
    auto at = findKey(lines, *span, fileForm(key));
    if (!at) return true;
    std::string out = content->substr(0, lines[*at].begin);
    out.append(*content, lines[*at].next, std::string::npos);
    return platform::writeWholeFileAtomic(file, out);
}

bool deleteProfileSection(const std::string& file, std::string_view section) {
    std::lock_guard<std::mutex> lock(writeMutex());
    auto content = contentForChange(file);
    if (!content) return false;
    std::vector<Line> lines = parse(*content);
    auto span = findSection(lines, fileForm(section));
    if (!span) return true;
    std::size_t from = lines[span->header].begin;
    std::size_t to = span->last < lines.size() ? lines[span->last].begin : content->size();
    std::string out = content->substr(0, from);
    out.append(*content, to, std::string::npos);
    return platform::writeWholeFileAtomic(file, out);
}

}  // namespace tarvo
