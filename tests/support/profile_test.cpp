/*
 * Checks the INI-style profile functions against files stored as GBK bytes, with expected bytes
 * made by the iconv reference so they do not depend on the codec under test. Table-driven cases
 * cover how reads match section and key names, which writes are refused, and how keys and sections
 * are deleted. Read cases vary letter case, spaces, quotes, comments and line ends, while write
 * cases show that a write changes one line and keeps every other byte. Each case gets its own
 * scratch folder, so entry counts also show that no temporary file is left behind.
 */
#include "support/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "iconv_ref.h"
#include "platform/files.h"
#include "support/text_codec.h"
#include "temp_folder.h"

using namespace tarvo;
using tarvo::testing::gbk;
using tarvo::testing::TempFolder;

namespace {

// Marks a case that starts with no file at all, as opposed to an empty file.
constexpr std::nullopt_t kNoFile = std::nullopt;

struct ReadCase {
    const char* what;
    std::optional<std::string> file;  // UTF-8 here, stored as GBK
    std::string section, key, defaultValue;
    std::string expected;
};

TEST(Profile, Read) {
    // The key placed before the first header belongs to no section, and the Chinese section name
    // and value exercise the GBK round trip.
    const std::string sample =
        "top=before any section\r\n"
        "[YongHu]\r\n"
        "DangQian=张三\r\n"
        "[张三]\r\n"
        "MiMi=pass word\r\n"
        "JiZu=1\r\n";
    // Names match regardless of letter case and surrounding blanks, and the first matching section
    // and key win. The value is trimmed and loses one pair of matching outer quotes, and trailing
    // spaces are cut from the default too. For example, 'k=  "q"  ' reads as q, while 'k="x''
    // keeps both quote characters.
    const std::vector<ReadCase> cases = {
        {"missing file", kNoFile, "YongHu", "DangQian", "dflt", "dflt"},
        {"missing section", sample, "Other", "DangQian", "dflt", "dflt"},
        {"missing key", sample, "YongHu", "MiMi", "dflt", "dflt"},
        {"Chinese section", sample, "张三", "MiMi", "", "pass word"},
        {"Chinese value", sample, "YongHu", "DangQian", "", "张三"},
        {"key before any section is in none", sample, "", "top", "d", "d"},
        {"default loses trailing spaces", kNoFile, "s", "k", "0  ", "0"},
        {"default keeps leading spaces", kNoFile, "s", "k", "  0", "  0"},
        {"default empty", sample, "s", "k", "", ""},
        {"section letter case", sample, "yONGhU", "DangQian", "", "张三"},
        {"key letter case", sample, "YongHu", "DANGQIAN", "", "张三"},
        {"names given with spaces", sample, "  YongHu ", " DangQian  ", "", "张三"},
        {"empty key name reads the default", sample, "YongHu", "", "d", "d"},
        {"spaces and tabs around everything", "  [ s ]  \r\n \t k \t=  v a l \t \r\n", "s", "k", "",
         "v a l"},
        {"LF line ends", "[s]\nk=v\n[t]\nk=w\n", "t", "k", "", "w"},
        {"no line end at the end", "[s]\r\nk=v", "s", "k", "", "v"},
        {"empty value is not the default", "[s]\r\nk=\r\n", "s", "k", "d", ""},
        {"only the first '=' splits", "[s]\r\nk=a=b\r\n", "s", "k", "", "a=b"},
        {"double quotes removed", "[s]\r\nk=\"a b \"\r\n", "s", "k", "", "a b "},
        {"single quotes removed", "[s]\r\nk='x'\r\n", "s", "k", "", "x"},
        {"quotes inside spaces", "[s]\r\nk=  \"q\"  \r\n", "s", "k", "", "q"},
        {"unmatched quotes kept", "[s]\r\nk=\"x'\r\n", "s", "k", "", "\"x'"},
        {"lone quote kept", "[s]\r\nk=\"\r\n", "s", "k", "", "\""},
        {"empty quotes", "[s]\r\nk=\"\"\r\n", "s", "k", "d", ""},
        {"inner quotes kept", "[s]\r\nk=a\"b\"\r\n", "s", "k", "", "a\"b\""},
        {"first of two keys", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "", "1"},
        {"first of two sections", "[s]\r\na=1\r\n[S]\r\nb=2\r\n", "s", "b", "d", "d"},
        {"comment line is no key", "[s]\r\n;k=1\r\n", "s", "k", "d", "d"},
        {"key line without '='", "[s]\r\nk\r\n", "s", "k", "d", "d"},
        {"no inline comments", "[s]\r\nk=1 ; note\r\n", "s", "k", "", "1 ; note"},
        {"text after the header", "[s] ; note\r\nk=1\r\n", "s", "k", "", "1"},
        {"name runs to the last ']'", "[a]b]\r\nk=1\r\n", "a]b", "k", "", "1"},
        {"unclosed header is a key line", "[s]\r\n[t\r\nk=1\r\n", "s", "k", "", "1"},
        {"empty section name", "[]\r\nk=1\r\n", "", "k", "", "1"},
        {"section ends at the next header", "[s]\r\n[t]\r\nk=1\r\n", "s", "k", "d", "d"},
        {"blank lines inside a section", "[s]\r\n\r\n\r\nk=1\r\n", "s", "k", "", "1"},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps a missing-file case from seeing the file of the case before.
        TempFolder dir;
        const std::string path = dir.file("APP.INI");
        if (c.file) {
            // Stores the UTF-8 sample as GBK bytes, the form the reader decodes.
            ASSERT_TRUE(platform::writeWholeFileAtomic(path, gbk(*c.file)));
        }
        EXPECT_EQ(readProfileString(path, c.section, c.key, c.defaultValue), c.expected) << c.what;
    }
}

struct WriteCase {
    const char* what;
    std::optional<std::string> before;  // UTF-8 here, stored as GBK
    std::string section, key, value;
    std::string after;  // expected file, UTF-8 here, compared as GBK bytes
};

TEST(Profile, WriteChangesOneLineAndNothingElse) {
    const std::string other =
        "; settings\r\n"
        "[软件设置]\r\n"
        "  自启动 =  0 \r\n"
        "重连=60\r\n"
        "\r\n"
        "[当前选中节点]\n"
        "省份=广东\n";
    // Replacing a key rewrites its whole line as name=value with the stored name and that line's
    // own line end; other lines, LF-ended ones included, stay byte for byte. A new key goes after
    // the section's last key line, before the blank line that ends it. A new section is appended
    // at the end, with a missing final line end added first.
    const std::vector<WriteCase> cases = {
        {"new file", kNoFile, "YongHu", "DangQian", "李四", "[YongHu]\r\nDangQian=李四\r\n"},
        {"empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"new section at the end", other, "YongHu", "DangQian", "x",
         other + "[YongHu]\r\nDangQian=x\r\n"},
        {"new section after a last line without line end", "[a]\r\nb=1", "s", "k", "v",
         "[a]\r\nb=1\r\n[s]\r\nk=v\r\n"},
        {"replace keeps stored name and other lines", other, "软件设置", "自启动", "1",
         "; settings\r\n[软件设置]\r\n自启动=1\r\n重连=60\r\n\r\n[当前选中节点]\n省份=广东\n"},
        {"replace in LF file keeps LF", other, "当前选中节点", "省份", "北京",
         "; settings\r\n[软件设置]\r\n  自启动 =  0 "
         "\r\n重连=60\r\n\r\n[当前选中节点]\n省份=北京\n"},
        {"letter case of names", "[YongHu]\r\nDangQian=a\r\n", "yonghu", "DANGQIAN", "b",
         "[YongHu]\r\nDangQian=b\r\n"},
        {"new key before the blank line that ends a section", other, "软件设置", "定时重连", "0",
         "; settings\r\n[软件设置]\r\n  自启动 =  0 \r\n重连=60\r\n定时重连=0\r\n\r\n"
         "[当前选中节点]\n省份=广东\n"},
        {"new key in the last section", other, "当前选中节点", "城市", "广州",
         other + "城市=广州\r\n"},
        {"new key after a header without line end", "[s]", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"new key in an empty section before the next", "[s]\r\n[t]\r\n", "s", "k", "v",
         "[s]\r\nk=v\r\n[t]\r\n"},
        {"first of duplicate keys", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "3",
         "[s]\r\nk=3\r\nk=2\r\n"},
        {"first of duplicate sections", "[s]\r\na=1\r\n[s]\r\nk=2\r\n", "s", "k", "3",
         "[s]\r\na=1\r\nk=3\r\n[s]\r\nk=2\r\n"},
        {"key line without '=' gets a value", "[s]\r\nk\r\n", "s", "k", "1", "[s]\r\nk=1\r\n"},
        {"names trimmed, value written as given", kNoFile, " s ", " k ", " v ", "[s]\r\nk= v \r\n"},
        {"empty value", "[s]\r\nk=1\r\n", "s", "k", "", "[s]\r\nk=\r\n"},
        {"characters GBK cannot hold become '?'", kNoFile, "s", "k", "a😀b", "[s]\r\nk=a?b\r\n"},
        {"empty section name", kNoFile, "", "k", "v", "[]\r\nk=v\r\n"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string path = dir.file("pz.ini");
        if (c.before) {
            ASSERT_TRUE(platform::writeWholeFileAtomic(path, gbk(*c.before)));
        }
        EXPECT_TRUE(writeProfileString(path, c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(platform::readWholeFile(path), gbk(c.after)) << c.what;
        // Exactly one entry: the profile file and no leftover temporary.
        EXPECT_EQ(dir.entryCount(), 1) << c.what;
    }
}

// Names and values that would plant other sections or keys, or could not be read back as
// written, are refused and the file stays as it was.
TEST(Profile, WritesThatCouldInjectAreRefused) {
    struct Bad {
        const char* what;
        std::string section, key, value;
    };
    // Refused are values with CR, LF or NUL, section names with ']' or a line break, and keys that
    // contain '=', start with '[' or ';' after blanks, or are blank. Each could change how the
    // file parses or could not be read back under the same name.
    const std::vector<Bad> cases = {
        {"value with CR LF and a section", "s", "k", "v\r\n[YongHu]\r\nDangQian=evil"},
        {"value with LF", "s", "k", "a\nb=c"},
        {"value with CR", "s", "k", "a\rb"},
        {"value with NUL", "s", "k", std::string("a\0b", 3)},
        {"section with ']'", "a]\r\n[b", "k", "v"},
        {"section with ']' alone", "账号]x", "k", "v"},
        {"section with LF", "a\nb", "k", "v"},
        {"key with CR LF", "s", "k\r\n[t]", "v"},
        {"key ending in CR", "s", "k\r", "v"},
        {"section ending in LF", "s\n", "k", "v"},
        {"key with '='", "s", "a=b", "v"},
        {"key starting with '['", "s", "[t]", "v"},
        {"key starting with ';'", "s", ";k", "v"},
        {"key starting with '[' after spaces", "s", "  [t", "v"},
        {"empty key", "s", "", "v"},
        {"blank key", "s", "  ", "v"},
    };
    // Each refused write must leave this file byte for byte, and the same write to a missing file
    // must not create it.
    const std::string before = "[s]\r\nk=old\r\n";
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string path = dir.file("APP.INI");
        ASSERT_TRUE(platform::writeWholeFileAtomic(path, before));
        EXPECT_FALSE(writeProfileString(path, c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(platform::readWholeFile(path), before) << c.what;
        EXPECT_FALSE(writeProfileString(dir.file("new.ini"), c.section, c.key, c.value));
        EXPECT_FALSE(platform::fileExists(dir.file("new.ini"))) << c.what;
    }
}

// What is written reads back the way the profile functions read it.
TEST(Profile, WriteThenRead) {
    struct RoundTrip {
        std::string value, readBack;
    };
    // Read-back drops outer blanks and one pair of outer quotes, so '  padded  ' returns padded;
    // '=', ';' and brackets inside a value are kept as data.
    const std::vector<RoundTrip> cases = {
        {"plain", "plain"},
        {"中文 与 English", "中文 与 English"},
        {"  padded  ", "padded"},
        {"\"quoted\"", "quoted"},
        {"'a'", "a"},
        {"a=b;c[d]", "a=b;c[d]"},
        {"€", "€"},
        {"", ""},
    };
    TempFolder dir;
    const std::string path = dir.file("pz.ini");
    // All values share one file and key, so each write replaces the one before.
    for (const auto& c : cases) {
        ASSERT_TRUE(writeProfileString(path, "当前选中节点", "省份", c.value)) << c.value;
        EXPECT_EQ(readProfileString(path, "当前选中节点", "省份", "d"), c.readBack) << c.value;
    }
    // A name with characters GBK cannot hold is found under the same name again.
    ASSERT_TRUE(writeProfileString(path, "user😀", "k", "v"));
    EXPECT_EQ(readProfileString(path, "user😀", "k"), "v");
    // The emoji becomes '?' in GBK, so both the original name and 'user?' find the same section.
    EXPECT_EQ(readProfileString(path, "user?", "k"), "v");
}

// A GBK character whose second byte is ']' (0x5D) or '[' (0x5B) inside a section name, and
// bytes that are not GBK at all, leave the structure of the file intact.
TEST(Profile, GbkBytesThatLookLikeBrackets) {
    const std::string bracketChar = text::gbkToUtf8("\x81\x5D");  // second byte is ']'
    const std::string openChar = text::gbkToUtf8("\x81\x5B");     // second byte is '['
    // The strict decoder confirms both pairs are valid GBK, so the test works with real characters
    // and not replacement ones.
    ASSERT_TRUE(text::gbkToUtf8Strict("\x81\x5D") && text::gbkToUtf8Strict("\x81\x5B"));
    TempFolder dir;
    const std::string path = dir.file("APP.INI");
    const std::string section = bracketChar + "用户" + openChar;
    ASSERT_TRUE(writeProfileString(path, section, "MiMi", "x"));
    ASSERT_TRUE(writeProfileString(path, section, "JiZu", "1"));
    EXPECT_EQ(platform::readWholeFile(path),
              "[\x81\x5D" + gbk("用户") + "\x81\x5B]\r\nMiMi=x\r\nJiZu=1\r\n");
    EXPECT_EQ(readProfileString(path, section, "MiMi"), "x");
    // A name made only of the part before the first ']' byte must not match, which shows the
    // header was not split inside the character.
    EXPECT_EQ(readProfileString(path, bracketChar, "MiMi", "d"), "d");

    // Broken bytes in other lines are kept byte for byte.
    const std::string broken = "[s]\r\nbad=\xFF\xAA\r\n[t]\r\nk=\x81\r\n";
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, broken));
    // The incomplete trailing byte decodes to the replacement character U+FFFD.
    EXPECT_EQ(readProfileString(path, "t", "k"), "\uFFFD");
    ASSERT_TRUE(writeProfileString(path, "t", "k", "ok"));
    // Only the changed line is rewritten; the invalid bytes of the bad= line survive unchanged.
    EXPECT_EQ(platform::readWholeFile(path), "[s]\r\nbad=\xFF\xAA\r\n[t]\r\nk=ok\r\n");
}

TEST(Profile, DeleteKeyAndSection) {
    // Mixes CR LF and LF lines, a blank line, a second key differing only in letter case, and a
    // last line without a line end.
    const std::string file = "[a]\r\nx=1\r\nX=2\r\ny=3\r\n\r\n[b]\nz=4\n[c]\r\nw=5";
    struct Case {
        const char* what;
        bool key;  // delete a key, else the section
        std::string section, name;
        std::string after;
    };
    // Deleting a key removes only its first matching line. Deleting a section removes its header
    // and every line up to the next header, blank lines included. Missing keys or sections leave
    // the file as it was and still count as success.
    const std::vector<Case> cases = {
        {"first of duplicate keys", true, "A", "x",
         "[a]\r\nX=2\r\ny=3\r\n\r\n[b]\nz=4\n[c]\r\nw=5"},
        {"key at the end of the file", true, "c", "w",
         "[a]\r\nx=1\r\nX=2\r\ny=3\r\n\r\n[b]\nz=4\n[c]\r\n"},
        {"missing key", true, "b", "q", file},
        {"missing section", true, "q", "x", file},
        {"section with its lines", false, "a", "", "[b]\nz=4\n[c]\r\nw=5"},
        {"last section", false, "C", "", "[a]\r\nx=1\r\nX=2\r\ny=3\r\n\r\n[b]\nz=4\n"},
        {"missing section", false, "q", "", file},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string path = dir.file("pz.ini");
        ASSERT_TRUE(platform::writeWholeFileAtomic(path, file));
        EXPECT_TRUE(c.key ? deleteProfileKey(path, c.section, c.name)
                          : deleteProfileSection(path, c.section))
            << c.what;
        EXPECT_EQ(platform::readWholeFile(path), c.after) << c.what;
    }
    TempFolder dir;
    // Deleting from a file that does not exist succeeds and creates nothing.
    EXPECT_TRUE(deleteProfileKey(dir.file("none.ini"), "a", "x"));
    EXPECT_TRUE(deleteProfileSection(dir.file("none.ini"), "a"));
    EXPECT_FALSE(platform::fileExists(dir.file("none.ini")));
}

// A file that is there but cannot be read as a file is never replaced by one that lost its
// other lines.
TEST(Profile, UnreadableFileIsLeftAlone) {
    TempFolder dir;
    // A folder stands where the file should be: the write must fail rather than create a file
    // holding only the new key, and a read returns the default.
    ASSERT_TRUE(platform::makeFolders(dir.file("APP.INI")));
    EXPECT_FALSE(writeProfileString(dir.file("APP.INI"), "s", "k", "v"));
    EXPECT_EQ(readProfileString(dir.file("APP.INI"), "s", "k", "d"), "d");
}

}  // namespace
