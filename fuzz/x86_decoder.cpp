// The instruction-length decoder on arbitrary bytes, in both modes and at every offset: it must
// never read past the buffer, and every part it reports must lie inside the instruction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/x86_decoder.h"

namespace {

void check(const std::uint8_t* code, std::size_t size, tarvo::x86::Mode mode) {
    tarvo::x86::InstructionParts p;
    const int length = tarvo::x86::instructionLength(code, size, mode, &p);
    if (length == -1) return;
    if (length <= 0 || length > 15 || std::size_t(length) > size || p.length != length)
        std::abort();
    if (p.dispSize && p.dispOffset + p.dispSize > length) std::abort();
    if (p.immSize && p.immOffset + p.immSize + p.imm2Size > length) std::abort();
    if (p.opcodeOffset >= length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exactly sized copy, so that any read past the end is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    for (std::size_t offset = 0; offset < size && offset < 64; ++offset) {
        check(bytes.data() + offset, size - offset, tarvo::x86::Mode::Bits32);
        check(bytes.data() + offset, size - offset, tarvo::x86::Mode::Bits64);
    }
    return 0;
}
