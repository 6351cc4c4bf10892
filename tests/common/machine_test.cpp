/*
 * Checks the default memory figure worked out from a page count and a page size: half their
 * product, at most 4 GiB, and 2 GiB when either is zero or negative. The table uses invented
 * machines, and the last test ties the same function to the real one.
 */
#include "common/machine.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>

#include "support/case_name.hpp"

namespace pelcro {
namespace {

using testing::CaseName;

constexpr long kPage = 4096;
// With 4096-byte pages this is 262144.
constexpr long kPagesPerGiB = static_cast<long>(kGiB / kPage);

struct MemoryCase {
  const char* name;
  long pages;
  long page_size;
  std::uint64_t figure;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class DefaultMemoryFigure : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(DefaultMemoryFigure, IsHalfTheMemoryBelowEightGiBElseFour) {
  const MemoryCase& c = GetParam();
  EXPECT_EQ(default_memory_figure(c.pages, c.page_size), c.figure);
}

// A page size of 1 lets a case be stated in bytes: 8589934591 halves, rounding down, to
// 4294967295, one below the cap.
INSTANTIATE_TEST_SUITE_P(
    Machines, DefaultMemoryFigure,
    ::testing::Values(
        MemoryCase{"6 GiB gives 3 GiB", 6 * kPagesPerGiB, kPage, 3 * kGiB},
        MemoryCase{"one byte below 8 GiB gives half of it", 8 * kGiB - 1, 1, (8 * kGiB - 1) / 2},
        MemoryCase{"exactly 8 GiB gives 4 GiB", 8 * kPagesPerGiB, kPage, 4 * kGiB},
        MemoryCase{"16 GiB gives 4 GiB", 16 * kPagesPerGiB, kPage, 4 * kGiB},
        MemoryCase{"0 pages give 2 GiB", 0, kPage, 2 * kGiB},
        MemoryCase{"minus 1 pages give 2 GiB", -1, kPage, 2 * kGiB},
        MemoryCase{"a page size of 0 gives 2 GiB", 6 * kPagesPerGiB, 0, 2 * kGiB},
        MemoryCase{"a page size of minus 1 gives 2 GiB", 6 * kPagesPerGiB, -1, 2 * kGiB},
        // A product past 64 bits, and one that wraps to a small number in 64 bits (2^32 * 2^32).
        MemoryCase{"the largest report gives 4 GiB", LONG_MAX, LONG_MAX, 4 * kGiB},
        MemoryCase{"a product of exactly 2^64 gives 4 GiB", 1L << 32, 1L << 32, 4 * kGiB}),
    CaseName{});

// Compared with a fresh reading and not a fixed number, so it holds on a machine of any size.
TEST(MachineDefaultMemory, IsTheFigureOfWhatTheSystemReportsNow) {
  const PhysicalMemory memory = read_physical_memory();
  EXPECT_EQ(machine_default_memory(), default_memory_figure(memory.pages, memory.page_size));
}

}  // namespace
}  // namespace pelcro
