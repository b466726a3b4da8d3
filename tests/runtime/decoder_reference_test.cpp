// Compares the decoder's instruction lengths with a reference disassembler over every instruction
// of the machine's own C libraries: the 64-bit one in 64-bit mode and the 32-bit one in 32-bit
// mode.
#include <capstone/capstone.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/x86_decoder.h"

namespace {

using tarvo::x86::Mode;

// Holds a copy of the .text bytes and the address its first byte is loaded at, so byte offset k in
// bytes stands for address + k.
struct Section {
    std::vector<std::uint8_t> bytes;
    std::uint64_t address = 0;
};

// Reads the whole file in binary mode and returns nullopt only when it cannot be opened; an empty
// file comes back as an empty vector, which textOf then turns away by its size check.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

// Finds the section named ".text" by walking the section header table and looking each header's
// name up in the section-name string table that e_shstrndx points to. One body serves 32-bit and
// 64-bit files through the header types; headers are copied out with memcpy because the byte
// buffer need not be aligned for them.
template <class Ehdr, class Shdr>
std::optional<Section> findText(const std::vector<std::uint8_t>& file) {
    if (file.size() < sizeof(Ehdr)) return std::nullopt;
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    // Reads section header i with no bounds check of its own; every call comes after the table
    // bound check below.
    auto header = [&](std::size_t i) {
        Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
        return sh;
    };
    // Turns away a file whose header table would run past its end: e_shoff 1000 with 10 headers of
    // 64 bytes needs at least 1640 bytes.
    if (eh.e_shoff + std::size_t(eh.e_shnum) * sizeof(Shdr) > file.size()) return std::nullopt;
    const Shdr names = header(eh.e_shstrndx);
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Shdr sh = header(i);
        // A name offset that points past the file is skipped, so a name lookup never starts
        // outside the buffer.
        if (names.sh_offset + sh.sh_name >= file.size()) continue;
        const char* name =
            reinterpret_cast<const char*>(file.data() + names.sh_offset + sh.sh_name);
        // Returns the first ".text" whose data lies wholly inside the file; any later one is never
        // looked at.
        if (std::strcmp(name, ".text") != 0 || sh.sh_offset + sh.sh_size > file.size()) continue;
        Section s;
        s.address = sh.sh_addr;
        s.bytes.assign(file.begin() + sh.sh_offset, file.begin() + sh.sh_offset + sh.sh_size);
        return s;
    }
    return std::nullopt;
}

