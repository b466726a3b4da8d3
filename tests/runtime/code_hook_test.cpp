// Hooks on small functions assembled into executable buffers, and on real library functions.
#include "support/code_hook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/exec_memory.h"
#include "platform/modules.h"

namespace {

using tarvo::CodeHook;
using Bytes = std::vector<std::uint8_t>;

// An executable page holding assembled code at its start (and whatever else the test puts in).
class CodeBuffer {
public:
    // Fills the whole page with 0xCC before placing code, so execution that runs past the
    // assembled bytes traps instead of running leftovers.
    explicit CodeBuffer(const Bytes& code) {
        page_ = static_cast<std::uint8_t*>(tarvo::platform::allocateExecutable(kSize));
        std::memset(page_, 0xCC, kSize);
        put(0, code);
    }
    // The buffer owns its page, so copying is deleted to keep the page from being released twice.
    ~CodeBuffer() { tarvo::platform::releaseExecutable(page_, kSize); }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;
    void put(std::size_t offset, const Bytes& code) {
        std::memcpy(page_ + offset, code.data(), code.size());
    }
    std::uint8_t* at(std::size_t offset = 0) const { return page_ + offset; }
    // Copies the first n bytes, so tests can compare a target before and after a hook.
    Bytes bytes(std::size_t n) const { return Bytes(page_, page_ + n); }
    template <class Fn>
    Fn as() const {
        return reinterpret_cast<Fn>(page_);
    }

private:
    static constexpr std::size_t kSize = 4096;
    std::uint8_t* page_;
};

// Writes v in host byte order, which on x86 is the order a 32-bit displacement operand takes.
Bytes rel32(std::int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Fn0 = std::uintptr_t (*)();
// Counts entries into the detour; tests reset it before counting.
int detourCalls = 0;
std::uintptr_t detourReturning99() {
    ++detourCalls;
    return 99;
}

// mov edi,edi; push rbp; mov ebp,esp; mov eax,42; pop rbp; ret
const Bytes kClassicPrologue = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0xB8,
                                0x2A, 0x00, 0x00, 0x00, 0x5D, 0xC3};

TEST(CodeHook, ClassicPrologueIsCopiedExactlyAndCallsThrough) {
    CodeBuffer code(kClassicPrologue);
    CodeHook hook;
    detourCalls = 0;
    ASSERT_TRUE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
    // The first three instructions are 2, 1 and 2 bytes long, so exactly 5 whole bytes cover the
    // 5-byte jump (0xE9 plus rel32) that is written over the target.
    EXPECT_EQ(hook.copiedLength(), 5);
    EXPECT_EQ(Bytes(hook.trampoline(), hook.trampoline() + 5),
              Bytes(kClassicPrologue.begin(), kClassicPrologue.begin() + 5));
    // After the copied bytes, the trampoline jumps back to target+5, where mov eax,42 continues.
    // The patched target jumps to the bridge, not straight to the detour.
    EXPECT_EQ(CodeHook::FollowJump(hook.trampoline() + 5), code.at(5));
    EXPECT_EQ(CodeHook::FollowJump(code.at()), hook.bridge());
    EXPECT_EQ(code.as<Fn0>()(), 99u);
    EXPECT_EQ(detourCalls, 1);
    EXPECT_EQ(hook.CallOriginal(), 42u);
}

TEST(CodeHook, RelativeOperandsStillReachTheirDestinationsThroughTheTrampoline) {
    struct Case {
        const char* name;
        Bytes code;
        int copied;
        std::uintptr_t result;
    };
    // A callee at +64 returns 7; a data word at +128 holds 1234.
    const Bytes callee = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};
    // Each displacement is its destination minus the end of its own instruction: 64-5 after a
    // 5-byte call, 128-6 after the 6-byte load, 128-7 after the 7-byte lea. The copied lengths are
    // those instruction sizes. Because the trampoline lives elsewhere, its copies must be
    // re-pointed to reach the same callee at +64 or word at +128.
    const std::vector<Case> cases = {
        // call +64; add eax,1; ret
        {"call rel32", cat({{0xE8}, rel32(64 - 5), {0x83, 0xC0, 0x01, 0xC3}}), 5, 8},
        // jmp +64 (a tail call)
        {"jmp rel32", cat({{0xE9}, rel32(64 - 5)}), 5, 7},
        // mov eax,[rip+disp]; ret
        {"rip-relative load", cat({{0x8B, 0x05}, rel32(128 - 6), {0xC3}}), 6, 1234},
        // lea rax,[rip+disp]; mov eax,[rax]; ret
        {"rip-relative lea", cat({{0x48, 0x8D, 0x05}, rel32(128 - 7), {0x8B, 0x00, 0xC3}}), 7,
         1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodeBuffer code(c.code);
        code.put(64, callee);
        code.put(128, {0xD2, 0x04, 0x00, 0x00});
        const Bytes before = code.bytes(16);
        CodeHook hook;
        ASSERT_TRUE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
        EXPECT_EQ(hook.copiedLength(), c.copied);
        // The call case returns the callee's 7 plus 1, so 8; the jmp case tail-calls and returns
        // 7.
        EXPECT_EQ(std::uint32_t(hook.CallOriginal()), c.result);
        EXPECT_EQ(code.as<Fn0>()(), 99u);
        ASSERT_TRUE(hook.Unhook(CodeHook::kRestore));
        // Sixteen bytes are compared, reaching past the copied instructions, so Unhook must not
        // disturb anything beyond the patch.
        EXPECT_EQ(code.bytes(16), before);  // displacements re-pointed back exactly
        EXPECT_EQ(std::uint32_t(code.as<Fn0>()()), c.result);
    }
}

TEST(CodeHook, BranchesAndReturnsInTheFirstBytesRefuseAndLeaveTheTargetAlone) {
    // Short jumps and conditions, loop, jrcxz, a return within the first 5 bytes, an undecodable
    // opcode and xbegin all make Install refuse. The target stays byte-for-byte unchanged and no
    // trampoline or bridge is left.
    const std::vector<Bytes> targets = {
        {0xEB, 0x03, 0x90, 0x90, 0x90, 0xC3},                    // jmp short
        {0x74, 0x03, 0x90, 0x90, 0x90, 0xC3},                    // je short
        {0x31, 0xC0, 0x0F, 0x84, 0x00, 0x00, 0x00, 0x00, 0xC3},  // xor; je near
        {0x90, 0xE2, 0xFE, 0x90, 0x90, 0xC3},                    // loop
        {0x90, 0xE3, 0x00, 0x90, 0x90, 0xC3},                    // jrcxz
        {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC},                    // returns within 5 bytes
        {0x0F, 0x0B, 0x0F, 0x04, 0x90, 0x90},                    // undecodable (0F 04)
        {0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00, 0xC3},              // xbegin (relative)
    };
    for (const auto& t : targets) {
        CodeBuffer code(t);
        const Bytes before = code.bytes(16);
        CodeHook hook;
        EXPECT_FALSE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)))
            << testing::PrintToString(t);
        EXPECT_EQ(code.bytes(16), before);
        EXPECT_EQ(hook.trampoline(), nullptr);
        EXPECT_EQ(hook.bridge(), nullptr);
    }
}

