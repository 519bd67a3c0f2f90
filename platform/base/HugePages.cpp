#include "platform/base/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace plat {

size_t HugePageRounded(size_t bytes)
{
    if (bytes > SIZE_MAX - 2 * kHugePageBytes)
        return 0;
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

void* MapHugePages(size_t bytes)
{
    const size_t rounded = HugePageRounded(bytes);
    if (rounded == 0)
        return nullptr;
    // One huge page more than asked for, of which the part on a boundary is kept.
    void* mapped =
        ::mmap(nullptr, rounded + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const uintptr_t tail = start + rounded + kHugePageBytes - (aligned + rounded); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block works as any other memory.
    ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

void UnmapHugePages(void* block, size_t bytes)
{
    if (block)
        ::munmap(block, HugePageRounded(bytes));
}

} // namespace plat
