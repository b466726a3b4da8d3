#include "support/text_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "iconv_ref.h"

using namespace tarvo;
using tarvo::testing::Iconv;

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// Every single byte and every double-byte code decodes exactly as the system's converter does,
// and every character encodes back to the code it came from.
TEST(TextCodec, EveryGbkCodeMatchesIconvAndRoundTrips) {
    Iconv toUtf8("UTF-8", "CP936");
    Iconv toGbk("CP936", "UTF-8");
    ASSERT_TRUE(toUtf8.ok() && toGbk.ok());
    int characters = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        std::string single = bytes({lead});
        EXPECT_EQ(text::gbkToUtf8Strict(single), toUtf8(single)) << std::hex << lead;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            std::string code = bytes({lead, trail});
            auto expected = toUtf8(code);
            auto got = text::gbkToUtf8Strict(code);
            ASSERT_EQ(got, expected) << std::hex << lead << " " << trail;
            if (!got) continue;
            ++characters;
            EXPECT_EQ(text::utf8ToGbkStrict(*got), code) << std::hex << lead << " " << trail;
            EXPECT_EQ(text::utf8ToGbk(*got), toGbk(*got).value_or("?"));
        }
    }
    EXPECT_EQ(text::gbkToUtf8("\x80"), "€");
    EXPECT_EQ(text::utf8ToGbk("€"), "\x80");
    EXPECT_GT(characters, 21000);
}

// The whole basic plane encodes as iconv encodes it; what GBK cannot hold becomes '?'.
TEST(TextCodec, EveryBasicPlaneCharacterEncodesAsIconv) {
    Iconv toGbk("CP936", "UTF-8");
    Iconv fromUtf32("UTF-8", "UTF-32LE");
    for (char32_t cp = 1; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string utf32(reinterpret_cast<const char*>(&cp), 4);
        std::string utf8 = *fromUtf32(utf32);
        auto expected = toGbk(utf8);
        ASSERT_EQ(text::utf8ToGbkStrict(utf8), expected) << std::hex << static_cast<unsigned>(cp);
        EXPECT_EQ(text::utf8ToGbk(utf8), expected.value_or("?"))
            << std::hex << static_cast<unsigned>(cp);
    }
}

struct DecodeCase {
    const char* what;
    std::string gbk;
    std::string lenient;
};

// Broken and truncated input: U+FFFD on the lenient path, no result on the strict path, and a
// byte that cannot end a pair is read again on its own, so structure characters survive.
TEST(TextCodec, InvalidAndTruncatedGbk) {
    const std::string R = "\uFFFD";
    const std::vector<DecodeCase> cases = {
        {"lead byte at the end", "ab\x81", "ab" + R},
        {"lead byte alone", "\xD6", R},
        {"lead byte then line feed", "\xD6\n[s]", R + "\n[s]"},
        {"lead byte then digit", "\x81\x30x", R + "0x"},
        {"lead byte then 0x7F", "\xA1\x7F", R + "\x7F"},
        {"byte 0xFF",
         "a\xFF"
         "b",
         "a" + R + "b"},
        {"0xFF as second byte", "\x81\xFF", R + R},
        {"user-defined area pair", "\xAA\xA1z", R + "z"},
        {"unassigned pair with ASCII second byte", "\xA2\x40", R + "@"},
        {"valid around invalid", "\xD6\xD0\xFF\xCE\xC4", "中" + R + "文"},
        {"euro single byte", "\x80\x31", "€1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::gbkToUtf8(c.gbk), c.lenient) << c.what;
        EXPECT_EQ(text::gbkToUtf8Strict(c.gbk).has_value(), c.lenient.find(R) == std::string::npos)
            << c.what;
        EXPECT_TRUE(text::isValidUtf8(text::gbkToUtf8(c.gbk))) << c.what;
    }
    EXPECT_EQ(text::gbkToUtf8(""), "");
    EXPECT_EQ(text::gbkToUtf8Strict(""), "");
}

struct EncodeCase {
    const char* what;
    std::string utf8;
    std::string lenient;
};

// Invalid UTF-8 and characters outside GBK: '?' per broken byte or lost character, no strict
// result, and isValidUtf8 tells the broken ones apart.
TEST(TextCodec, InvalidUtf8AndCharactersOutsideGbk) {
    const std::vector<EncodeCase> broken = {
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "a??b"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"truncated at end", "x\xE4\xB8", "x??"},
        {"truncated before ASCII", "\xE4\xB8=1",
         "?"
         "?=1"},
        {"lone continuation", "\x80", "?"},
        {"byte 0xFF", "\xFF", "?"},
    };
    for (const auto& c : broken) {
        EXPECT_EQ(text::utf8ToGbk(c.utf8), c.lenient) << c.what;
        EXPECT_FALSE(text::utf8ToGbkStrict(c.utf8)) << c.what;
        EXPECT_FALSE(text::isValidUtf8(c.utf8)) << c.what;
    }
    const std::vector<EncodeCase> outside = {
        {"emoji", "a😀b", "a?b"},
        {"Hangul", "한", "?"},
        {"replacement character", "\uFFFD", "?"},
    };
    for (const auto& c : outside) {
        EXPECT_EQ(text::utf8ToGbk(c.utf8), c.lenient) << c.what;
        EXPECT_FALSE(text::utf8ToGbkStrict(c.utf8)) << c.what;
        EXPECT_TRUE(text::isValidUtf8(c.utf8)) << c.what;
    }
    EXPECT_EQ(text::utf8ToGbkStrict("软件设置 ?"), tarvo::testing::gbk("软件设置 ?"));
}

// Random mixtures of ASCII runs (of every length, so the 16-byte paths start and stop at every
// offset) and Chinese characters, checked against iconv both ways.
TEST(TextCodec, RandomMixedTextMatchesIconv) {
    Iconv toUtf8("UTF-8", "CP936");
    const std::vector<std::string> pieces = {"中", "国", "电信", "·",    "—",  "€",  "Ω", "á",
                                             "ㄅ", "，", "、",   "节点", "【", "】", "ー"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string utf8;
        int parts = static_cast<int>(rng() % 12);
        for (int i = 0; i < parts; ++i) {
            if (rng() % 2) {
                int run = static_cast<int>(rng() % 40);
                for (int k = 0; k < run; ++k) utf8 += static_cast<char>(' ' + rng() % 95);
            } else {
                utf8 += pieces[rng() % pieces.size()];
            }
        }
        auto gbk = text::utf8ToGbkStrict(utf8);
        ASSERT_TRUE(gbk) << utf8;
        ASSERT_EQ(toUtf8(*gbk), utf8);
        ASSERT_EQ(text::gbkToUtf8(*gbk), utf8);
        ASSERT_TRUE(text::isValidUtf8(utf8));
    }
}

// Arbitrary bytes never break the codec and always give valid UTF-8.
TEST(TextCodec, RandomBytesGiveValidUtf8) {
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        std::string junk(rng() % 70, '\0');
        for (char& c : junk)
            c = static_cast<char>(rng() % 4 == 0 ? rng() % 128 : 128 + rng() % 128);
        std::string utf8 = text::gbkToUtf8(junk);
        ASSERT_TRUE(text::isValidUtf8(utf8));
        std::string back = text::utf8ToGbk(junk);  // junk as UTF-8: only '?' and ASCII survive
        ASSERT_LE(back.size(), junk.size());
    }
}

}  // namespace
