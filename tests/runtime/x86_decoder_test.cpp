// Instruction forms the reference comparison may not meet in the libraries: address-size and
// operand-size prefixes, the 16-bit address forms, group-3 immediates, VEX/EVEX, truncation.
#include "support/x86_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarvo::x86::instructionLength;
using tarvo::x86::InstructionParts;
using tarvo::x86::Mode;

struct Case {
    Mode mode;
    std::vector<std::uint8_t> bytes;
    int length;
    int disp = -1;  // expected displacement size, -1: not checked
    int imm = -1;   // expected immediate size, -1: not checked
    bool rip = false;
    bool relative = false;
};

constexpr Mode k32 = Mode::Bits32;
constexpr Mode k64 = Mode::Bits64;

const std::vector<Case> kCases = {
    // classic prologue and ModRM/SIB forms
    {k32, {0x8B, 0xFF}, 2, 0, 0},
    {k32, {0x55}, 1},
    {k32, {0x8B, 0x04, 0x24}, 3, 0},
    {k32, {0x8B, 0x04, 0x25, 0, 0, 0, 0}, 7, 4},  // SIB base 5, mod 0: disp32
    {k32, {0x8B, 0x44, 0x24, 0x08}, 4, 1},
    {k32, {0x8B, 0x84, 0x24, 0, 1, 0, 0}, 7, 4},
    {k32, {0x8B, 0x05, 0, 0, 0, 0}, 6, 4},  // absolute, not RIP-relative in 32-bit mode
    // 16-bit address forms
    {k32, {0x67, 0x8B, 0x46, 0x08}, 4, 1},
    {k32, {0x67, 0x8B, 0x06, 0x34, 0x12}, 5, 2},
    {k32, {0x67, 0x8B, 0x86, 0x34, 0x12}, 5, 2},
    {k32, {0x67, 0x8B, 0x04}, 3, 0},  // rm 4 is [si], no SIB
    // F6/F7 take an immediate only for reg 0 and 1
    {k32, {0xF6, 0xC0, 0x01}, 3, 0, 1},
    {k32, {0xF6, 0xC8, 0x01}, 3, 0, 1},
    {k32, {0xF6, 0xD0}, 2, 0, 0},
    {k32, {0xF7, 0xC0, 1, 0, 0, 0}, 6, 0, 4},
    {k32, {0x66, 0xF7, 0xC0, 1, 0}, 5, 0, 2},
    {k32, {0xF7, 0xD8}, 2, 0, 0},
    {k32, {0xF7, 0x05, 0, 0, 0, 0, 1, 0, 0, 0}, 10, 4, 4},
    // immediates by operand and address size
    {k32, {0xA1, 0, 0, 0, 0}, 5, 0, 4},
    {k32, {0x67, 0xA1, 0, 0}, 4, 0, 2},
    {k32, {0x66, 0xB8, 0x34, 0x12}, 4, 0, 2},
    {k32, {0xC8, 0x10, 0x00, 0x00}, 4},
    {k32, {0xC2, 0x08, 0x00}, 3, 0, 2},
    {k32, {0x9A, 1, 2, 3, 4, 5, 6}, 7},
    {k32, {0x66, 0x9A, 1, 2, 3, 4}, 6},
    {k32, {0xE8, 0, 0, 0, 0}, 5, 0, 4, false, true},
    {k32, {0x66, 0xE8, 0, 0}, 4, 0, 2, false, true},
    {k32, {0xEB, 0xFE}, 2, 0, 1, false, true},
    {k32, {0x0F, 0x84, 0, 0, 0, 0}, 6, 0, 4, false, true},
    {k32, {0x0F, 0xB6, 0xC0}, 3},
    {k32, {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6, 0, 1},
    {k32, {0xF3, 0xA4}, 2},
    {k32, {0xF0, 0x0F, 0xB1, 0x0A}, 4},
    {k32, {0x65, 0xA1, 0x14, 0, 0, 0}, 6},
    // C4/C5/62 are LES/LDS/BOUND unless the next byte has mod 3
    {k32, {0xC4, 0x06}, 2},
    {k32, {0x62, 0x06}, 2},
    {k32, {0xC5, 0xF8, 0x77}, 3},
    {k32, {0x40}, 1},  // inc eax, not REX
    // 64-bit mode
    {k64, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 0, 8},
    {k64, {0xB8, 1, 2, 3, 4}, 5, 0, 4},
    {k64, {0x41, 0xB8, 1, 2, 3, 4}, 6, 0, 4},
    {k64, {0x48, 0xF7, 0xC0, 1, 0, 0, 0}, 7, 0, 4},
    {k64, {0x48, 0x8B, 0x05, 0, 0, 0, 0}, 7, 4, 0, true},
    {k64, {0x8B, 0x04, 0x25, 0, 0, 0, 0}, 7, 4, 0, false},  // SIB absolute, not RIP-relative
    {k64, {0x48, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 0, 8},
    {k64, {0x67, 0xA1, 1, 2, 3, 4}, 6, 0, 4},
    {k64, {0x66, 0xE8, 0, 0, 0, 0}, 6, 0, 4, false, true},
    {k64, {0x48, 0x66, 0xB8, 0x34, 0x12}, 5, 0, 2},  // a REX before a legacy prefix is void
    {k64, {0xF3, 0x0F, 0x1E, 0xFA}, 4},              // endbr64
    {k64, {0x41, 0x57}, 2},
    {k64, {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}, 9, 4},
    {k64, {0xC7, 0xF8, 0, 0, 0, 0}, 6, 0, 4, false, true},  // xbegin
    // VEX and EVEX
    {k64, {0xC5, 0xF8, 0x77}, 3},
    {k64, {0xC4, 0xE2, 0x7D, 0x18, 0x05, 0, 0, 0, 0}, 9, 4, 0, true},
    {k64, {0xC4, 0xE3, 0x7D, 0x18, 0xC1, 0x01}, 6, 0, 1},
    {k64, {0xC5, 0xF9, 0x70, 0xC0, 0x1B}, 5, 0, 1},
    {k64, {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x04, 0x24}, 7, 0},
    {k64, {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x44, 0x24, 0x01}, 8, 1},
    {k64, {0x62, 0xF3, 0x7D, 0x48, 0x3F, 0xC2, 0x00}, 7, 0, 1},
    // not instructions, or cut short
    {k64, {0x06}, -1},
    {k64, {0xC4, 0xE2}, -1},
    {k32, {0x0F, 0x04}, -1},
    {k32, {0xE8, 0, 0}, -1},
    {k32, {0x0F}, -1},
    {k32, {0x8B}, -1},
    {k32, {0x8B, 0x84, 0x24, 0, 1}, -1},
    {k64, std::vector<std::uint8_t>(14, 0x66), -1},
};

TEST(X86Decoder, LengthsAndPartsOfEachForm) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.mode == k64 ? " (64)" : " (32)"));
        InstructionParts p;
        // An exactly sized copy: reading past it would show up under the address sanitizer.
        std::vector<std::uint8_t> exact(c.bytes);
        const int length = instructionLength(exact.data(), exact.size(), c.mode, &p);
        EXPECT_EQ(length, c.length);
        if (length <= 0) continue;
        EXPECT_EQ(p.length, length);
        if (c.disp >= 0) {
            EXPECT_EQ(p.dispSize, c.disp);
        }
        if (c.imm >= 0) {
            EXPECT_EQ(p.immSize, c.imm);
        }
        EXPECT_EQ(p.ripRelative, c.rip);
        EXPECT_EQ(p.relativeBranch, c.relative);
    }
}

