/*
 * Gives the hook engine read-write-execute memory and controlled writes into code. Everything
 * depends on mappings, which parses /proc/self/maps afresh on each call into address-ordered
 * regions with their protection. allocateExecutableNear searches the gaps between them, and
 * isExecutable looks an address up in them. writeCode records each touched page's protection
 * before opening it and restores it afterwards. Placement at a chosen address goes through mapAt,
 * which never replaces an existing mapping.
 */
#include "platform/exec_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tarvo::platform {

namespace {

struct Region {
    std::uintptr_t start, end;
    int protection;
};

std::uintptr_t pageSize() {
    static const std::uintptr_t size = std::uintptr_t(sysconf(_SC_PAGESIZE));
    return size;
}

// The process's mappings, in address order.
std::vector<Region> mappings() {
    std::vector<Region> regions;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return regions;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        // Only the range and the first four permission characters are read; other lines are
        // skipped.
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        int protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                         (perms[2] == 'x' ? PROT_EXEC : 0);
        regions.push_back({start, end, protection});
    }
    std::fclose(maps);
    return regions;
}

void* mapAt(std::uintptr_t address, std::size_t size) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // MAP_FIXED_NOREPLACE fails on an occupied address instead of replacing what is mapped there.
    if (address) flags |= MAP_FIXED_NOREPLACE;
    void* block = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE | PROT_EXEC,
                       flags, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Kernels without MAP_FIXED_NOREPLACE take the address as a hint only.
    if (address && block != reinterpret_cast<void*>(address)) {
        munmap(block, size);
        return nullptr;
    }
    return block;
}

}  // namespace

void* allocateExecutable(std::size_t size) {
    return size ? mapAt(0, size) : nullptr;
}

void* allocateExecutableNear(const void* near, std::size_t size) {
    if (!near || !size) return nullptr;
    const std::uintptr_t page = pageSize();
    // Example with 4096-byte pages: size 100 gives length 4096, and reach is 2^31 - 4096 - 8192 =
    // 2147471360 bytes either side of origin.
    const std::uintptr_t length = (size + page - 1) & ~(page - 1);
    const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(near) & ~(page - 1);
    // Keep a margin below 2 GB so that the whole block and the whole page of `near` stay in reach.
    const std::uintptr_t reach = (std::uintptr_t(1) << 31) - length - 2 * page;
    // When origin is within reach of zero the lower bound is the first page, so the subtraction
    // cannot wrap and page zero is never tried.
    const std::uintptr_t low = origin > reach ? origin - reach : page;
    const std::uintptr_t high = origin + reach;

    // Free gaps between the mappings, each with the address in it closest to `near`.
    std::vector<std::uintptr_t> candidates;
    std::uintptr_t gapStart = page;
    auto consider = [&](std::uintptr_t from, std::uintptr_t to) {
        from = std::max(from, low);
        to = std::min(to, high);
        if (to <= from || to - from < length) return;
        // origin itself when the block fits there, else the gap end nearest to it: the gap's start
        // when the gap lies above, the start of its last length bytes when below.
        std::uintptr_t best = origin < from ? from : (origin + length > to ? to - length : origin);
        candidates.push_back(best & ~(page - 1));
    };
    for (const Region& r : mappings()) {
        if (r.start > gapStart) consider(gapStart, r.start);
        gapStart = std::max(gapStart, r.end);
    }
    // The space after the last mapping up to high is a gap too.
    consider(gapStart, high);
    auto distance = [&](std::uintptr_t a) { return a > origin ? a - origin : origin - a; };
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uintptr_t a, std::uintptr_t b) { return distance(a) < distance(b); });
    for (std::uintptr_t address : candidates) {
        if (address < low || address + length > high) continue;
        // Tried nearest first; a mapping made by another thread since the maps were read makes
        // mapAt fail, and the next candidate is tried.
        if (void* block = mapAt(address, length)) return block;
    }
    return nullptr;
}

void releaseExecutable(void* block, std::size_t size) {
    if (block && size) munmap(block, size);
}

bool isExecutable(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    if (!a) return false;
    for (const Region& r : mappings())
        if (a >= r.start && a < r.end) return (r.protection & PROT_EXEC) != 0;
    return false;
}

bool writeCode(void* address, std::size_t size, const std::function<void()>& write) {
    if (!address || !size) return false;
    const std::uintptr_t page = pageSize();
    const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    // Example: address 0x1ffe, size 4 and 4096-byte pages span pages 0x1000 and 0x2000.
    const auto last = (reinterpret_cast<std::uintptr_t>(address) + size - 1) & ~(page - 1);

    // Remember each page's protection so that read-only code goes back to read-only afterwards.
    struct Page {
        std::uintptr_t start;
        int protection;
    };
    std::vector<Page> pages;
    const auto regions = mappings();
    for (std::uintptr_t p = first; p <= last; p += page) {
        auto r = std::find_if(regions.begin(), regions.end(),
                              [&](const Region& r) { return p >= r.start && p < r.end; });
        // Any unmapped page fails the call before a protection has changed.
        if (r == regions.end()) return false;
        pages.push_back({p, r->protection});
    }
    for (const Page& p : pages) {
        if ((p.protection & PROT_WRITE) && (p.protection & PROT_EXEC)) continue;
        if (mprotect(reinterpret_cast<void*>(p.start), page, PROT_READ | PROT_WRITE | PROT_EXEC) !=
            0) {
            // Pages before the failing one get their recorded protection back.
            for (const Page& q : pages) {
                if (q.start == p.start) break;
                mprotect(reinterpret_cast<void*>(q.start), page, q.protection);
            }
            return false;
        }
    }
    write();
    // Pages that were already writable and executable were left alone and are not touched here
    // either.
    for (const Page& p : pages)
        if (!((p.protection & PROT_WRITE) && (p.protection & PROT_EXEC)))
            mprotect(reinterpret_cast<void*>(p.start), page, p.protection);
    flushInstructionCache(address, size);
    return true;
}

void flushInstructionCache(const void* address, std::size_t size) {
    auto begin = static_cast<char*>(const_cast<void*>(address));
    __builtin___clear_cache(begin, begin + size);
}

}  // namespace tarvo::platform
