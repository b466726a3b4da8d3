/*
 * Checks Md5Hex against known digests of the empty string, short texts, a million bytes and bytes
 * with zeros in lowercase hex; for "abc" it also checks uppercase and the middle form, the 16 hex
 * digits starting at position 8 of the full digest.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

struct Md5Case {
    std::string bytes;
    bool upper;
    bool middle;
    std::string expected;
};

TEST(Md5Hex, KnownDigestsAndOptions) {
    const std::string binary("\x00\xff\x80\x00", 4);  // embedded zeros count as bytes
    const Md5Case cases[] = {
        {"", false, false, "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", false, false, "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", true, false, "900150983CD24FB0D6963F7D28E17F72"},
        {"abc", false, true, "3cd24fb0d6963f7d"},
        {"abc", true, true, "3CD24FB0D6963F7D"},
        {"message digest", false, false, "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(1000000, 'a'), false, false, "7707d6ae4e027c70eea2a935c2296f21"},
        {binary, false, false, "c5efce613410db797c9b1b235d8906b8"},
    };
    for (const auto& c : cases) {
        // Only the first 20 bytes go into the trace, keeping the million-byte case readable.
        SCOPED_TRACE(c.bytes.substr(0, 20));
        EXPECT_EQ(Md5Hex(c.bytes, c.upper, c.middle), c.expected);
    }
}

}  // namespace
}  // namespace tarvo
