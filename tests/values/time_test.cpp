/*
 * Checks the value types for days, instants, clocks and weekdays, along with thousands grouping
 * and the staging choice words. Days are counted from 1970-01-01 and instants in microseconds from
 * its midnight in UTC, both going negative before it. Most tests are tables of input and exact
 * output, with the extremes of the 64-bit count among them. Parsers return either a value or an
 * error text that quotes the refused word, and both sides are compared.
 */
#include "values/time.hpp"

#include <gtest/gtest.h>

#include "value_printers.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pelcro {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(ParseDay, ReadsOnlyRealDaysInTheStrictForm) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> day;
  };
  // 2000 is a leap year because 400 divides it; 1900 is not. Year 0 counts as one too, so
  // 0000-02-29 is 59 days after -719528. "+024-02-01" has the right length and dashes, so only a
  // check of each digit refuses it.
  const std::vector<Case> cases{
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2024-02-29", 19782},
      {"2000-02-29", 11016},
      {"0000-01-01", -719528},
      {"0000-02-29", -719469},
      {"9999-12-31", 2932896},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"2024-1-05", std::nullopt},
      {"2024-02-29 ", std::nullopt},
      {" 2024-02-29", std::nullopt},
      {"2024-02-29T00:00:00Z", std::nullopt},
      {"2024/02/29", std::nullopt},
      {"+024-02-01", std::nullopt},
      {"-024-02-01", std::nullopt},
      {"20240229", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_day(c.text);
    if (c.day) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->days, *c.day) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      // The message starts with the input unchanged, stray spaces included.
      EXPECT_EQ(got.error(), c.text + " is not a date: write YYYY-MM-DD");
    }
  }
}

