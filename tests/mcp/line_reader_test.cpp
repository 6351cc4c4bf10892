/*
 * Feeds LineReader from sources that hand over their bytes in pieces and checks the statuses and
 * lines it gives back. The first tests use next() alone, for splitting, the length limit, failed
 * reads and memory use. The later ones read ahead between two calls of next(), the way a server
 * can look at waiting lines while it still works on one. There the order is next(), then
 * look_from_next(), then read_ahead() with next_held_line().
 */
#include "mcp/line_reader.hpp"

#include "byte_streams.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelcro::mcp {
namespace {

using fakes::LongLineSource;
using fakes::PiecewiseSource;

// The defaulted comparison lets a test compare a whole run of reads with one expected list.
struct Read {
  LineStatus status;
  std::string line;
  bool operator==(const Read&) const = default;
};

// Collects until End, which is recorded too, so an expected list finishes with an End entry even
// for empty input.
std::vector<Read> read_all(ByteSource& source, std::size_t max_bytes = kMaxMessageBytes) {
  LineReader reader(source, max_bytes);
  std::vector<Read> out;
  std::string line;
  for (;;) {
    const LineStatus status = reader.next(line);
    // The text counts only for a Line; for TooLong and End an empty string stands in, so no test
    // depends on what the reader left in its argument.
    out.push_back({status, status == LineStatus::Line ? line : std::string()});
    if (status == LineStatus::End) return out;
  }
}

class LineReaderPieces : public ::testing::TestWithParam<std::size_t> {};

// However the bytes arrive, the lines are the same.
TEST_P(LineReaderPieces, SplitsOnNewlinesKeepingThem) {
  // The input has a plain line, an empty one, one ending in a carriage return and newline, and a
  // last one without newline.
  PiecewiseSource source("{\"a\":1}\n\n  \r\nlast", GetParam());
  EXPECT_EQ(read_all(source), (std::vector<Read>{{LineStatus::Line, "{\"a\":1}\n"},
                                                 {LineStatus::Line, "\n"},
                                                 {LineStatus::Line, "  \r\n"},
                                                 {LineStatus::Line, "last"},
                                                 {LineStatus::End, ""}}));
}

// Pieces of 1 part the carriage return from its newline. The largest size exceeds the 17 bytes of
// input, so the four lines arrive at once.
INSTANTIATE_TEST_SUITE_P(Pieces, LineReaderPieces, ::testing::Values(1, 2, 3, 7, 64 * 1024 + 3),
                         pelcro::testing::CaseName{});

// The limit is on the content: the newline is not counted, so the string handed out can be one
// byte longer than the limit.
TEST(LineReader, ALineOfTheLimitIsALine) {
  const std::string content(kMaxMessageBytes, 'x');
  PiecewiseSource source(content + "\nnext\n", 100000);
  const auto reads = read_all(source);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].status, LineStatus::Line);
  EXPECT_EQ(reads[0].line.size(), kMaxMessageBytes + 1);
  EXPECT_EQ(reads[1], (Read{LineStatus::Line, "next\n"}));
}

// The end of input closes the line here, so the two reads are the line and End.
TEST(LineReader, ALastLineOfTheLimitWithoutNewlineIsALine) {
  PiecewiseSource source(std::string(kMaxMessageBytes, 'x'));
  const auto reads = read_all(source);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].line.size(), kMaxMessageBytes);
}

struct Bound {
  const char* name;
  std::string input;
  std::vector<Read> expected;
};

void PrintTo(const Bound& c, std::ostream* os) { *os << c.name; }

class LineReaderBounds : public ::testing::TestWithParam<Bound> {};

// Pieces of 3 do not divide the limit of 8, so it is crossed inside a piece. "123456789\nok\n"
// gives one TooLong for the whole first line, then "ok\n". The same nine digits without a newline
// give only End, because an overlong line is reported once its newline is found.
TEST_P(LineReaderBounds, DropsWhatIsTooLong) {
  PiecewiseSource source(GetParam().input, 3);
  EXPECT_EQ(read_all(source, 8), GetParam().expected);
}

// With a limit of 8 bytes the cases stay small; the limit itself is checked above.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderBounds,
    ::testing::Values(
        Bound{"one byte over",
              "123456789\nok\n",
              {{LineStatus::TooLong, ""}, {LineStatus::Line, "ok\n"}, {LineStatus::End, ""}}},
        Bound{"far over",
              std::string(50, 'y') + "\nok",
              {{LineStatus::TooLong, ""}, {LineStatus::Line, "ok"}, {LineStatus::End, ""}}},
        Bound{"limit and newline",
              "12345678\n",
              {{LineStatus::Line, "12345678\n"}, {LineStatus::End, ""}}},
        Bound{"end inside a long line",
              "ok\n" + std::string(20, 'y'),
              {{LineStatus::Line, "ok\n"}, {LineStatus::End, ""}}},
        Bound{"end just past the limit", "123456789", {{LineStatus::End, ""}}},
        Bound{"empty input", "", {{LineStatus::End, ""}}}),
    pelcro::testing::CaseName{});

