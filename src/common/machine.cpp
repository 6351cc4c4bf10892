/*
 * Reads the page count and page size through sysconf, then derives a default memory figure from
 * them in a function that makes no system call itself.
 */
#include "common/machine.hpp"

#include <unistd.h>

#include "common/int128.hpp"

namespace pelcro {

PhysicalMemory read_physical_memory() {
  return {.pages = ::sysconf(_SC_PHYS_PAGES), .page_size = ::sysconf(_SC_PAGESIZE)};
}

std::uint64_t default_memory_figure(long pages, long page_size) {
  if (pages <= 0 || page_size <= 0) return 2 * kGiB;
  // Two positive longs multiply to less than 2^126.
  const UInt128 bytes = static_cast<UInt128>(pages) * static_cast<UInt128>(page_size);
  // 6 GiB gives 3 GiB; at exactly 8 GiB half is already 4 GiB, so the figure never jumps.
  if (bytes < 8 * kGiB) return static_cast<std::uint64_t>(bytes / 2);
  return 4 * kGiB;
}

std::uint64_t machine_default_memory() {
  const PhysicalMemory memory = read_physical_memory();
  return default_memory_figure(memory.pages, memory.page_size);
}

}  // namespace pelcro
