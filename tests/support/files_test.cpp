/*
 * Checks the platform file helpers against real files in a scratch folder: whole-file reads with a
 * size limit, and atomic whole-file writes that set or keep permissions, follow links and clear
 * out stale temporaries. It also covers the exists, remove and make-folders helpers. A scoped
 * object switches on a test seam that makes writes fail after a byte count, so the device-full
 * test can show that neither the old file nor a half-written temporary is lost or left behind. The
 * last two tests fork children that rewrite a file in a loop and SIGKILL them at random moments,
 * then require the file to hold one complete version.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "support/profile.h"
#include "temp_folder.h"

using namespace tarvo;
using tarvo::testing::TempFolder;

namespace {

// Writes the bytes in binary mode so no line ends are translated; the temporary stream is closed
// at the end of the statement, and failures are not checked.
void put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Keeps only the permission bits (07777) so tests can compare against 0600 or 0640 without the
// file-type bits; if stat fails, st stays zeroed and the result is 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Turns the full-device seam on for one scope.
struct DeviceFullAfter {
    // The destructor clears the limit with nullopt, so the seam is off once the scope ends and
    // later writes in the same test run normally.
    explicit DeviceFullAfter(std::size_t bytes) { platform::failWritesAfterBytesForTesting(bytes); }
    ~DeviceFullAfter() { platform::failWritesAfterBytesForTesting(std::nullopt); }
};

TEST(Files, ReadWholeFile) {
    TempFolder dir;
    // Six bytes with an embedded NUL, CR LF and a non-UTF-8 byte; the explicit length is needed
    // because the literal's NUL would otherwise end the string after one byte.
    std::string withNul("a\0b\r\n\xFF", 6);
    put(dir.file("data"), withNul);
    put(dir.file("empty"), "");
    // A FIFO with no writer: a plain open for reading would block, so the read below must return
    // nullopt without waiting.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);

    EXPECT_EQ(platform::readWholeFile(dir.file("data")), withNul);
    EXPECT_EQ(platform::readWholeFile(dir.file("empty")), "");
    EXPECT_EQ(platform::readWholeFile(dir.file("missing")), std::nullopt);
    EXPECT_EQ(platform::readWholeFile(dir.path()), std::nullopt);        // a folder
    EXPECT_EQ(platform::readWholeFile(dir.file("fifo")), std::nullopt);  // and it does not hang
    // The second argument is a size limit: the 6-byte file passes a limit of 6, but a limit of 5
    // yields nullopt rather than a cut-off prefix.
    EXPECT_EQ(platform::readWholeFile(dir.file("data"), 6), withNul);
    EXPECT_EQ(platform::readWholeFile(dir.file("data"), 5), std::nullopt);
}

TEST(Files, WriteCreatesReplacesAndLeavesNoTemporaryFile) {
    TempFolder dir;
    const std::string path = dir.file("APP.INI");
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, "one"));
    EXPECT_EQ(platform::readWholeFile(path), "one");
    EXPECT_EQ(modeOf(path), 0600u);  // may hold a password: owner only

    // Widening the mode before the rewrite shows that replacing an existing file carries its
    // permissions over instead of resetting them to 0600.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, std::string(100000, 'x')));
    EXPECT_EQ(platform::readWholeFile(path), std::string(100000, 'x'));
    EXPECT_EQ(modeOf(path), 0640u);  // an existing file keeps its permissions
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, ""));
    EXPECT_EQ(platform::readWholeFile(path), "");
    // One entry after three replacements means no temporary file was left behind.
    EXPECT_EQ(dir.entryCount(), 1);
}

TEST(Files, WriteRemovesOldTemporariesOfAKilledWriterOnly) {
    TempFolder dir;
    const std::string path = dir.file("pz.ini");
    const std::string stale = dir.file(".pz.ini.tmp-AbC123");
    const std::string fresh = dir.file(".pz.ini.tmp-XyZ789");  // a write still running
    const std::string other = dir.file(".APP.INI.tmp-AbC123");
    for (const std::string& f : {stale, fresh, other}) put(f, "partial");
    // Both access and modification times are set 3600 seconds in the past, making these two look
    // abandoned while the fresh one keeps its current time.
    struct timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, stale.c_str(), old, 0);
    utimensat(AT_FDCWD, other.c_str(), old, 0);
    // Temporaries here are named '.<name>.tmp-<suffix>'. Only the old one for pz.ini is expected
    // to go; the fresh one may belong to a write still running.
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, "whole"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(other));  // another file's leftovers wait for its write
    EXPECT_EQ(platform::readWholeFile(path), "whole");
}

TEST(Files, WriteFollowsSymbolicLink) {
    TempFolder dir;
    put(dir.file("real.ini"), "old");
    // The link target is relative, so it resolves against the link's own folder; afterwards the
    // link must still be a link and real.ini must hold the new content.
    ASSERT_EQ(symlink("real.ini", dir.file("link.ini").c_str()), 0);
    ASSERT_TRUE(platform::writeWholeFileAtomic(dir.file("link.ini"), "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(platform::readWholeFile(dir.file("real.ini")), "new");
}

TEST(Files, WriteFailuresKeepWhatWasThere) {
    TempFolder dir;
    // A missing parent folder, a folder as the target and an empty path must all fail without
    // creating anything, which the entry count of 0 checks at the end.
    EXPECT_FALSE(platform::writeWholeFileAtomic(dir.file("no/such/folder/f"), "x"));
    EXPECT_FALSE(platform::writeWholeFileAtomic(dir.path(), "x"));  // the path is a folder
    EXPECT_FALSE(platform::writeWholeFileAtomic("", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
    EXPECT_EQ(dir.entryCount(), 0);
}

// A device that fills up after N bytes: the write fails, the old file stays whole, the
// temporary file goes, and a file that did not exist is not created.
TEST(Files, DeviceFullKeepsTheOldFile) {
    TempFolder dir;
    const std::string path = dir.file("pz.ini");
    const std::string oldContent = "[a]\r\nk=old\r\n";
    const std::string newContent(5000, 'n');
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, oldContent));
    // The limits cut the 5000-byte content at its very start, after one byte, midway and one byte
    // short of the end.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2500}, std::size_t{4999}}) {
        {
            DeviceFullAfter full(n);
            EXPECT_FALSE(platform::writeWholeFileAtomic(path, newContent)) << n;
            EXPECT_FALSE(platform::writeWholeFileAtomic(dir.file("new.ini"), newContent)) << n;
            // A profile write under the same limit must fail too and leave the old file byte for
            // byte as it was.
            EXPECT_FALSE(writeProfileString(path, "a", "k", newContent)) << n;
        }
        EXPECT_EQ(platform::readWholeFile(path), oldContent) << n;
        EXPECT_FALSE(platform::fileExists(dir.file("new.ini"))) << n;
        // Only pz.ini may remain: new.ini was never created, and no temporary from the three
        // failed writes is left.
        EXPECT_EQ(dir.entryCount(), 1) << n;
    }
    {
        // A limit equal to the 5000-byte content must succeed, so an exact fit does not count as a
        // full device.
        DeviceFullAfter roomy(newContent.size());  // exactly enough room
        EXPECT_TRUE(platform::writeWholeFileAtomic(path, newContent));
    }
    EXPECT_EQ(platform::readWholeFile(path), newContent);
}

TEST(Files, ExistsRemoveAndMakeFolders) {
    TempFolder dir;
    put(dir.file("f"), "x");
    EXPECT_TRUE(platform::fileExists(dir.file("f")));
    EXPECT_FALSE(platform::fileExists(dir.path()));
    EXPECT_FALSE(platform::fileExists(dir.file("missing")));
    EXPECT_TRUE(platform::removeFile(dir.file("f")));
    EXPECT_FALSE(platform::fileExists(dir.file("f")));
    EXPECT_TRUE(platform::removeFile(dir.file("f")));  // nothing left to remove is success
    EXPECT_FALSE(platform::removeFile(dir.path()));    // a folder is not a file

    // Nested folders are made in one call; calling again with a trailing slash succeeds because
    // the folders already exist.
    EXPECT_TRUE(platform::makeFolders(dir.file("a/b/c")));
    EXPECT_TRUE(platform::makeFolders(dir.file("a/b/c/")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
    put(dir.file("plain"), "x");
    // A path that runs through a regular file cannot become a folder, so this fails.
    EXPECT_FALSE(platform::makeFolders(dir.file("plain/sub")));
}

// Version `i` of a file: large enough that a kill often lands in the middle of writing it, and
// shaped so that any mix of two versions or a cut-off version is detected.
std::string version(int i) {
    std::string body = "version " + std::to_string(i) + "\n";
    std::string line = "line of version " + std::to_string(i) + "\n";
    while (body.size() < 200000) body += line;
    return body + "end " + std::to_string(i) + "\n";
}

bool isWholeVersion(const std::string& content) {
    if (content.rfind("version ", 0) != 0) return false;
    // The number is parsed right after the 8-character prefix 'version '. Rebuilding that version
    // and comparing the whole string catches any cut or mix; for example, content starting
    // 'version 7' must equal version(7) exactly.
    int i = std::atoi(content.c_str() + 8);
    return content == version(i);
}

// Kills a child in the middle of writing `path` again and again, at random moments.
template <typename WriteLoop>
void killWritersRepeatedly(const std::string& path, WriteLoop loop,
                           const std::function<void(const std::string&)>& check) {
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // If the test process dies, the child gets SIGKILL, so no writer keeps looping after
            // the test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            loop(round);
            // _exit skips the atexit handlers and static destructors inherited from the test
            // process; the loop normally never returns.
            _exit(0);
        }
        // Waits 0 to 19999 microseconds before the kill, so the child is stopped at varying points
        // of its write loop.
        usleep(static_cast<useconds_t>(rng() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Reaping the child before reading ensures it can no longer touch the file.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        auto content = platform::readWholeFile(path);
        // The file must exist and be readable whatever the moment of the kill.
        ASSERT_TRUE(content) << "round " << round;
        check(*content);
    }
}

TEST(Files, KilledWriterLeavesOneWholeVersion) {
    TempFolder dir;
    const std::string path = dir.file("cache.bin");
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, version(0)));
    killWritersRepeatedly(
        path,
        [&](int round) {
            // Each round starts at round*100000+1, so versions from different rounds never share a
            // number.
            for (int i = round * 100000 + 1;; ++i) platform::writeWholeFileAtomic(path, version(i));
        },
        [](const std::string& content) {
            // On failure, only the first 40 bytes are printed, enough to show which version number
            // was found.
            ASSERT_TRUE(isWholeVersion(content)) << content.substr(0, 40);
        });
}

// The same for settings written key by key: every key line is always complete.
TEST(Files, KilledProfileWriterLeavesAWholeFile) {
    TempFolder dir;
    const std::string path = dir.file("pz.ini");
    // Seeds 50 keys so that every later write replaces an existing line and the line count stays
    // fixed.
    for (int k = 0; k < 50; ++k)
        ASSERT_TRUE(writeProfileString(path, "软件设置", "键" + std::to_string(k), "初始"));
    killWritersRepeatedly(
        path,
        [&](int round) {
            // Each value names the round and iteration and carries i % 300 'x' characters, so its
            // length changes from write to write and a cut-off value shows up as a wrong x count.
            for (int i = 0;; ++i)
                writeProfileString(path, "软件设置", "键" + std::to_string(i % 50),
                                   "值" + std::to_string(round) + "-" + std::to_string(i) +
                                       std::string(static_cast<std::size_t>(i % 300), 'x'));
        },
        [&](const std::string& content) {
            // 51 line ends: one header plus 50 key lines, so a lost or doubled line fails here.
            ASSERT_EQ(std::count(content.begin(), content.end(), '\n'), 51);
            ASSERT_TRUE(content.ends_with("\r\n"));
            for (int k = 0; k < 50; ++k) {
                std::string v = readProfileString(path, "软件设置", "键" + std::to_string(k), "缺");
                // A key still holding its initial value is accepted; any other value must parse as
                // a round and an iteration.
                if (v == "初始") continue;
                int r = 0, i = 0;
                ASSERT_EQ(std::sscanf(v.c_str(), "值%d-%d", &r, &i), 2) << v;
                // The x count must match the iteration; for example, iteration 305 needs 5.
                ASSERT_EQ(std::count(v.begin(), v.end(), 'x'), i % 300) << v;
            }
        });
}

}  // namespace