TEST(CodeHook, InvalidTargetsAndDetoursRefuse) {
    CodeBuffer code(kClassicPrologue);
    static int data = 0;
    CodeHook hook;
    // Refuses a null or non-code target or detour, a missing export and a library that is not
    // loaded. CallOriginal then returns 0, and Unhook has nothing to undo.
    EXPECT_FALSE(hook.Install(nullptr, reinterpret_cast<void*>(&detourReturning99)));
    EXPECT_FALSE(hook.Install(&data, reinterpret_cast<void*>(&detourReturning99)));
    EXPECT_FALSE(hook.Install(code.at(), nullptr));
    EXPECT_FALSE(hook.Install(code.at(), &data));
    EXPECT_FALSE(hook.HookExport("libc.so.6", "no_such_export_here", &data));
    EXPECT_FALSE(hook.HookExport("libnot-loaded-here.so.9", "labs",
                                 reinterpret_cast<void*>(&detourReturning99)));
    EXPECT_EQ(hook.CallOriginal(), 0u);  // not hooked
    EXPECT_FALSE(hook.Unhook(CodeHook::kRestore));
    EXPECT_EQ(code.bytes(kClassicPrologue.size()), kClassicPrologue);
}

TEST(CodeHook, SecondInstallFailsAndUnhookModesBehave) {
    CodeBuffer code(kClassicPrologue);
    CodeHook hook;
    ASSERT_TRUE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
    CodeBuffer other(kClassicPrologue);
    // A hook that already holds a target refuses any second Install, whether for the same target
    // or another, and leaves that other buffer untouched.
    EXPECT_FALSE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
    EXPECT_FALSE(hook.Install(other.at(), reinterpret_cast<void*>(&detourReturning99)));
    EXPECT_EQ(other.bytes(kClassicPrologue.size()), kClassicPrologue);
    // Mode 0 restores only a target that jumps straight to the detour; this one goes via the
    // bridge.
    EXPECT_FALSE(hook.Unhook(CodeHook::kIfJumpsToDetour));
    EXPECT_EQ(code.as<Fn0>()(), 99u);

    // Mode 1: the original bytes come back.
    ASSERT_TRUE(hook.Unhook(CodeHook::kRestore));
    EXPECT_EQ(code.bytes(kClassicPrologue.size()), kClassicPrologue);
    EXPECT_EQ(code.as<Fn0>()(), 42u);
    EXPECT_FALSE(hook.Unhook(CodeHook::kRestore));  // nothing left to undo

    // Hookable again; mode 2 keeps the patch but the detour is no longer reached.
    ASSERT_TRUE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
    // kDisable leaves the jump in place (first byte 0xE9) but calls now return 42 without entering
    // the detour, and the hook no longer reports a target.
    ASSERT_TRUE(hook.Unhook(CodeHook::kDisable));
    detourCalls = 0;
    EXPECT_EQ(code.at()[0], 0xE9);
    EXPECT_EQ(code.as<Fn0>()(), 42u);
    EXPECT_EQ(detourCalls, 0);
    EXPECT_EQ(hook.target(), nullptr);
}

