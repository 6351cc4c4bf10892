/*
 * Sets glibc's allocation threshold and returns free heap memory to the system, each call compiled
 * in only where the platform has it.
 */
#include "common/heap.hpp"

#include <cstddef>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace pelcro::heap {

void hold_large_blocks_apart() {
#if defined(M_MMAP_THRESHOLD)
  // 4 << 20 is 4 MiB; setting the threshold at all also stops glibc from moving it.
  constexpr int kLargeBlock = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void give_back_free() {
#if __has_include(<malloc.h>) && defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void give_back_much_free(FunctionRef<void()> release_first) {
#if __has_include(<malloc.h>) && defined(__GLIBC__)
  constexpr std::size_t kLeftFree = std::size_t{16} << 20;
  if (mallinfo2().fordblks < kLeftFree) return;
  release_first();
  malloc_trim(0);
#else
  (void)release_first;
#endif
}

}  // namespace pelcro::heap
