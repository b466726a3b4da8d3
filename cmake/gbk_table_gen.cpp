// Build-time generator of the GBK (code page 936) conversion tables, taken from the C library's
// own CP936 converter so that the table decoder gives exactly the system's mapping.
//
// Usage: gbk_table_gen OUTPUT.inc
// Writes, in namespace tarvo::text::table:
//   kDoubleByte[126 * 191]: for lead bytes 0x81..0xFE and trail bytes 0x40..0xFE, the UTF-8 of
//                           the character packed as byte0 | byte1 << 8 | byte2 << 16 | length
//                           << 24; 0 where the pair is not a character;
//   kSingleByte[128]:       the same for bytes 0x80..0xFF on their own (only 0x80, the euro);
//   kEncode[65536]:         for each code point of the basic plane, its GBK code (a byte value
//                           below 0x100 for a single byte, lead << 8 | trail for a pair);
//                           0 where GBK cannot hold it.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kCodePage = "CP936";

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts all of `in` in one go; false when iconv rejects any of it.
    bool run(const std::string& in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buf[64];
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
        if (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
        out.assign(buf, sizeof buf - dstLeft);
        return srcLeft == 0;
    }

private:
    iconv_t cd_;
};

// The packed UTF-8 of `gbk` when it decodes to exactly one character, else 0.
std::uint32_t packedUtf8(Converter& decode, const std::string& gbk) {
    std::string utf8;
    if (!decode.run(gbk, utf8) || utf8.empty() || utf8.size() > 3) return 0;
    // One character only: every byte after the first must be a continuation byte.
    for (size_t i = 1; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) return 0;
    std::uint32_t v = static_cast<std::uint32_t>(utf8.size()) << 24;
    for (size_t i = 0; i < utf8.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << (8 * i);
    return v;
}

std::string utf8Of(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

void writeArray(FILE* f, const char* type, const char* name, const std::vector<std::uint32_t>& v) {
    std::fprintf(f, "inline constexpr %s %s[%zu] = {", type, name, v.size());
    for (size_t i = 0; i < v.size(); ++i)
        std::fprintf(f, "%s%u,", i % 16 == 0 ? "\n" : "", static_cast<unsigned>(v[i]));
    std::fprintf(f, "\n};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    Converter decode("UTF-8", kCodePage);
    Converter encode(kCodePage, "UTF-8");
    if (!decode.ok() || !encode.ok()) {
        std::fprintf(stderr, "gbk_table_gen: the C library has no %s converter\n", kCodePage);
        return 1;
    }

    std::vector<std::uint32_t> doubleByte(126 * 191, 0);
    size_t pairs = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
            std::uint32_t v = packedUtf8(decode, gbk);
            doubleByte[(lead - 0x81) * 191 + (trail - 0x40)] = v;
            pairs += v != 0;
        }
    }
    std::vector<std::uint32_t> singleByte(128, 0);
    for (unsigned b = 0x80; b <= 0xFF; ++b)
        singleByte[b - 0x80] = packedUtf8(decode, std::string(1, static_cast<char>(b)));

    std::vector<std::uint32_t> encodeTable(65536, 0);
    size_t encodable = 0;
    for (std::uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string gbk;
        if (!encode.run(utf8Of(cp), gbk)) continue;
        if (gbk.size() == 1 && static_cast<unsigned char>(gbk[0]) >= 0x80) {
            encodeTable[cp] = static_cast<unsigned char>(gbk[0]);
        } else if (gbk.size() == 2) {
            encodeTable[cp] = static_cast<unsigned>(static_cast<unsigned char>(gbk[0])) << 8 |
                              static_cast<unsigned char>(gbk[1]);
        } else {
            continue;  // not a GBK character (ASCII is handled by the codec itself)
        }
        ++encodable;
    }

    // A converter that knows only part of the code page would silently lose characters.
    if (pairs < 21000 || encodable < 21000 || singleByte[0] == 0) {
        std::fprintf(stderr, "gbk_table_gen: %s converter looks incomplete (%zu pairs, %zu)\n",
                     kCodePage, pairs, encodable);
        return 1;
    }

    std::string tmp = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    std::fprintf(f,
                 "// Generated at build time by cmake/gbk_table_gen.cpp from the C library's %s "
                 "converter.\n// %zu double-byte characters, %zu encodable code points.\n"
                 "#pragma once\n#include <cstdint>\n\nnamespace tarvo::text::table {\n\n",
                 kCodePage, pairs, encodable);
    writeArray(f, "std::uint32_t", "kDoubleByte", doubleByte);
    writeArray(f, "std::uint32_t", "kSingleByte", singleByte);
    writeArray(f, "std::uint16_t", "kEncode", encodeTable);
    std::fprintf(f, "\n}  // namespace tarvo::text::table\n");
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
