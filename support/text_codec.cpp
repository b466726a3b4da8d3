// Table codec: the tables come from the C library's CP936 converter at build time
// (cmake/gbk_table_gen.cpp), so the mapping is the system's own while the conversion runs at
// memory speed. ASCII, most of a settings file or service reply, is copied 16 bytes at a time.
#include "support/text_codec.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "gbk_table.inc"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::text {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the packed UTF-8 table entries are stored little-endian");

constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kFirstTrail = 0x40;
constexpr unsigned kTrails = 191;                           // 0x40..0xFE
constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};  // U+FFFD
constexpr std::size_t kChunk = 16;

using Byte = unsigned char;

// Number of leading bytes of the 16 at `p` that are ASCII (16 when all are).
inline unsigned asciiPrefix16(const Byte* p) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    return mask == 0 ? 16u : static_cast<unsigned>(std::countr_zero(mask));
#else
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    constexpr std::uint64_t high = 0x8080808080808080ull;
    if ((a & high) != 0) return static_cast<unsigned>(std::countr_zero(a & high)) / 8;
    if ((b & high) != 0) return 8 + static_cast<unsigned>(std::countr_zero(b & high)) / 8;
    return 16;
#endif
}

// Output buffer for the decoder. Writers keep at least kSlack bytes of room before each
// step, so 16-byte and 4-byte stores may run past what they keep.
constexpr std::size_t kSlack = 2 * kChunk;

class Out {
public:
    explicit Out(std::size_t expected) { buf_.resize(expected + kSlack); }
    // Makes room for `more` bytes beyond `w` plus the slack; returns `w` in the new buffer.
    char* ensure(char* w, std::size_t more) {
        std::size_t used = static_cast<std::size_t>(w - buf_.data());
        buf_.resize(used + more + kSlack);
        return buf_.data() + used;
    }
    char* begin() { return buf_.data(); }
    char* end() { return buf_.data() + buf_.size(); }
    std::string finish(char* w) {
        buf_.resize(static_cast<std::size_t>(w - buf_.data()));
        return std::move(buf_);
    }

private:
    std::string buf_;
};

// Decodes; nullopt only in strict mode, at the first byte that is not part of a character.
std::optional<std::string> decodeGbk(std::string_view in, bool strict) {
    const Byte* p = reinterpret_cast<const Byte*>(in.data());
    const Byte* const end = p + in.size();
    // Valid text grows by at most half (two bytes become three); more only for odd bytes.
    Out out(in.size() + in.size() / 2);
    char* w = out.begin();
    char* limit = out.end() - kSlack;
    // Runs out only on odd bytes (a lone euro or a broken byte becomes three): then one
    // growth to the worst case of the rest is enough for good.
    auto makeRoom = [&] {
        w = out.ensure(w, static_cast<std::size_t>(end - p) * 3);
        limit = out.end() - kSlack;
    };

    while (p < end) {
        if (*p < 0x80) {
            // Copy ASCII 16 bytes at a time; the store may run past the run, the next write
            // overwrites the excess.
            while (end - p >= static_cast<std::ptrdiff_t>(kChunk)) {
                if (w >= limit) makeRoom();
                unsigned n = asciiPrefix16(p);
                std::memcpy(w, p, kChunk);
                p += n;
                w += n;
                if (n < kChunk) break;
            }
            while (p < end && *p < 0x80) {
                if (w >= limit) makeRoom();
                *w++ = static_cast<char>(*p++);
            }
            continue;
        }
        if (w >= limit) makeRoom();
        // A run of well-formed pairs, the common case of Chinese text, in a tight loop.
        while (end - p >= 2 && w < limit) {
            const unsigned lead = p[0] - kFirstLead;
            const unsigned trail = p[1] - kFirstTrail;
            if (lead > 0xFE - kFirstLead || trail > 0xFE - kFirstTrail) break;
            const std::uint32_t packed = table::kDoubleByte[lead * kTrails + trail];
            if (packed == 0) break;
            std::memcpy(w, &packed, 4);
            w += packed >> 24;
            p += 2;
        }
        if (p == end || *p < 0x80) continue;
        if (w >= limit) makeRoom();
        std::uint32_t packed = 0;
        unsigned used = 1;
        const unsigned lead = *p;
        if (lead >= kFirstLead && lead <= 0xFE && end - p >= 2) {
            const unsigned trail = p[1];
            if (trail >= kFirstTrail && trail <= 0xFE) {
                packed = table::kDoubleByte[(lead - kFirstLead) * kTrails + (trail - kFirstTrail)];
                // A pair that is no character takes both bytes, unless the second is ASCII:
                // that byte is read again on its own, so '[' or '=' is never swallowed.
                if (packed != 0 || trail >= 0x80) used = 2;
            }
        } else {
            packed = table::kSingleByte[lead - 0x80];
        }
        if (packed == 0) {
            if (strict) return std::nullopt;
            std::memcpy(w, kReplacement, 3);
            w += 3;
        } else {
            std::memcpy(w, &packed, 4);
            w += packed >> 24;
        }
        p += used;
    }
    return out.finish(w);
}

