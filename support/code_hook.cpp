#include "support/code_hook.h"

#include <cstring>

#include "platform/exec_memory.h"
#include "platform/modules.h"
#include "support/x86_decoder.h"

namespace tarvo {

namespace {

constexpr x86::Mode kMode = x86::nativeMode();
// x86-64: jmp [rip+2]; two int3; the 8-byte destination, aligned so it can be swapped atomically.
// 32-bit: a relative jump reaches everything.
constexpr int kBridgeSize = kMode == x86::Mode::Bits64 ? 16 : CodeHook::kJumpSize;
constexpr int kBridgeTargetOffset = 8;
constexpr int kMaxCopied = 32;  // a few instructions, never more than 5 bytes plus one instruction

std::uint8_t* asBytes(const void* p) {
    return static_cast<std::uint8_t*>(const_cast<void*>(p));
}

std::optional<std::int32_t> displacement(std::uintptr_t from, std::uintptr_t to) {
    const auto d = static_cast<std::int64_t>(to - from);
    if (d < INT32_MIN || d > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

int decode(const std::uint8_t* code, x86::InstructionParts* parts) {
    // The decoder reads only the bytes the instruction has, never more than 15.
    return x86::instructionLength(code, 15, kMode, parts);
}

// Copies bytes into or out of code with plain machine moves. Code of loaded libraries has no
// sanitizer shadow that instrumented stores could update, so these copies are not instrumented.
void rawCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

// An aligned 8-byte store, which x86 performs in one piece.
void rawStore64(std::uint8_t* at, std::uint64_t value) {
    asm volatile("movq %1, %0"
                 : "=m"(*reinterpret_cast<std::uint64_t*>(at))
                 : "r"(value)
                 : "memory");
}

// Writes `n` bytes over live code. When they fall inside one aligned 8-byte word, that word is
// replaced with one store, so a thread running through the code sees the old or the new bytes.
void storeCode(std::uint8_t* at, const std::uint8_t* bytes, std::size_t n) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t word = address & ~std::uintptr_t(7);
    if (n <= 8 && address + n <= word + 8) {
        std::uint8_t value[8];
        rawCopy(value, reinterpret_cast<const std::uint8_t*>(word), 8);
        std::memcpy(value + (address - word), bytes, n);
        std::uint64_t v;
        std::memcpy(&v, value, 8);
        rawStore64(reinterpret_cast<std::uint8_t*>(word), v);
    } else {
        rawCopy(at, bytes, n);
    }
}

bool writeBridge(std::uint8_t* bridge, const void* destination) {
    if constexpr (kMode == x86::Mode::Bits64) {
        const std::uint8_t jump[kBridgeTargetOffset] = {0xFF, 0x25, 0x02, 0x00,
                                                        0x00, 0x00, 0xCC, 0xCC};
        std::memcpy(bridge, jump, sizeof jump);
        rawStore64(bridge + kBridgeTargetOffset, reinterpret_cast<std::uintptr_t>(destination));
    } else {
        if (!CodeHook::WriteJump(bridge, destination)) return false;
    }
    platform::flushInstructionCache(bridge, kBridgeSize);
    return true;
}

}  // namespace

CodeHook::CodeHook() {
    autoUnhook_ = true;
}

CodeHook::~CodeHook() {
    if (autoUnhook_) Unhook(kDisable);
}

bool CodeHook::HookExport(const char* module, const char* exportName, const void* detour) {
    void* address = platform::findLoadedExport(module, exportName);
    return address && Install(address, detour);
}

bool CodeHook::Install(void* target, const void* detour) {
    Unhook(kIfJumpsToDetour);
    if (trampoline_ || bridge_) return false;  // already hooked
    if (!platform::isExecutable(target) || !platform::isExecutable(detour)) return false;

    auto copied = CopyInstructions(asBytes(target), kJumpSize, kJumpSize);
    if (!copied) return false;
    auto* back = asBytes(target) + copied->copiedLength;
    if (!WriteJump(copied->block + copied->copiedLength, back)) {
        platform::releaseExecutable(copied->block, copied->copiedLength + kJumpSize);
        return false;
    }
    platform::flushInstructionCache(copied->block, copied->copiedLength + kJumpSize);
    // The trampoline is in place before the target is patched, so a thread that enters the detour
    // at once can already call through.
    trampoline_ = copied->block;
    copiedLength_ = copied->copiedLength;

    std::uint8_t* bridge = PatchTarget(target, detour);
    if (!bridge) {
        platform::releaseExecutable(trampoline_, copiedLength_ + kJumpSize);
        trampoline_ = nullptr;
        copiedLength_ = 0;
        return false;
    }
    bridge_ = bridge;
    target_ = target;
    detour_ = detour;
    return true;
}

std::optional<CodeHook::CopiedCode> CodeHook::CopyInstructions(const std::uint8_t* source,
                                                               int minimum, int extra) {
    if (!source || minimum <= 0 || extra < 0) return std::nullopt;
    int sum = 0;
    while (sum < minimum) {
        x86::InstructionParts parts;
        const int length = decode(source + sum, &parts);
        if (length <= 0) return std::nullopt;
        // A return before the minimum is covered: the jump written over the target would run
        // into whatever follows the function, so the copy fails.
        if (parts.opcodeMap == 0 && (parts.opcode == 0xC3 || parts.opcode == 0xC2))
            return std::nullopt;
        if (!IsRelocatable(source + sum)) return std::nullopt;
        sum += length;
    }
    if (sum > kMaxCopied) return std::nullopt;

    auto* block = static_cast<std::uint8_t*>(platform::allocateExecutableNear(source, sum + extra));
    if (!block) return std::nullopt;
    rawCopy(block, source, std::size_t(sum));
    for (int offset = 0; offset < sum;) {
        const int length = decode(block + offset, nullptr);
        if (!RelocateBranch(block + offset, reinterpret_cast<std::uintptr_t>(source),
                            reinterpret_cast<std::uintptr_t>(block))) {
            platform::releaseExecutable(block, sum + extra);
            return std::nullopt;
        }
        offset += length;
    }
    return CopiedCode{block, sum};
}

std::uint8_t* CodeHook::PatchTarget(void* target, const void* detour) {
    auto* bridge =
        static_cast<std::uint8_t*>(platform::allocateExecutableNear(target, kBridgeSize));
    if (!bridge) return nullptr;
    if (!writeBridge(bridge, detour)) {
        platform::releaseExecutable(bridge, kBridgeSize);
        return nullptr;
    }
    // The jump is built for the target's own address, then stored there in one piece.
    auto* at = asBytes(target);
    std::uint8_t jump[kJumpSize];
    if (!WriteJump(jump, bridge, reinterpret_cast<std::uintptr_t>(at)) ||
        !platform::writeCode(at, kJumpSize, [&] { storeCode(at, jump, kJumpSize); })) {
        platform::releaseExecutable(bridge, kBridgeSize);
        return nullptr;
    }
    return bridge;
}

bool CodeHook::RelocateBranch(std::uint8_t* instruction, std::uintptr_t oldBase,
                              std::uintptr_t newBase) {
    x86::InstructionParts parts;
    if (decode(instruction, &parts) <= 0) return false;
    std::uint8_t offset = 0;
    std::int32_t value = 0;
    if (parts.relativeBranch && parts.opcodeMap == 0 &&
        (parts.opcode == 0xE8 || parts.opcode == 0xE9) && parts.immSize == 4) {
        offset = parts.immOffset;
        value = static_cast<std::int32_t>(parts.imm);
    } else if (parts.ripRelative) {
        offset = parts.dispOffset;
        value = parts.disp;
    } else {
        return true;  // nothing relative in it
    }
    const auto moved = static_cast<std::int64_t>(oldBase - newBase);
    const std::int64_t adjusted = std::int64_t(value) + moved;
    if (adjusted < INT32_MIN || adjusted > INT32_MAX) return false;
    const auto out = static_cast<std::int32_t>(adjusted);
    std::memcpy(instruction + offset, &out, 4);
    return true;
}

bool CodeHook::IsRelocatable(const std::uint8_t* instruction) {
    x86::InstructionParts parts;
    if (decode(instruction, &parts) <= 0) return false;
    if (!parts.relativeBranch) return true;
    // Only the 32-bit-displacement call and jump can be re-pointed from another place; short and
    // conditional branches (70-7F, E0-E3, EB, 0F 80-8F) and 16-bit forms cannot.
    return parts.opcodeMap == 0 && (parts.opcode == 0xE8 || parts.opcode == 0xE9) &&
           parts.immSize == 4;
}

void* CodeHook::FollowJump(const void* address) {
    const auto* p = static_cast<const std::uint8_t*>(address);
    if (!p || p[0] != 0xE9) return nullptr;
    std::int32_t d;
    std::memcpy(&d, p + 1, 4);
    return const_cast<std::uint8_t*>(p) + kJumpSize + d;
}

bool CodeHook::WriteJump(std::uint8_t* at, const void* destination, std::uintptr_t runsAt) {
    if (!at) return false;
    if (!runsAt) runsAt = reinterpret_cast<std::uintptr_t>(at);
    auto d = displacement(runsAt + kJumpSize, reinterpret_cast<std::uintptr_t>(destination));
    if (!d) return false;
    at[0] = 0xE9;
    std::memcpy(at + 1, &*d, 4);
    return true;
}

bool CodeHook::Unhook(int mode) {
    if (!platform::isExecutable(bridge_) || !platform::isExecutable(trampoline_)) return false;
    if (FollowJump(target_) == detour_ || mode == kRestore) {
        // The trampoline's instructions, re-pointed for the target's address, go back over it.
        std::uint8_t original[kMaxCopied];
        std::memcpy(original, trampoline_, copiedLength_);
        for (int offset = 0; offset < copiedLength_;) {
            const int length = decode(original + offset, nullptr);
            if (length <= 0 ||
                !RelocateBranch(original + offset, reinterpret_cast<std::uintptr_t>(trampoline_),
                                reinterpret_cast<std::uintptr_t>(target_)))
                return false;
            offset += length;
        }
        auto* at = asBytes(target_);
        const int n = copiedLength_;
        if (!platform::writeCode(at, n, [&] {
                storeCode(at, original, kJumpSize);
                rawCopy(at + kJumpSize, original + kJumpSize, n - kJumpSize);
            }))
            return false;
        releaseBlocks();
    } else if (mode == kDisable) {
        // The patched target now leads through the bridge into its own copied instructions.
        if (!writeBridge(bridge_, trampoline_)) return false;
    } else {
        return false;
    }
    platform::flushInstructionCache(target_, kJumpSize);
    target_ = nullptr;
    detour_ = nullptr;
    bridge_ = nullptr;
    trampoline_ = nullptr;
    copiedLength_ = 0;
    return true;
}

void CodeHook::releaseBlocks() {
    platform::releaseExecutable(bridge_, kBridgeSize);
    platform::releaseExecutable(trampoline_, copiedLength_ + kJumpSize);
}

std::uintptr_t CodeHook::CallOriginalWith(std::initializer_list<std::uintptr_t> args) const {
    if (args.size() > kMaxArguments || !platform::isExecutable(trampoline_)) return 0;
    std::uintptr_t a[kMaxArguments] = {};
    std::size_t i = 0;
    for (std::uintptr_t v : args) a[i++] = v;
    // Extra arguments are harmless: the caller owns the stack area it passes them in.
    using Fn = std::uintptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                  std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                  std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
    auto fn = reinterpret_cast<Fn>(trampoline_);
    return fn(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
}

}  // namespace tarvo