// Checks the ELF magic, then picks the layout from the class byte; any class other than 64-bit is
// read with the 32-bit structures.
std::optional<Section> textOf(const std::string& path) {
    auto file = readFile(path);
    if (!file || file->size() < EI_NIDENT || std::memcmp(file->data(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    if ((*file)[EI_CLASS] == ELFCLASS64) return findText<Elf64_Ehdr, Elf64_Shdr>(*file);
    return findText<Elf32_Ehdr, Elf32_Shdr>(*file);
}

// Formats n bytes as two lower-case hex digits plus a space each, e.g. {0x41, 0x57} gives "41 57
// "; buf holds two digits, the space and the terminator.
std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x ", p[i]);
        s += buf;
    }
    return s;
}

struct Library {
    const char* path;
    Mode mode;
};

class DecoderReference : public testing::TestWithParam<Library> {};

// Walks .text in step with capstone: at each offset both decode the same bytes, and the walk
// advances by capstone's length, so after a disagreement both still restart on the reference's
// instruction boundaries.
TEST_P(DecoderReference, LengthsAgreeOverWholeTextSection) {
    const Library lib = GetParam();
    auto text = textOf(lib.path);
    if (!text) GTEST_SKIP() << lib.path << " not present";

    csh cs;
    ASSERT_EQ(cs_open(CS_ARCH_X86, lib.mode == Mode::Bits64 ? CS_MODE_64 : CS_MODE_32, &cs),
              CS_ERR_OK);
    // One instruction buffer that cs_disasm_iter fills again on every step.
    cs_insn* insn = cs_malloc(cs);

    std::size_t checked = 0, agreed = 0, referenceSkipped = 0;
    // Keyed by up to the first three bytes, so one opcode that fails thousands of times is counted
    // under a single key.
    std::map<std::string, std::size_t> disagreements;  // by leading bytes
    std::ostringstream examples;
    const std::uint8_t* data = text->bytes.data();
    const std::size_t size = text->bytes.size();
    std::size_t offset = 0;
    while (offset < size) {
        const std::uint8_t* code = data + offset;
        std::size_t left = size - offset;
        std::uint64_t address = text->address + offset;
        int ours = tarvo::x86::instructionLength(data + offset, size - offset, lib.mode);
        // cs_disasm_iter moves code, left and address forward itself; the loop ignores that and
        // derives them from offset again on the next round.
        if (!cs_disasm_iter(cs, &code, &left, &address, insn)) {
            // Not an instruction for the reference either (padding or data): step over a byte.
            ++referenceSkipped;
            ++offset;
            continue;
        }
        ++checked;
        if (ours == int(insn->size)) {
            ++agreed;
        } else {
            const std::uint8_t* at = data + offset;
            auto key = hex(at, std::min<std::size_t>(insn->size, 3));
            // An example is written only for the first hit of each key, and only while the map,
            // this key included, has fewer than 40 keys.
            if (disagreements[key]++ < 1 && disagreements.size() < 40)
                examples << "  +" << std::hex << offset << std::dec << ": " << hex(at, insn->size)
                         << "(" << insn->mnemonic << " " << insn->op_str << ") reference "
                         << int(insn->size) << ", decoder " << ours << "\n";
        }
        offset += insn->size;
    }
    cs_free(insn, 1);
    cs_close(&cs);

    std::printf("%s: %zu instructions, %zu agree (%.4f%%), %zu bytes the reference skipped\n",
                lib.path, checked, agreed, checked ? 100.0 * double(agreed) / double(checked) : 0.0,
                referenceSkipped);
    RecordProperty("instructions", int(checked));
    RecordProperty("agreed", int(agreed));
    // A lower bound, so a misread or nearly empty section cannot pass with zero disagreements.
    EXPECT_GT(checked, 10000u);
    EXPECT_EQ(agreed, checked) << "disagreements:\n" << examples.str();
}

// objdump knows a few newer instructions (AVX-512 mask moves) that this capstone release skips, so
// it is the second reference: every instruction it lists in .text must have the same length.
TEST_P(DecoderReference, LengthsAgreeWithObjdump) {
    const Library lib = GetParam();
    auto text = textOf(lib.path);
    if (!text) GTEST_SKIP() << lib.path << " not present";
    // -w keeps each instruction on one line, so its bytes can be counted from that line alone;
    // objdump's errors are discarded.
    std::string command = std::string("objdump -d -w -j .text ") + lib.path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) GTEST_SKIP() << "objdump not available";

    std::size_t checked = 0, agreed = 0;
    std::ostringstream examples;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // "  88aa0:\t41 57                \tpush   %r15"
        char* colon = std::strstr(line, ":\t");
        if (!colon) continue;
        char* end = nullptr;
        // The address must end exactly at the ":\t", which drops headers, labels and other lines
        // that merely contain that pair.
        const unsigned long long address = std::strtoull(line, &end, 16);
        if (end != colon) continue;
        int length = 0;
        // Counts bytes three characters at a time until the tab before the mnemonic, the end of
        // the line or a non-hex character. For "41 57   \tpush" it counts 41 and 57, then meets a
        // space and stops at 2.
        for (const char* q = colon + 2; q[0] && q[1] && q[0] != '\t'; q += 3) {
            if (!std::isxdigit(static_cast<unsigned char>(q[0]))) break;
            ++length;
        }
        // Lines whose address lies outside the section's bytes are skipped, so offset always
        // indexes inside text->bytes.
        if (length == 0 || address < text->address || address - text->address >= text->bytes.size())
            continue;
        const std::size_t offset = address - text->address;
        ++checked;
        int ours = tarvo::x86::instructionLength(text->bytes.data() + offset,
                                                 text->bytes.size() - offset, lib.mode);
        // checked - agreed is the number of mismatches so far, this one included, so only the
        // first nineteen mismatching lines are kept.
        if (ours == length)
            ++agreed;
        else if (checked - agreed < 20)
            examples << "  " << line;
    }
    const int status = pclose(pipe);
    // A nonzero exit with nothing parsed is taken as objdump missing, and the test is skipped
    // rather than failed.
    if (checked == 0 && status != 0) GTEST_SKIP() << "objdump not available";
    std::printf("%s: objdump lists %zu instructions, %zu agree\n", lib.path, checked, agreed);
    EXPECT_GT(checked, 10000u);
    EXPECT_EQ(agreed, checked) << examples.str();
}

// A library that is not installed skips its test instead of failing it.
INSTANTIATE_TEST_SUITE_P(SystemLibraries, DecoderReference,
                         testing::Values(Library{"/lib/x86_64-linux-gnu/libc.so.6", Mode::Bits64},
                                         Library{"/usr/lib32/libc.so.6", Mode::Bits32}),
                         [](const auto& info) {
                             // Parameter names come from the mode alone, so the two rows must
                             // differ in mode.
                             return info.param.mode == Mode::Bits64 ? "Libc64" : "Libc32";
                         });

}  // namespace
