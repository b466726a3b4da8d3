#pragma once
// In-process code hooks: redirects a function to a replacement routine (the detour) by writing a
// relative jump over the function's first whole instructions, and keeps those instructions in a
// trampoline so that the detour can still run the function's own behaviour.
//
// Layout: target -> (5-byte relative jump) -> bridge -> detour. The bridge lies within reach of the
// target; on x86-64 it carries an absolute jump, so the detour may be anywhere. The trampoline,
// also within reach of the target, holds the copied instructions (relative calls, jumps and
// RIP-relative operands re-pointed) followed by a jump back to the rest of the target.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>

namespace tarvo {

class CodeHook {
public:
    // How Unhook takes the detour out of service.
    enum UnhookMode {
        kIfJumpsToDetour = 0,  // restore the target only when it still jumps straight to the detour
        kRestore = 1,          // put the target's original bytes back
        kDisable = 2,          // leave the patch, let the bridge lead into the trampoline instead
    };

    static constexpr int kJumpSize = 5;  // E9 + 32-bit displacement
    static constexpr int kMaxArguments = 12;

    CodeHook();
    ~CodeHook();
    // A copy would share the bridge and trampoline with the original and release them twice.
    CodeHook(const CodeHook&) = delete;
    CodeHook& operator=(const CodeHook&) = delete;

    void SetAutoUnhook(bool on) { autoUnhook_ = on; }
    bool autoUnhook() const { return autoUnhook_; }

    // Hooks the export `exportName` of the already loaded module `module`.
    bool HookExport(const char* module, const char* exportName, const void* detour);
    bool Install(void* target, const void* detour);
    bool Unhook(int mode);

    // Calls the target's own code through the trampoline with up to 12 integer or pointer
    // arguments; 0 when not hooked.
    template <class... Args>
    std::uintptr_t CallOriginal(Args... args) const {
        static_assert(sizeof...(Args) <= kMaxArguments, "at most 12 arguments");
        return CallOriginalWith({toWord(args)...});
    }
    std::uintptr_t CallOriginalWith(std::initializer_list<std::uintptr_t> args) const;

    // The trampoline as a typed function pointer (nullptr when not hooked).
    template <class Fn>
    Fn Original() const {
        return reinterpret_cast<Fn>(trampoline_);
    }

    void* target() const { return target_; }
    const void* detour() const { return detour_; }
    std::uint8_t* bridge() const { return bridge_; }
    std::uint8_t* trampoline() const { return trampoline_; }
    int copiedLength() const { return copiedLength_; }

    // Building blocks, usable on their own.
    struct CopiedCode {
        std::uint8_t* block;  // executable, copiedLength + extra bytes
        int copiedLength;
    };
    // Copies the whole instructions at `source` covering at least `minimum` bytes into a new
    // executable block (within reach of `source`) with `extra` spare bytes after them.
    static std::optional<CopiedCode> CopyInstructions(const std::uint8_t* source, int minimum,
                                                      int extra);
    // Writes the bridge to `detour` and the jump from `target` to it; the bridge, or nullptr.
    static std::uint8_t* PatchTarget(void* target, const void* detour);
    // Re-points the instruction's relative call/jump displacement or RIP-relative operand after the
    // instruction moved from `oldBase` to `newBase` (same offset in both). False when the
    // destination is out of reach from the new place.
    static bool RelocateBranch(std::uint8_t* instruction, std::uintptr_t oldBase,
                               std::uintptr_t newBase);
    // False for short relative branches (70-7F, E0-E3, EB), near conditional jumps (0F 80-8F) and
    // any other relative branch that cannot be re-pointed.
    static bool IsRelocatable(const std::uint8_t* instruction);
    // Destination of the E9 jump at `address`, or nullptr when there is none.
    static void* FollowJump(const void* address);
    // Writes a 5-byte relative jump at `at` (writable memory) to `destination`; false when out of
    // reach. `runsAt` is the address the jump will run at when it is built elsewhere first.
    static bool WriteJump(std::uint8_t* at, const void* destination, std::uintptr_t runsAt = 0);

private:
    template <class T>
    static std::uintptr_t toWord(T value) {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<std::uintptr_t>(value);
        else
            return static_cast<std::uintptr_t>(value);
    }
    void releaseBlocks();

    void* target_ = nullptr;
    const void* detour_ = nullptr;
    bool autoUnhook_ = false;
    std::uint8_t* bridge_ = nullptr;
    std::uint8_t* trampoline_ = nullptr;
    int copiedLength_ = 0;
};

}  // namespace tarvo