TEST(CodeHook, ModeZeroRestoresATargetThatJumpsStraightToTheDetour) {
    CodeBuffer code(kClassicPrologue);
    CodeBuffer detour({0xB8, 0x63, 0x00, 0x00, 0x00, 0xC3});  // near enough for a relative jump
    CodeHook hook;
    ASSERT_TRUE(hook.Install(code.at(), detour.at()));
    // Replaces the patch with a direct jump to the detour, the one shape kIfJumpsToDetour accepts;
    // writeCode wraps the write of those 5 bytes.
    ASSERT_TRUE(tarvo::platform::writeCode(
        code.at(), 5, [&] { ASSERT_TRUE(CodeHook::WriteJump(code.at(), detour.at())); }));
    EXPECT_TRUE(hook.Unhook(CodeHook::kIfJumpsToDetour));
    EXPECT_EQ(code.bytes(kClassicPrologue.size()), kClassicPrologue);
}

TEST(CodeHook, AutoUnhookDisablesOnDestructionUnlessSwitchedOff) {
    CodeBuffer code(kClassicPrologue);
    {
        CodeHook hook;
        // Auto-unhook is on by default, so the destructor disables the hook and the target returns
        // 42 afterwards. With it switched off the patch outlives the hook and the detour still
        // answers 99.
        EXPECT_TRUE(hook.autoUnhook());
        ASSERT_TRUE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
    }
    EXPECT_EQ(code.as<Fn0>()(), 42u);

    CodeBuffer kept(kClassicPrologue);
    {
        CodeHook hook;
        hook.SetAutoUnhook(false);
        ASSERT_TRUE(hook.Install(kept.at(), reinterpret_cast<void*>(&detourReturning99)));
    }
    EXPECT_EQ(kept.as<Fn0>()(), 99u);
}

// Twelve arguments: a1..a6 in registers, a7..a12 on the stack. Returns the bits a1..a12 read as a
// binary number with a1 first, so order and every argument count.
const Bytes kTwelveArguments = {
    0x48, 0x89, 0xF8,                                // mov rax,rdi
    0x48, 0x8D, 0x04, 0x46,                          // lea rax,[rsi+rax*2]
    0x48, 0x8D, 0x04, 0x42,                          // lea rax,[rdx+rax*2]
    0x48, 0x8D, 0x04, 0x41,                          // lea rax,[rcx+rax*2]
    0x49, 0x8D, 0x04, 0x40,                          // lea rax,[r8+rax*2]
    0x49, 0x8D, 0x04, 0x41,                          // lea rax,[r9+rax*2]
    0x48, 0x01, 0xC0, 0x48, 0x03, 0x44, 0x24, 0x08,  // add rax,rax; add rax,[rsp+8]
    0x48, 0x01, 0xC0, 0x48, 0x03, 0x44, 0x24, 0x10,  // ... a8
    0x48, 0x01, 0xC0, 0x48, 0x03, 0x44, 0x24, 0x18,  // ... a9
    0x48, 0x01, 0xC0, 0x48, 0x03, 0x44, 0x24, 0x20,  // ... a10
    0x48, 0x01, 0xC0, 0x48, 0x03, 0x44, 0x24, 0x28,  // ... a11
    0x48, 0x01, 0xC0, 0x48, 0x03, 0x44, 0x24, 0x30,  // ... a12
    0xC3,
};

