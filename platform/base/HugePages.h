#pragma once
// Fresh anonymous memory laid on 2 MiB boundaries and offered to the kernel
// for huge pages: one fault per 2 MiB where the kernel has them, plain pages
// where it has not.
#include <cstddef>

namespace plat {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// Bytes (rounded up to whole 2 MiB) of zeroed memory starting on a 2 MiB
// boundary; null when none could be mapped. It goes back with
// UnmapHugePages(block, the same bytes).
void* MapHugePages(size_t bytes);
void UnmapHugePages(void* block, size_t bytes);
// bytes rounded up to whole 2 MiB; 0 when that does not fit a size_t.
size_t HugePageRounded(size_t bytes);

} // namespace plat
