#include "common/pieced_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "common/bounded_worker.hpp"
#include "support/case_name.hpp"

namespace pelcro {
namespace {

constexpr std::size_t kPiece = PiecedText::kPiece;

// Set, the next allocation by operator new fails, as one does when memory runs out.
std::atomic<bool> fail_next_new{false};

// Text whose every byte says where it stands, so that a piece placed out of order shows.
std::string numbered(std::size_t size, std::size_t from = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (from + i) % 26);
  return out;
}

struct JoinCase {
  const char* name;
  std::vector<std::size_t> appends;  // the sizes appended, one after the other
};

void PrintTo(const JoinCase& c, std::ostream* out) { *out << c.name; }

class PiecedTextJoin : public ::testing::TestWithParam<JoinCase> {};

// Appended in any sizes, across pieces or ending on their edge, the text is placed whole
// between what comes before and after it.
TEST_P(PiecedTextJoin, PlacesTheTextWholeBetweenItsSurroundings) {
  PiecedText text;
  std::string expected;
  for (const std::size_t size : GetParam().appends) {
    const std::string part = numbered(size, expected.size());
    text.append(part);
    expected += part;
  }
  EXPECT_EQ(text.size(), expected.size());
  const PiecedText copy = text;
  EXPECT_EQ(std::move(text).joined("{\"m\":", "}"), "{\"m\":" + expected + "}");
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(PiecedText(copy).joined(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PiecedTextJoin,
    ::testing::Values(JoinCase{"nothing", {}}, JoinCase{"a few bytes", {1, 5}},
                      JoinCase{"one piece exactly", {kPiece}},
                      JoinCase{"a byte past one piece", {kPiece, 1}},
                      JoinCase{"one append across three pieces", {7, 2 * kPiece + 3}},
                      JoinCase{"many small appends across pieces",
                               std::vector<std::size_t>(3 * kPiece / 1000 + 7, 1000)}),
    testing::CaseName{});

// A text moved from, by construction or assignment, is left empty and usable: it joins to
// nothing and takes new text as a new one does, while the text moved holds all it held.
TEST(PiecedText, ATextMovedFromIsLeftEmptyAndUsable) {
  const std::string held = numbered(kPiece + 5);
  PiecedText source;
  source.append(held);
  PiecedText moved(std::move(source));
  ASSERT_TRUE(source.empty());
  ASSERT_EQ(source.size(), 0u);
  EXPECT_EQ(PiecedText(std::move(source)).joined("<", ">"), "<>");
  source.append("again");
  EXPECT_EQ(std::move(source).joined(), "again");

  PiecedText assigned;
  assigned.append("replaced");
  assigned = std::move(moved);
  ASSERT_TRUE(moved.empty());
  EXPECT_EQ(std::move(moved).joined(), "");
  moved.append("after");
  EXPECT_EQ(std::move(moved).joined(), "after");
  EXPECT_EQ(std::move(assigned).joined(), held);
}

// Under AddressSanitizer operator new stays the sanitizer's: the one below would hide its checks.
#if !defined(PELCRO_UNDER_ADDRESS_SANITIZER)
// All this process has mapped, in bytes; 0 where the system does not say.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A piece mapped for an append whose list of pieces cannot grow is given back, and the text
// still holds what it held.
TEST(PiecedText, APieceIsGivenBackWhenItsListCannotGrow) {
  if (mapped_bytes() == 0) GTEST_SKIP() << "the system does not say what a process has mapped";
  const std::string held = numbered(kPiece);
  PiecedText text;
  text.append(held);
  // The unwinding's own first allocations are made before the size is taken.
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  const std::uint64_t before = mapped_bytes();
  fail_next_new = true;
  EXPECT_THROW(text.append("x"), std::bad_alloc);
  fail_next_new = false;
  EXPECT_LT(mapped_bytes(), before + kPiece) << "the new piece was kept";
  EXPECT_EQ(text.size(), held.size());
  EXPECT_EQ(std::move(text).joined(), held);
}
#endif

}  // namespace
}  // namespace pelcro

// The allocator of this test program, which fails once when a test asks (fail_next_new) and is
// the library's otherwise.
#if !defined(PELCRO_UNDER_ADDRESS_SANITIZER)
void* operator new(std::size_t size) {
  if (pelcro::fail_next_new.exchange(false)) throw std::bad_alloc();
  if (void* held = std::malloc(size == 0 ? 1 : size)) return held;
  throw std::bad_alloc();
}
void operator delete(void* held) noexcept { std::free(held); }
void operator delete(void* held, std::size_t) noexcept { std::free(held); }
#endif