TEST(CodeHook, CallOriginalPassesTwelveArguments) {
    CodeBuffer code(kTwelveArguments);
    using Fn12 = std::uintptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                    std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                    std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
    // Horner's rule: each step doubles rax and adds the next argument, so a1..a12 =
    // 1,0,1,1,0,0,0,1,0,1,1,1 reads as 0b101100010111. The direct call confirms the assembled code
    // before any hook.
    EXPECT_EQ(code.as<Fn12>()(1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1), 0b101100010111u);
    CodeHook hook;
    ASSERT_TRUE(hook.Install(code.at(), reinterpret_cast<void*>(&detourReturning99)));
    // mov rax,rdi is 3 bytes and the first lea 4, so 7 bytes are the fewest whole instructions
    // covering the 5-byte jump.
    EXPECT_EQ(hook.copiedLength(), 7);
    EXPECT_EQ(hook.CallOriginal(1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1), 0b101100010111u);
    EXPECT_EQ(hook.CallOriginal(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), 1u);
    // Only a1 is given and the other eleven are zero, so a1 ends in the top bit: 0b100000000000.
    EXPECT_EQ(hook.CallOriginal(1), 0b100000000000u);  // missing arguments are zero
    EXPECT_EQ(code.as<Fn12>()(1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1), 99u);
}

// Real functions of the loaded C library: one plain, one starting with a RIP-relative load.
CodeHook* labsHook = nullptr;
long labsDetour(long v) {
    // Calls the real labs through the trampoline and adds 1000, so labs(-5) gives 5 + 1000 = 1005.
    return labsHook->Original<long (*)(long)>()(v) + 1000;
}
CodeHook* strtolHook = nullptr;
long strtolDetour(const char* text, char** end, int base) {
    // Doubles the real result: "  -321x" parses as -321, giving -642, and "ff" in base 16 is 255,
    // giving 510 with end left just past the digits.
    return strtolHook->Original<long (*)(const char*, char**, int)>()(text, end, base) * 2;
}

TEST(CodeHook, HooksExportsOfALoadedLibraryAndCallsThrough) {
    auto* labsFn =
        reinterpret_cast<long (*)(long)>(tarvo::platform::findLoadedExport("libc.so.6", "labs"));
    auto* strtolFn = reinterpret_cast<long (*)(const char*, char**, int)>(
        tarvo::platform::findLoadedExport("libc.so.6", "strtol"));
    ASSERT_NE(labsFn, nullptr);
    ASSERT_NE(strtolFn, nullptr);
    const Bytes labsBefore(reinterpret_cast<std::uint8_t*>(labsFn),
                           reinterpret_cast<std::uint8_t*>(labsFn) + 16);
    {
        CodeHook a, b;
        // The globals are set before hooking, because the detours read them as soon as the patch
        // is in place.
        labsHook = &a;
        strtolHook = &b;
        ASSERT_TRUE(a.HookExport("libc.so.6", "labs", reinterpret_cast<void*>(&labsDetour)));
        ASSERT_TRUE(b.HookExport("libc.so.6", "strtol", reinterpret_cast<void*>(&strtolDetour)));
        // The call goes through a pointer taken before hooking and still reaches the detour, so
        // the patch is in the function's code itself.
        EXPECT_EQ(labsFn(-5), 1005);
        EXPECT_EQ(strtolFn("  -321x", nullptr, 10), -642);
        char* end = nullptr;
        EXPECT_EQ(strtolFn("ff", &end, 16), 510);
        EXPECT_STREQ(end, "");
        EXPECT_TRUE(a.Unhook(CodeHook::kRestore));
        EXPECT_TRUE(b.Unhook(CodeHook::kRestore));
    }
    // After kRestore, labs's first 16 bytes match the copy taken before hooking, and both
    // functions return plain results again.
    EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(labsFn),
                    reinterpret_cast<std::uint8_t*>(labsFn) + 16),
              labsBefore);
    EXPECT_EQ(labsFn(-5), 5);
    EXPECT_EQ(strtolFn("-321", nullptr, 10), -321);
}

}  // namespace
