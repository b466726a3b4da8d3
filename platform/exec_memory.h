#pragma once
// Executable memory and code patching for the code-hook engine: blocks with execute, read and
// write access (optionally within reach of a 32-bit relative jump from a given address), the
// question whether an address is code, and writes into code pages that are normally read-only.
#include <cstddef>
#include <functional>

namespace tarvo::platform {

// A fresh block of `size` bytes with execute, read and write access, or nullptr.
void* allocateExecutable(std::size_t size);

// Like allocateExecutable, but placed so that every byte of the block is within reach of a 32-bit
// signed displacement from every byte of [near, near + 4096). nullptr when no such room is free.
void* allocateExecutableNear(const void* near, std::size_t size);

// Gives back a block of either allocation.
void releaseExecutable(void* block, std::size_t size);

// True when `address` lies in mapped memory with execute access.
bool isExecutable(const void* address);

// Runs `write` while [address, address + size) is writable, then gives the pages their previous
// protection back and flushes the instruction cache for the range. False (and `write` not run)
// when the pages cannot be made writable.
bool writeCode(void* address, std::size_t size, const std::function<void()>& write);

// Makes freshly written instructions visible to execution.
void flushInstructionCache(const void* address, std::size_t size);

}  // namespace tarvo::platform
