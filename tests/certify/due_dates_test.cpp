/*
 * Checks how the day an account falls due is worked out, from the calendar up to stored rows.
 * calendar_of turns a policy's weekday names and holidays into a calendar or an error,
 * move_due_day shifts one day on that calendar, and due_dates joins both with a period's last day,
 * its offset and the recorded days. The calendar tests work on policies built in memory. The
 * others store a period and further rows first, then compare the whole answer as one text.
 */
#include "certify/due_dates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "close_fixture.hpp"
#include "values/time.hpp"

namespace pelcro::certify::testing {
namespace {

// Overrides the three fields the cases vary and leaves the rest at the default policy. Neither
// list is checked here, so malformed names and dates reach calendar_of unchanged, which the fault
// cases rely on.
Policy calendar_policy(std::vector<std::string> working, std::vector<std::string> holidays,
                       NonWorking rule) {
  Policy policy = default_policy();
  policy.working_days = std::move(working);
  policy.holidays = std::move(holidays);
  policy.non_working = rule;
  return policy;
}

const std::vector<std::string> kWeek = {"mon", "tue", "wed", "thu", "fri"};

// Every Monday from `first` to `last`, both included.
std::vector<std::string> mondays(std::string_view first, std::string_view last) {
  std::vector<std::string> out;
  // Both texts must be real dates, since the parse results are dereferenced unchecked. For
  // 2026-02-08 to 2027-02-07 the walk yields 52 days, from 2026-02-09 to 2027-02-01.
  for (Day d = *parse_day(first); d <= *parse_day(last); d.days += 1) {
    if (weekday_of(d) == 0) out.push_back(format_day(d));
  }
  return out;
}

struct MoveCase {
  const char* name;
  Policy policy;
  std::string start;
  std::string due;
};

// GoogleTest finds this overload by argument lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveDueDayTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveDueDayTest, LandsOnTheFirstWorkingDayThatIsNoHoliday) {
  auto calendar = calendar_of(GetParam().policy);
  ASSERT_TRUE(calendar) << outcome(calendar);
  EXPECT_EQ(format_day(move_due_day(*calendar, *parse_day(GetParam().start))), GetParam().due);
}

// The start counts as day one of a search of at most 366 days. From 2026-02-08 the 366th day is
// 2027-02-08, a Monday: with the Mondays up to 2027-02-07 as holidays it is still found, and once
// it is a holiday too the start comes back unmoved. The same limit holds backwards, from
// 2026-02-10 to 2025-02-10. Holidays may be unsorted and repeated: Thursday 2026-02-05 passes two
// holidays and a weekend to reach Monday 2026-02-09.
INSTANTIATE_TEST_SUITE_P(
    Calendars, MoveDueDayTest,
    ::testing::Values(
        MoveCase{"saturday_following", calendar_policy(kWeek, {}, NonWorking::Following),
                 "2026-02-07", "2026-02-09"},
        MoveCase{"saturday_preceding", calendar_policy(kWeek, {}, NonWorking::Preceding),
                 "2026-02-07", "2026-02-06"},
        MoveCase{"saturday_as_is", calendar_policy(kWeek, {}, NonWorking::AsIs), "2026-02-07",
                 "2026-02-07"},
        MoveCase{"working_day_stays", calendar_policy(kWeek, {}, NonWorking::Following),
                 "2026-02-05", "2026-02-05"},
        MoveCase{"holiday_moves_like_a_weekend",
                 calendar_policy(kWeek, {"2026-02-05"}, NonWorking::Following), "2026-02-05",
                 "2026-02-06"},
        MoveCase{"holiday_as_is_stays", calendar_policy(kWeek, {"2026-02-05"}, NonWorking::AsIs),
                 "2026-02-05", "2026-02-05"},
        MoveCase{"holidays_and_weekend_passed_as_a_whole",
                 calendar_policy(kWeek, {"2026-02-06", "2026-02-05", "2026-02-06"},
                                 NonWorking::Following),
                 "2026-02-05", "2026-02-09"},
        MoveCase{"preceding_over_holidays",
                 calendar_policy(kWeek, {"2026-02-06", "2026-02-05"}, NonWorking::Preceding),
                 "2026-02-07", "2026-02-04"},
        MoveCase{"weekend_working_days", calendar_policy({"sat", "sun"}, {}, NonWorking::Following),
                 "2026-02-09", "2026-02-14"},
        MoveCase{
            "found_on_the_366th_day",
            calendar_policy({"mon"}, mondays("2026-02-08", "2027-02-07"), NonWorking::Following),
            "2026-02-08", "2027-02-08"},
        MoveCase{
            "none_within_366_days_leaves_the_start",
            calendar_policy({"mon"}, mondays("2026-02-08", "2027-02-08"), NonWorking::Following),
            "2026-02-08", "2026-02-08"},
        MoveCase{
            "found_on_the_366th_day_back",
            calendar_policy({"mon"}, mondays("2025-02-11", "2026-02-10"), NonWorking::Preceding),
            "2026-02-10", "2025-02-10"},
        MoveCase{
            "none_within_366_days_preceding",
            calendar_policy({"mon"}, mondays("2025-02-10", "2026-02-10"), NonWorking::Preceding),
            "2026-02-10", "2026-02-10"}),
    CaseName{});

struct CalendarFaultCase {
  const char* name;
  Policy policy;
  std::string message;
};

void PrintTo(const CalendarFaultCase& c, std::ostream* os) { *os << c.name; }

class CalendarFaultTest : public ::testing::TestWithParam<CalendarFaultCase> {};

TEST_P(CalendarFaultTest, IsRefusedAsAnInvalidStoredValue) {
  auto calendar = calendar_of(GetParam().policy);
  EXPECT_EQ(outcome(calendar), GetParam().message);
  ASSERT_FALSE(calendar);
  EXPECT_EQ(calendar.error().kind(), CoreError::Kind::Invalid);
}

// Weekday names are checked before holidays, so monday is reported although x is no date either.
// Among holidays the written form of the whole list comes before the calendar check: 2025-13-01
// has the right shape but no such month, and yet x, later in the list, is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Calendars, CalendarFaultTest,
    ::testing::Values(
        CalendarFaultCase{"no_working_day", calendar_policy({}, {}, NonWorking::Following),
                          "a calendar needs at least one working day"},
        CalendarFaultCase{"weekday_in_capitals",
                          calendar_policy({"mon", "Tue", "x"}, {}, NonWorking::Following),
                          "Tue is not a weekday: mon, tue, wed, thu, fri, sat or sun"},
        CalendarFaultCase{"weekday_before_holidays",
                          calendar_policy({"monday"}, {"x"}, NonWorking::Following),
                          "monday is not a weekday: mon, tue, wed, thu, fri, sat or sun"},
        CalendarFaultCase{"no_such_day",
                          calendar_policy(kWeek, {"2025-02-30"}, NonWorking::Following),
                          "2025-02-30 is not a date: write YYYY-MM-DD"},
        CalendarFaultCase{"form_of_every_holiday_before_any_date",
                          calendar_policy(kWeek, {"2025-13-01", "x"}, NonWorking::Following),
                          "x is not a date: write YYYY-MM-DD"},
        CalendarFaultCase{"short_form",
                          calendar_policy(kWeek, {"2026-2-01"}, NonWorking::Following),
                          "2026-2-01 is not a date: write YYYY-MM-DD"},
        CalendarFaultCase{"slashes", calendar_policy(kWeek, {"2026/02/01"}, NonWorking::Following),
                          "2026/02/01 is not a date: write YYYY-MM-DD"}),
    CaseName{});

