#pragma once
// What the machine offers a run or a query: the memory figure a run is given when nobody chose
// one, and the query session's limit, both from the physical memory the system reports.
#include <cstdint>

namespace pelcro {

// The physical memory as the system reports it: the number of pages and the size of one, in
// bytes. Either is zero or negative when the system cannot say.
struct PhysicalMemory {
  long pages = 0;
  long page_size = 0;
};

// The system's report, read afresh on every call (sysconf, as on every POSIX system).
PhysicalMemory read_physical_memory();

inline constexpr std::uint64_t kGiB = 1ULL << 30;

// Half the physical memory while that is below 8 GiB, else 4 GiB; 2 GiB when the memory cannot
// be read (pages or page size zero or negative). The product is taken in 128 bits, so no pair
// of reported figures can overflow it.
std::uint64_t default_memory_figure(long pages, long page_size);

// default_memory_figure of the system's report now.
std::uint64_t machine_default_memory();

}  // namespace pelcro