TEST(X86Decoder, PrefixLimitAndNullAddress) {
    std::vector<std::uint8_t> fifteen(14, 0x66);
    fifteen.push_back(0x90);
    EXPECT_EQ(instructionLength(fifteen.data(), fifteen.size(), k64), 15);
    std::vector<std::uint8_t> sixteen(15, 0x66);
    sixteen.push_back(0x90);
    EXPECT_EQ(instructionLength(sixteen.data(), sixteen.size(), k64), -1);
    EXPECT_EQ(instructionLength(nullptr, 15, k32), 0);
    EXPECT_EQ(instructionLength(fifteen.data(), 0, k32), -1);  // nothing to read

    InstructionParts p;
    const std::uint8_t insn[] = {0xF0, 0x66, 0x0F, 0xC1, 0x44, 0x24, 0x08};  // lock xadd
    ASSERT_EQ(instructionLength(insn, sizeof insn, k32, &p), 7);
    EXPECT_EQ(p.prefixCount, 2);
    EXPECT_EQ(p.prefixes[0], 0xF0);
    EXPECT_TRUE(p.operandSize16);
    EXPECT_EQ(p.opcodeMap, 1);
    EXPECT_EQ(p.opcode, 0xC1);
    EXPECT_EQ(p.mod, 1);
    EXPECT_EQ(p.reg, 0);
    EXPECT_EQ(p.rm, 4);
    EXPECT_TRUE(p.hasSib);
    EXPECT_EQ(p.base, 4);
    EXPECT_EQ(p.disp, 8);
}

}  // namespace