// Working days end up as one flag per weekday, counted from Monday as 0, so the second mon changes
// nothing.
TEST(WorkingCalendar, ADayNamedTwiceIsAccepted) {
  auto calendar = calendar_of(calendar_policy({"mon", "mon"}, {}, NonWorking::Following));
  ASSERT_TRUE(calendar) << outcome(calendar);
  EXPECT_TRUE(calendar->working[0]);
  EXPECT_FALSE(calendar->working[1]);
}

class DueDatesTest : public CloseTest {
 protected:
  CertPeriod period_of(PeriodSpec spec) {
    add_period(ws, spec);
    auto period = read_cert_period(ro, spec.id);
    // The outer result is empty on a read error, the inner one when no period has the id. A fatal
    // GoogleTest assertion cannot stand in a function that returns a value, hence the throw.
    if (!period || !*period) throw std::runtime_error("the test period does not read");
    return std::move(**period);
  }

  static Account account(std::string code, Frequency frequency,
                         std::optional<std::string> excluded = std::nullopt) {
    Account a;
    a.code = std::move(code);
    a.frequency = frequency;
    a.excluded = std::move(excluded);
    return a;
  }

  // Flattens the answer to code=day pairs, each followed by a blank, with - for an account that is
  // not due. The pairs keep the order of the result, so expected texts check that too; an error
  // gives its message instead.
  std::string dues_text(const CertPeriod& period, const std::vector<Account>& accounts) {
    auto dues = due_dates(ro, period, accounts);
    if (!dues) return outcome(dues);
    std::string text;
    for (const auto& [code, day] : *dues) {
      text += code + "=" + (day ? format_day(*day) : "-") + " ";
    }
    return text;
  }
};

