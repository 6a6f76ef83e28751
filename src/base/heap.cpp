#include "base/heap.hpp"

#include <malloc.h>

namespace fw {

void tune_heap() noexcept {
  // Blocks under 32 MiB (the largest the C library takes here) come from
  // the heap, and up to 256 MiB of free memory stays at a heap's top until
  // `return_free_heap` gives it back.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void return_free_heap() noexcept { malloc_trim(0); }

}  // namespace fw
