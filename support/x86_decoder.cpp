#include "support/x86_decoder.h"

#include <algorithm>

namespace tarvo::x86 {

namespace {

// Per-opcode flags. An opcode's entry says what follows the opcode byte.
enum : std::uint16_t {
    M = 1 << 0,     // ModRM byte (with SIB and displacement as its fields say)
    B = 1 << 1,     // 8-bit immediate
    W = 1 << 2,     // 16-bit immediate
    Z = 1 << 3,     // 16- or 32-bit immediate by operand size
    V = 1 << 4,     // like Z, but 64-bit with REX.W (MOV r64, imm64)
    O = 1 << 5,     // memory offset of address size (MOV A0-A3)
    J = 1 << 6,     // the immediate is a relative branch displacement
    FAR = 1 << 7,   // far pointer: offset of operand size, then a 16-bit selector
    ENT = 1 << 8,   // ENTER: 16-bit immediate, then an 8-bit one
    G3 = 1 << 9,    // F6/F7: immediate only when ModRM.reg is 0 or 1
    N64 = 1 << 10,  // not valid in 64-bit mode
    X = 1 << 11,    // not a valid opcode
    PFX = 1 << 12,  // prefix (consumed before the table is consulted)
    ESC = 1 << 13,  // 0F escape to the two-byte map
    VEX = 1 << 14,  // C4/C5 VEX, 62 EVEX (in 32-bit mode only when ModRM.mod would be 3)
};

constexpr std::uint16_t N = 0;

// clang-format off
// One-byte opcode map.
constexpr std::uint16_t kOneByte[256] = {
//  x0     x1     x2       x3     x4       x5     x6       x7     x8     x9     xA     xB     xC     xD     xE     xF
    M,     M,     M,       M,     B,       Z,     N64,     N64,   M,     M,     M,     M,     B,     Z,     N64,   ESC,   // 0x
    M,     M,     M,       M,     B,       Z,     N64,     N64,   M,     M,     M,     M,     B,     Z,     N64,   N64,   // 1x
    M,     M,     M,       M,     B,       Z,     PFX,     N64,   M,     M,     M,     M,     B,     Z,     PFX,   N64,   // 2x
    M,     M,     M,       M,     B,       Z,     PFX,     N64,   M,     M,     M,     M,     B,     Z,     PFX,   N64,   // 3x
    N,     N,     N,       N,     N,       N,     N,       N,     N,     N,     N,     N,     N,     N,     N,     N,     // 4x (REX in 64-bit mode)
    N,     N,     N,       N,     N,       N,     N,       N,     N,     N,     N,     N,     N,     N,     N,     N,     // 5x
    N64,   N64,   M|VEX,   M,     PFX,     PFX,   PFX,     PFX,   Z,     M|Z,   B,     M|B,   N,     N,     N,     N,     // 6x
    J|B,   J|B,   J|B,     J|B,   J|B,     J|B,   J|B,     J|B,   J|B,   J|B,   J|B,   J|B,   J|B,   J|B,   J|B,   J|B,   // 7x
    M|B,   M|Z,   M|B|N64, M|B,   M,       M,     M,       M,     M,     M,     M,     M,     M,     M,     M,     M,     // 8x
    N,     N,     N,       N,     N,       N,     N,       N,     N,     N,     FAR|N64, N,   N,     N,     N,     N,     // 9x
    O,     O,     O,       O,     N,       N,     N,       N,     B,     Z,     N,     N,     N,     N,     N,     N,     // Ax
    B,     B,     B,       B,     B,       B,     B,       B,     V,     V,     V,     V,     V,     V,     V,     V,     // Bx
    M|B,   M|B,   W,       N,     M|VEX,   M|VEX, M|B,     M|Z,   ENT,   N,     W,     N,     N,     B,     N64,   N,     // Cx
    M,     M,     M,       M,     B|N64,   B|N64, N64,     N,     M,     M,     M,     M,     M,     M,     M,     M,     // Dx
    J|B,   J|B,   J|B,     J|B,   B,       B,     B,       B,     J|Z,   J|Z,   FAR|N64, J|B, N,     N,     N,     N,     // Ex
    PFX,   N,     PFX,     PFX,   N,       N,     M|G3,    M|G3,  N,     N,     N,     N,     N,     N,     M,     M,     // Fx
};

// Two-byte opcode map (0F xx). 0F 38 and 0F 3A lead to the three-byte maps.
constexpr std::uint16_t kTwoByte[256] = {
//  x0     x1     x2     x3     x4     x5     x6     x7     x8     x9     xA     xB     xC     xD     xE     xF
    M,     M,     M,     M,     X,     N,     N,     N,     N,     N,     X,     N,     X,     M,     N,     M|B,   // 0x
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // 1x
    M,     M,     M,     M,     X,     X,     X,     X,     M,     M,     M,     M,     M,     M,     M,     M,     // 2x
    N,     N,     N,     N,     N,     N,     X,     N,     ESC,   X,     ESC,   X,     X,     X,     X,     X,     // 3x
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // 4x
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // 5x
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // 6x
    M|B,   M|B,   M|B,   M|B,   M,     M,     M,     N,     M,     M,     X,     X,     M,     M,     M,     M,     // 7x
    J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   J|Z,   // 8x
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // 9x
    N,     N,     N,     M,     M|B,   M,     X,     X,     N,     N,     N,     M,     M|B,   M,     M,     M,     // Ax
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M|B,   M,     M,     M,     M,     M,     // Bx
    M,     M,     M|B,   M,     M|B,   M|B,   M|B,   M,     N,     N,     N,     N,     N,     N,     N,     N,     // Cx
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // Dx
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // Ex
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     M,     // Fx
};
// clang-format on

// The three-byte maps: every 0F 38 opcode has a ModRM byte and no immediate; every 0F 3A opcode
// has a ModRM byte and an 8-bit immediate.
constexpr std::uint16_t kMap0F38 = M;
constexpr std::uint16_t kMap0F3A = M | B;

bool isLegacyPrefix(std::uint8_t b) {
    return (kOneByte[b] & PFX) != 0;
}

class Reader {
public:
    Reader(const std::uint8_t* code, std::size_t available)
        : code_(code), limit_(std::min<std::size_t>(available, 15)) {}
    bool has(std::size_t n) const { return pos_ + n <= limit_; }
    std::uint8_t peek(std::size_t ahead = 0) const { return code_[pos_ + ahead]; }
    std::uint8_t byte() { return code_[pos_++]; }
    std::uint64_t little(std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(code_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    std::size_t pos() const { return pos_; }

private:
    const std::uint8_t* code_;
    std::size_t limit_;
    std::size_t pos_ = 0;
};

std::int32_t signExtend(std::uint64_t v, std::size_t size) {
    switch (size) {
        case 1:
            return std::int8_t(v);
        case 2:
            return std::int16_t(v);
        default:
            return std::int32_t(std::uint32_t(v));
    }
}

// ModRM, SIB and displacement. False when they run past the available bytes.
bool decodeModrm(Reader& r, Mode mode, InstructionParts& p) {
    if (!r.has(1)) return false;
    p.hasModrm = true;
    p.modrm = r.byte();
    p.mod = p.modrm >> 6;
    p.reg = (p.modrm >> 3) & 7;
    p.rm = p.modrm & 7;
    std::size_t disp = 0;
    if (p.mod != 3) {
        if (mode == Mode::Bits32 && p.addressSizeChanged) {
            // 16-bit address forms: no SIB; [disp16] for mod 0 rm 6.
            if (p.mod == 1)
                disp = 1;
            else if (p.mod == 2 || p.rm == 6)
                disp = 2;
        } else {
            if (p.rm == 4) {
                if (!r.has(1)) return false;
                p.hasSib = true;
                p.sib = r.byte();
                p.scale = p.sib >> 6;
                p.index = (p.sib >> 3) & 7;
                p.base = p.sib & 7;
                if (p.mod == 0 && p.base == 5) disp = 4;
            }
            if (p.mod == 1)
                disp = 1;
            else if (p.mod == 2)
                disp = 4;
            else if (p.rm == 5) {
                disp = 4;
                p.ripRelative = mode == Mode::Bits64;
            }
        }
    }
    if (disp) {
        if (!r.has(disp)) return false;
        p.dispOffset = std::uint8_t(r.pos());
        p.dispSize = std::uint8_t(disp);
        p.disp = signExtend(r.little(disp), disp);
    }
    return true;
}

}  // namespace

int instructionLength(const std::uint8_t* code, std::size_t available, Mode mode,
                      InstructionParts* out) {
    if (!code) return 0;
    InstructionParts local;
    InstructionParts& p = out ? *out : local;
    p = InstructionParts{};
    Reader r(code, available);
    const bool m64 = mode == Mode::Bits64;

    // Legacy prefixes; in 64-bit mode a REX byte counts only right before the opcode.
    for (;;) {
        if (!r.has(1)) return -1;
        std::uint8_t b = r.peek();
        if (isLegacyPrefix(b)) {
            if (p.prefixCount == sizeof p.prefixes) return -1;
            p.prefixes[p.prefixCount++] = b;
            if (b == 0x66) p.operandSize16 = true;
            if (b == 0x67) p.addressSizeChanged = true;
            p.rex = 0;
            r.byte();
        } else if (m64 && (b & 0xF0) == 0x40) {
            p.rex = b;
            r.byte();
        } else {
            break;
        }
    }
    const bool rexW = (p.rex & 8) != 0;

    std::uint16_t flags;
    std::uint8_t op = r.byte();
    p.opcodeOffset = std::uint8_t(r.pos() - 1);
    p.opcode = op;
    flags = kOneByte[op];
    if (m64 && (flags & N64)) return -1;

    if (flags & VEX) {
        // In 32-bit mode C4, C5 and 62 are LES, LDS and BOUND unless the next byte would be a
        // register-form ModRM, which those cannot take; in 64-bit mode they are always VEX/EVEX.
        if (!r.has(1)) return -1;
        if (m64 || (r.peek() & 0xC0) == 0xC0) {
            if (p.rex || p.operandSize16) return -1;  // these prefixes cannot precede VEX/EVEX
            std::uint8_t map = 1;
            if (op == 0xC5) {
                r.byte();
                p.vexLength = 2;
            } else if (op == 0xC4) {
                if (!r.has(2)) return -1;
                map = r.byte() & 0x1F;
                r.byte();  // W vvvv L pp: nothing that changes the length
                p.vexLength = 3;
                if (map < 1 || map > 3) return -1;
            } else {
                if (!r.has(3)) return -1;
                std::uint8_t p0 = r.byte();
                r.byte();
                r.byte();
                map = p0 & 7;
                p.vexLength = 4;
                if (map == 0 || map == 4 || map == 7) return -1;
            }
            if (!r.has(1)) return -1;
            op = r.byte();
            p.opcodeOffset = std::uint8_t(r.pos() - 1);
            p.opcode = op;
            p.opcodeMap = map;
            if (map == 1) {
                // VZEROUPPER / VZEROALL are the only VEX opcodes without a ModRM byte.
                if (op == 0x77 && p.vexLength != 4)
                    flags = N;
                else
                    flags = M | (kTwoByte[op] & B);
            } else if (map == 3) {
                flags = kMap0F3A;
            } else {
                flags = kMap0F38;
            }
        } else {
            flags &= ~VEX;
        }
    } else if (flags & ESC) {
        if (!r.has(1)) return -1;
        op = r.byte();
        p.opcodeMap = 1;
        p.opcode = op;
        flags = kTwoByte[op];
        if (flags & ESC) {
            if (!r.has(1)) return -1;
            p.opcodeMap = op == 0x38 ? 2 : 3;
            flags = op == 0x38 ? kMap0F38 : kMap0F3A;
            op = r.byte();
            p.opcode = op;
        }
        p.opcodeOffset = std::uint8_t(r.pos() - 1);
    }
    if (flags & X) return -1;

    if ((flags & M) && !decodeModrm(r, mode, p)) return -1;

    // Immediate sizes.
    const std::size_t opSize = (m64 && rexW) ? 4 : (p.operandSize16 ? 2 : 4);
    std::size_t imm = 0, imm2 = 0;
    if (flags & B) imm = 1;
    if (flags & W) imm = 2;
    if (flags & Z) imm = opSize;
    if (flags & V) imm = (m64 && rexW) ? 8 : opSize;
    if (flags & O) imm = m64 ? (p.addressSizeChanged ? 4 : 8) : (p.addressSizeChanged ? 2 : 4);
    if (flags & FAR) imm = opSize, imm2 = 2;
    if (flags & ENT) imm = 2, imm2 = 1;
    if (flags & G3) imm = p.reg < 2 ? (op == 0xF6 ? 1 : opSize) : 0;
    if ((flags & J) && (flags & Z) && m64) imm = 4;  // near branches ignore 66 in 64-bit mode
    if (imm) {
        if (!r.has(imm + imm2)) return -1;
        p.immOffset = std::uint8_t(r.pos());
        p.immSize = std::uint8_t(imm);
        p.imm = r.little(imm);
        // XBEGIN (C7 F8) carries the displacement of its abort handler.
        p.relativeBranch = (flags & J) != 0 ||
                           (p.opcodeMap == 0 && op == 0xC7 && p.vexLength == 0 && p.modrm == 0xF8);
        if (imm2) {
            p.imm2Size = std::uint8_t(imm2);
            p.imm2 = std::uint16_t(r.little(imm2));
        }
    }
    p.length = std::uint8_t(r.pos());
    return int(p.length);
}

}  // namespace tarvo::x86