// The code point of the UTF-8 sequence at `p` and its length; length 0 when the bytes there
// are not a well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included).
struct Decoded {
    std::uint32_t cp;
    unsigned length;
};

inline Decoded nextUtf8(const Byte* p, const Byte* end) {
    const Byte b0 = p[0];
    const std::ptrdiff_t left = end - p;
    auto cont = [&](std::ptrdiff_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (b0 < 0x80) return {b0, 1};
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1)) return {0, 0};
        return {(b0 & 0x1Fu) << 6 | (p[1] & 0x3Fu), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return {0, 0};
        std::uint32_t cp = (b0 & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
        return {cp, 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return {0, 0};
        std::uint32_t cp =
            (b0 & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return {0, 0};
        return {cp, 4};
    }
    return {0, 0};
}

std::optional<std::string> encodeGbk(std::string_view in, bool strict) {
    const Byte* p = reinterpret_cast<const Byte*>(in.data());
    const Byte* const end = p + in.size();
    // Every character shrinks or keeps its size: a single buffer of the input's size suffices.
    std::string out;
    out.resize(in.size() + kChunk);
    char* w = out.data();

    while (p < end) {
        if (*p < 0x80) {
            while (end - p >= static_cast<std::ptrdiff_t>(kChunk)) {
                unsigned n = asciiPrefix16(p);
                std::memcpy(w, p, kChunk);  // w is never ahead of p, so 16 bytes fit
                p += n;
                w += n;
                if (n < kChunk) break;
            }
            while (p < end && *p < 0x80) *w++ = static_cast<char>(*p++);
            continue;
        }
        Decoded d = nextUtf8(p, end);
        unsigned code = d.length != 0 && d.cp <= 0xFFFF ? table::kEncode[d.cp] : 0;
        if (code == 0) {
            if (strict) return std::nullopt;
            *w++ = '?';
            p += d.length != 0 ? d.length : 1;  // each byte of a broken sequence is one '?'
        } else {
            if (code > 0xFF) *w++ = static_cast<char>(code >> 8);
            *w++ = static_cast<char>(code & 0xFF);
            p += d.length;
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
    return *decodeGbk(gbk, false);
}
std::string utf8ToGbk(std::string_view utf8) {
    return *encodeGbk(utf8, false);
}
std::optional<std::string> gbkToUtf8Strict(std::string_view gbk) {
    return decodeGbk(gbk, true);
}
std::optional<std::string> utf8ToGbkStrict(std::string_view utf8) {
    return encodeGbk(utf8, true);
}

bool isValidUtf8(std::string_view bytes) {
    const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* const end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            while (end - p >= static_cast<std::ptrdiff_t>(kChunk) && asciiPrefix16(p) == kChunk)
                p += kChunk;
            while (p < end && *p < 0x80) ++p;
            continue;
        }
        Decoded d = nextUtf8(p, end);
        if (d.length == 0) return false;
        p += d.length;
    }
    return true;
}

}  // namespace tarvo::text