// Formatting accepts more than parsing does: past year 9999 the year grows wider, and before year
// 0 it gets a minus sign and at least four digits.
TEST(FormatDay, WritesAnyDayCountWithoutOverflow) {
  struct Case {
    std::int64_t day;
    std::string text;
  };
  const std::vector<Case> cases{
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {-719528, "0000-01-01"},
      {-719529, "-0001-12-31"},
      {2932897, "10000-01-01"},
      {std::numeric_limits<std::int32_t>::max(), "5881580-07-11"},
      {std::numeric_limits<std::int32_t>::min(), "-5877641-06-23"},
      {kI64Max, "25252734927768524-07-27"},
      {kI64Min, "-25252734927764585-06-07"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_day(Day{c.day}), c.text) << c.day;
}

// Walks all 3,652,425 days that four-digit years can write. ASSERT ends the test at the first
// mismatch, which keeps one error from being reported millions of times.
TEST(Days, RoundTripOverTheWholeReadableRange) {
  const std::int64_t first = parse_day("0000-01-01")->days;
  const std::int64_t last = parse_day("9999-12-31")->days;
  for (std::int64_t d = first; d <= last; ++d) {
    const std::string text = format_day(Day{d});
    const auto back = parse_day(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->days, d) << text;
  }
}

// Rounding goes towards the past, not towards zero: -1 microsecond belongs to 23:59:59 of the day
// before, and -1,000,001 to 23:59:58.
TEST(FormatInstant, FloorsToTheSecondBefore1970Too) {
  struct Case {
    std::int64_t micros;
    std::string text;
  };
  // 20,454 days lead up to 2026-01-01, and 63 more to March 5.
  const std::int64_t day_2026_03_05 = 20517;
  const std::vector<Case> cases{
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {999'999, "1970-01-01T00:00:00Z"},
      {-1'000'000, "1969-12-31T23:59:59Z"},
      {-1'000'001, "1969-12-31T23:59:58Z"},
      {-86'400'000'000, "1969-12-31T00:00:00Z"},
      {(day_2026_03_05 * 86'400 + 7 * 3600 + 4 * 60 + 9) * 1'000'000 + 500'000,
       "2026-03-05T07:04:09Z"},
      {kI64Max, "294247-01-10T04:00:54Z"},
      {kI64Min, "-290308-12-21T19:59:05Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_instant(Instant{c.micros}), c.text) << c.micros;
}

// A day is 86,400,000,000 microseconds; the last one before that is still day 0, and -1 is already
// day -1.
TEST(DayOfInstant, IsTheUtcDayByFloorDivision) {
  EXPECT_EQ(day_of_instant(Instant{0}), Day{0});
  EXPECT_EQ(day_of_instant(Instant{-1}), Day{-1});
  EXPECT_EQ(day_of_instant(Instant{86'400'000'000 - 1}), Day{0});
  EXPECT_EQ(day_of_instant(Instant{86'400'000'000}), Day{1});
}

// Times before 1970 give 0 and times past the count's end give its maximum. Nanoseconds are cut,
// not rounded: 1 s and 1,999 ns make 1,000,001. With 9,223,372,036,854 s, 775,807,999 ns lands
// exactly on the maximum and one nanosecond more is held there.
TEST(InstantFromRealtime, HoldsTheRangeOfTheCount) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::int64_t micros;
  };
  const std::vector<Case> cases{
      {-1, 999'999'999, 0},
      {kI64Min, 0, 0},
      {0, 0, 0},
      {0, 999, 0},
      {1, 1'999, 1'000'001},
      {9'223'372'036'854, 775'807'999, kI64Max},
      {9'223'372'036'854, 775'808'000, kI64Max},
      {kI64Max, 0, kI64Max},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instant_from_realtime(c.seconds, c.nanoseconds).utc_micros, c.micros) << c.seconds;
  }
}

TEST(Clocks, SystemReadsNowAndFixedSaysWhatItIsTold) {
  const SystemClock system;
  // 2024-01-01T00:00:00Z in microseconds; the machine's own clock must be later for this test to
  // pass.
  const std::int64_t year_2024 = 1'704'067'200'000'000;
  EXPECT_GT(system.now().utc_micros, year_2024);

  FixedClock fixed(Instant{5});
  // Reads go through the base class while changes are made on the object itself, so a holder of a
  // Clock sees each change. Setting may also move time backwards.
  const Clock& clock = fixed;
  EXPECT_EQ(clock.now(), Instant{5});
  fixed.advance_micros(10);
  EXPECT_EQ(clock.now(), Instant{15});
  fixed.set(Instant{-3});
  EXPECT_EQ(clock.now(), Instant{-3});
}

TEST(FormatThousands, GroupsByThreeFromTheRight) {
  struct Case {
    std::uint64_t count;
    std::string text;
  };
  const std::vector<Case> cases{
      {0, "0"},
      {100, "100"},
      {999, "999"},
      {1000, "1,000"},
      {12'345, "12,345"},
      {123'456, "123,456"},
      {1'000'000, "1,000,000"},
      {1'234'567, "1,234,567"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_thousands(c.count), c.text);
}

TEST(Weekdays, AreTheSevenLowerCaseWordsExactly) {
  // The position is the weekday's number: mon is 0 and sun is 6.
  const std::vector<std::string> words{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(weekday_from_word(words[i]), static_cast<Weekday>(i));
  for (const std::string word : {"Mon", "monday", " mon", "mon ", "MON", ""}) {
    EXPECT_EQ(weekday_from_word(word),
              std::unexpected(word + " is not a weekday: mon, tue, wed, thu, fri, sat or sun"));
  }
}

// Days are neither sorted nor merged. Of two bad words only the first, "Tue", is reported.
TEST(Weekdays, ListKeepsOrderAndRepeatsAndStopsAtTheFirstBadWord) {
  EXPECT_EQ(parse_weekdays({"fri", "mon", "fri"}), (std::vector<Weekday>{4, 0, 4}));
  EXPECT_EQ(parse_weekdays({}), std::vector<Weekday>{});
  EXPECT_EQ(
      parse_weekdays({"mon", "Tue", "x"}),
      std::unexpected(std::string("Tue is not a weekday: mon, tue, wed, thu, fri, sat or sun")));
}

// Day 0 was a Thursday, number 3. Counting back, day -3 is Monday (0) and day -4 must wrap to
// Sunday (6) instead of turning negative.
TEST(Weekdays, OfADayCountFromThursdayTheFirstOf1970BeforeAndAfter) {
  struct Case {
    const char* day;
    Weekday weekday;
  };
  const Case cases[] = {
      {"1970-01-01", 3}, {"1970-01-05", 0}, {"1969-12-31", 2}, {"1969-12-29", 0},
      {"1969-12-28", 6}, {"2024-06-30", 6}, {"0000-01-01", 5}, {"9999-12-31", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(weekday_of(*parse_day(c.day)), c.weekday) << c.day;
  // For the lowest day count only the upper bound is checked, not which weekday it is.
  EXPECT_LE(weekday_of(Day{std::numeric_limits<std::int64_t>::min()}), 6);
}

TEST(StagingChoice, NamesTwoWords) {
  EXPECT_EQ(staging_choice_from_word("always"), StagingChoice::always);
  EXPECT_EQ(staging_choice_from_word("never"), StagingChoice::never);
  EXPECT_EQ(staging_choice_word(StagingChoice::always), "always");
  EXPECT_EQ(staging_choice_word(StagingChoice::never), "never");
  EXPECT_EQ(staging_choice_from_word("Always"),
            std::unexpected(std::string("unknown variant `Always`, expected `always` or `never`")));
}

}  // namespace
}  // namespace pelcro