// A monthly account fits each of the three kinds, a quarterly one a quarter or a year, an annual
// one just a year. An account that does not fit stays in the result without a day.
TEST_F(DueDatesTest, AnAccountIsDueWhenItsFrequencyFitsThePeriodsKind) {
  const std::vector<Account> accounts = {account("m", Frequency::Monthly),
                                         account("q", Frequency::Quarterly),
                                         account("y", Frequency::Annually)};
  // The last days 2026-01-31, 2026-03-31 and 2026-12-31 plus 5 days: Thu, Sun, Tue.
  EXPECT_EQ(dues_text(period_of({.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31"}),
                      accounts),
            "m=2026-02-05 q=- y=- ");
  EXPECT_EQ(
      dues_text(
          period_of(
              {.id = "q1", .kind = "quarter", .first_day = "2026-01-01", .last_day = "2026-03-31"}),
          accounts),
      "m=2026-04-06 q=2026-04-06 y=- ");
  EXPECT_EQ(
      dues_text(
          period_of(
              {.id = "y", .kind = "year", .first_day = "2026-01-01", .last_day = "2026-12-31"}),
          accounts),
      "m=2027-01-05 q=2027-01-05 y=2027-01-05 ");
}

TEST_F(DueDatesTest, ARecordedDayIsUsedAsRecordedTheLatestWinning) {
  const CertPeriod jan =
      period_of({.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_due(ws, "jan", "a", "2026-02-03");
  add_due(ws, "jan", "a", "2026-02-07");  // a Saturday, not moved
  add_due(ws, "jan", "x", "2026-02-02");  // an excluded account is not due all the same
  add_due(ws, "jan", "q", "2026-02-02");  // nor a quarterly one in a month
  add_due(ws, "feb", "b", "2026-03-02");  // another period's
  // The result comes in code order, not in the order of the accounts: q precedes x. b has no row
  // for jan, so its day is worked out as 2026-01-31 plus 5. A recorded day replaces the date but
  // does not make an account due, which leaves q and x without one.
  EXPECT_EQ(
      dues_text(jan, {account("a", Frequency::Monthly), account("b", Frequency::Monthly),
                      account("x", Frequency::Monthly, ""), account("q", Frequency::Quarterly)}),
      "a=2026-02-07 b=2026-02-05 q=- x=- ");
}

// The result holds one entry per code. The annual account comes later and is not due in a month,
// so its missing day replaces the one of the monthly account.
TEST_F(DueDatesTest, TheLaterOfTwoAccountsWithOneCodeWins) {
  const CertPeriod jan =
      period_of({.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  EXPECT_EQ(dues_text(jan, {account("a", Frequency::Monthly), account("a", Frequency::Annually)}),
            "a=- ");
}

TEST_F(DueDatesTest, ThePolicyInForceGivesTheCalendar) {
  add_policy_version(ws, 1, policy_document({.non_working = "preceding"}));
  const CertPeriod jan = period_of(
      {.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31", .due_offset_days = 7});
  // 2026-01-31 plus 7 days is Saturday 2026-02-07; preceding takes it back to Friday, where
  // following would give 2026-02-09.
  EXPECT_EQ(dues_text(jan, {account("a", Frequency::Monthly)}), "a=2026-02-06 ");
}

TEST_F(DueDatesTest, PolicyAndRecordedDaysAreReadEvenWithoutAccounts) {
  const CertPeriod jan =
      period_of({.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_due(ws, "jan", "a", "2026-02-30");
  EXPECT_EQ(dues_text(jan, {}), "2026-02-30 is not a date: write YYYY-MM-DD");
  // The bad recorded day is still stored, yet now the policy's message appears: the policy is
  // turned into a calendar before recorded days are parsed.
  add_policy_version(ws, 1, policy_document({.working_days = {}}));
  EXPECT_EQ(dues_text(jan, {}), "a calendar needs at least one working day");
}

struct OffsetCase {
  const char* name;
  std::int64_t offset;
  std::string expected;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.offset; }

class DueOffsetTest : public DueDatesTest, public ::testing::WithParamInterface<OffsetCase> {};

// The last day, 2026-01-30, is a Friday, so offset 0 needs no move and gives the last day itself.
TEST_P(DueOffsetTest, IsAWholeNumberOfDaysFromZeroTo4294967295) {
  const CertPeriod jan = period_of({.id = "jan",
                                    .first_day = "2026-01-01",
                                    .last_day = "2026-01-30",
                                    .due_offset_days = GetParam().offset});
  EXPECT_EQ(dues_text(jan, {account("a", Frequency::Monthly)}), GetParam().expected);
  // dues_text yields just the message, so the call is repeated to look at the kind of error.
  auto dues = due_dates(ro, jan, {});
  if (!dues) {
    EXPECT_EQ(dues.error().kind(), CoreError::Kind::Invalid);
  }
}

// 4294967295 is the largest unsigned 32-bit value. Divided by 7 it leaves 3, so it leads from
// Friday to a Monday that needs no move, in a year of more than four digits.
INSTANTIATE_TEST_SUITE_P(
    Offsets, DueOffsetTest,
    ::testing::Values(
        OffsetCase{"zero_is_the_last_day", 0, "a=2026-01-30 "},
        OffsetCase{"largest", 4'294'967'295, "a=11761247-02-18 "},
        OffsetCase{"negative", -1,
                   "-1 is not a due offset: write a whole number of days from 0 to 4294967295"},
        OffsetCase{"beyond_32_bits", 4'294'967'296,
                   "4294967296 is not a due offset: write a whole number of days from 0 to "
                   "4294967295"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::certify::testing