// The "b" read before the failure is still handed out, just as at an ordinary end of input.
TEST(LineReader, AReadFailureEndsInput) {
  PiecewiseSource source("a\nb", 1, /*fail_at_end=*/true);
  EXPECT_EQ(read_all(source),
            (std::vector<Read>{
                {LineStatus::Line, "a\n"}, {LineStatus::Line, "b"}, {LineStatus::End, ""}}));
}

TEST(LineReader, AFailureWhileDroppingEndsInput) {
  PiecewiseSource source(std::string(20, 'y'), 3, /*fail_at_end=*/true);
  EXPECT_EQ(read_all(source, 8), (std::vector<Read>{{LineStatus::End, ""}}));
}

// Far more than the limit streams through without the line ever being held.
TEST(LineReader, AHugeLineIsDroppedWithoutHoldingIt) {
  LongLineSource source(64 * kMaxMessageBytes, "\n{}\n");
  LineReader reader(source);
  std::string line;
  EXPECT_EQ(reader.next(line), LineStatus::TooLong);
  // Capacity is measured because a string can be emptied and still keep its memory; twice the
  // limit leaves room for growth by doubling.
  EXPECT_LE(line.capacity(), 2 * kMaxMessageBytes);
  EXPECT_EQ(reader.next(line), LineStatus::Line);
  EXPECT_EQ(line, "{}\n");
  EXPECT_EQ(reader.next(line), LineStatus::End);
}

// What is read ahead while a line is being served comes out of next() after it, in order, and
// each complete line of it is looked at once.
TEST(LineReaderAhead, KeepsWhatItReadsForNextInOrder) {
  // In pieces of 4 the newline of "first" arrives together with "se", so looking ahead starts with
  // part of a line already held.
  PiecewiseSource source("first\nsecond\nthi", 4);
  LineReader reader(source, 8);
  std::string line;
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  EXPECT_EQ(line, "first\n");
  // Puts the looking position at the first line not yet handed out, so it belongs after next().
  reader.look_from_next();
  std::vector<std::string> looked;
  // Complete lines are drained after each read; "thi" never gets a newline and so is not looked
  // at.
  while (reader.read_ahead()) {
    while (const auto held = reader.next_held_line()) looked.emplace_back(*held);
  }
  EXPECT_EQ(looked, (std::vector<std::string>{"second\n"}));
  // The limit of 8 is on a line handed out, not on what is held.
  EXPECT_EQ(reader.held(), std::string("second\nthi").size());
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  EXPECT_EQ(line, "second\n");
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  EXPECT_EQ(line, "thi");
  EXPECT_EQ(reader.next(line), LineStatus::End);
}

// Looking and handing out keep separate positions. Both "b" and "c" are looked at, next() then
// hands out "b", and look_from_next() goes back to "c", which is seen a second time.
TEST(LineReaderAhead, LooksAgainFromTheLineAfterTheOneServed) {
  PiecewiseSource source("a\nb\nc\n");
  LineReader reader(source);
  std::string line;
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  reader.look_from_next();
  ASSERT_EQ(reader.next_held_line(), "b\n");
  ASSERT_EQ(reader.next_held_line(), "c\n");
  EXPECT_EQ(reader.next_held_line(), std::nullopt);
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  reader.look_from_next();
  EXPECT_EQ(reader.next_held_line(), "c\n");
}

// A host that writes on and on while a line is served has at most kMaxHeldBytes held; the rest
// stays in the source and is read, in order, once the lines held are handed out.
TEST(LineReaderAhead, HoldsNoMoreThanItsBound) {
  const std::string message = std::string(1000, ' ') + "{}\n";
  // A message is 1003 bytes, so the total comes to just under three times the bound.
  const std::size_t count = 3 * kMaxHeldBytes / message.size();
  std::string all;
  for (std::size_t n = 0; n < count; ++n) all += message;
  PiecewiseSource source("served\n" + all, 100'000);
  LineReader reader(source);
  std::string line;
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  // Counts the reads so that a read_ahead() that never returned false would fail the test instead
  // of hanging it.
  std::size_t reads = 0;
  while (reader.read_ahead()) ASSERT_LT(++reads, 1000u);
  EXPECT_LE(reader.held(), kMaxHeldBytes);
  // Holding stops less than one piece short of the bound, so the space is used and reading did not
  // stop early.
  EXPECT_GT(reader.held(), kMaxHeldBytes - 100'000);
  EXPECT_FALSE(reader.read_ahead());
  std::size_t lines = 0;
  while (reader.next(line) == LineStatus::Line) {
    ASSERT_EQ(line, message) << "line " << lines;
    ++lines;
  }
  // Nothing was lost or doubled where reading ahead stopped and was later resumed.
  EXPECT_EQ(lines, count);
}

}  // namespace
}  // namespace pelcro::mcp
