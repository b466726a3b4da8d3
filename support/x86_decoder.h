#pragma once
// Instruction-length decoder for x86 machine code, driven by opcode tables that follow the
// published opcode map. It knows the 32-bit mode (legacy prefixes, one- and two-byte opcodes,
// ModRM/SIB/displacement with the 16-bit address forms) and the 64-bit mode (REX, RIP-relative
// operands, the 0F 38 / 0F 3A maps, VEX and EVEX). It never reads past the bytes it is given.
//
// Not covered on purpose, because compilers for this platform never emit them: AMD's XOP (8F with
// a map select, taken as POP r/m here), SSE4a's immediate forms of 0F 78/79 (taken as VMREAD /
// VMWRITE), and the 16-bit near-branch forms of AMD processors in 64-bit mode (66 before E8/E9 or
// 0F 8x is taken as Intel does, with a 32-bit displacement).
#include <cstddef>
#include <cstdint>

namespace tarvo::x86 {

enum class Mode { Bits32, Bits64 };

// The parts of one decoded instruction. Offsets count from the first byte of the instruction.
struct InstructionParts {
    std::uint8_t length = 0;
    std::uint8_t prefixCount = 0;     // legacy prefixes (26 2E 36 3E 64 65 66 67 F0 F2 F3)
    std::uint8_t prefixes[14] = {};   // in the order met
    bool operandSize16 = false;       // 66 in force
    bool addressSizeChanged = false;  // 67 in force
    std::uint8_t rex = 0;             // REX byte in force (64-bit mode), 0 when none
    std::uint8_t vexLength = 0;       // 2 or 3 for VEX, 4 for EVEX, 0 otherwise
    std::uint8_t opcodeMap = 0;       // 0: one-byte, 1: 0F, 2: 0F 38, 3: 0F 3A
    std::uint8_t opcode = 0;          // the opcode byte within its map
    std::uint8_t opcodeOffset = 0;
    bool hasModrm = false;
    std::uint8_t modrm = 0, mod = 0, reg = 0, rm = 0;
    bool hasSib = false;
    std::uint8_t sib = 0, scale = 0, index = 0, base = 0;
    std::uint8_t dispOffset = 0, dispSize = 0;  // displacement bytes, 0, 1, 2 or 4
    std::int32_t disp = 0;
    bool ripRelative = false;                 // memory operand addressed from the next instruction
    std::uint8_t immOffset = 0, immSize = 0;  // first immediate (or branch displacement)
    std::uint64_t imm = 0;
    std::uint8_t imm2Size = 0;  // second immediate (ENTER, far pointer selector)
    std::uint16_t imm2 = 0;
    bool relativeBranch = false;  // the first immediate is a branch displacement
};

// Length of the instruction at `code`, reading at most `available` bytes (and never more than 15).
// 0 for a null address; -1 for bytes that are not a valid instruction or that run past `available`.
// When `parts` is given it receives the instruction's parts (only meaningful for a length > 0).
int instructionLength(const std::uint8_t* code, std::size_t available, Mode mode,
                      InstructionParts* parts = nullptr);

// The mode of the code this program itself runs.
constexpr Mode nativeMode() {
#if defined(__x86_64__) || defined(_M_X64)
    return Mode::Bits64;
#else
    return Mode::Bits32;
#endif
}

}  // namespace tarvo::x86
