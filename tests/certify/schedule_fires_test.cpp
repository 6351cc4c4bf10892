/*
 * Checks which moments of a schedule are listed as not delivered in a period, and how each is
 * worded. The first tests take the pieces alone: the written forms of frequency and time, the text
 * of a schedule's step, its zone, and a moment written in that zone. The fixture then puts them
 * together: it stores a period, schedules, fires and runs through ws, calls schedule_entries
 * through ro and flattens each entry to "input | expected | when". A moment's zone decides both
 * the period it falls in and how it is written, so many cases sit on the edge of a day.
 */
#include "certify/schedule_fires.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certify/zones.hpp"
#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

// One shape serves both tables of forms: `text` is what gets validated, `name` only labels the
// case.
struct SpecCase {
  const char* name;
  std::string text;
  bool valid;
};

// GoogleTest finds this overload by the type's namespace and uses it to print a failing parameter,
// so the report shows the text that was tried.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << c.text; }

class CadenceTest : public ::testing::TestWithParam<SpecCase> {};

TEST_P(CadenceTest, IsOneOfTheWrittenFormsExactly) {
  EXPECT_EQ(valid_cadence(GetParam().text), GetParam().valid);
}

// The words are matched exactly, case included, but the day of the month is read as a number: `05`
// and `+5` both pass as 5. The range is 1 to 28, and 28 is the last day that every month has. A
// colon with nothing after it fails, even behind `daily`.
INSTANTIATE_TEST_SUITE_P(Frequencies, CadenceTest,
                         ::testing::Values(SpecCase{"daily", "daily", true},
                                           SpecCase{"business_days", "business-days", true},
                                           SpecCase{"weekly_mon", "weekly:mon", true},
                                           SpecCase{"weekly_sun", "weekly:sun", true},
                                           SpecCase{"weekly_monday", "weekly:monday", false},
                                           SpecCase{"weekly_in_capitals", "weekly:Mon", false},
                                           SpecCase{"monthly_last", "monthly:last", true},
                                           SpecCase{"monthly_1", "monthly:1", true},
                                           SpecCase{"monthly_28", "monthly:28", true},
                                           SpecCase{"monthly_leading_zero", "monthly:05", true},
                                           SpecCase{"monthly_plus_sign", "monthly:+5", true},
                                           SpecCase{"monthly_29", "monthly:29", false},
                                           SpecCase{"monthly_0", "monthly:0", false},
                                           SpecCase{"monthly_negative", "monthly:-1", false},
                                           SpecCase{"monthly_beyond_8_bits", "monthly:300", false},
                                           SpecCase{"monthly_nothing", "monthly:", false},
                                           SpecCase{"daily_with_colon", "daily:", false},
                                           SpecCase{"capital_daily", "Daily", false},
                                           SpecCase{"empty", "", false}),
                         CaseName{});

class TimeOfDayTest : public ::testing::TestWithParam<SpecCase> {};

TEST_P(TimeOfDayTest, IsHoursColonMinutesInRange) {
  EXPECT_EQ(valid_time_of_day(GetParam().text), GetParam().valid);
}

// The text has to be five characters with a colon in the middle, so `9:00` fails by length alone.
// Each half is read as a number that may carry a sign: `+9` is 9 and `-0` is 0, both in range,
// while `-5` minutes is below it. A space is not skipped.
INSTANTIATE_TEST_SUITE_P(
    Times, TimeOfDayTest,
    ::testing::Values(SpecCase{"morning", "06:00", true}, SpecCase{"last_minute", "23:59", true},
                      SpecCase{"midnight", "00:00", true}, SpecCase{"hour_24", "24:00", false},
                      SpecCase{"minute_60", "09:60", false},
                      SpecCase{"four_characters", "9:00", false},
                      SpecCase{"sign_and_digit", "+9:05", true},
                      SpecCase{"minus_zero", "-0:00", true},
                      SpecCase{"negative_minute", "09:-5", false}, SpecCase{"dash", "09-00", false},
                      SpecCase{"letter", "09:0a", false}, SpecCase{"space", " 9:00", false},
                      SpecCase{"seconds", "09:00:00", false}),
    CaseName{});

// Gives a row whose frequency, time and zone are all valid, so a test can spoil one field and know
// that this field made the difference.
ScheduleRow schedule(std::string kind, std::string target, std::int64_t stage_first = 0) {
  ScheduleRow row;
  row.name = "s";
  row.kind = std::move(kind);
  row.target = std::move(target);
  row.stage_first = stage_first;
  row.frequency = "daily";
  row.at = "06:00";
  row.zone = "Europe/London";
  return row;
}

TEST(ScheduleStep, NamesWhatTheScheduleDoesNext) {
  EXPECT_EQ(schedule_step_text(schedule("collect", "bank-files")), "collect bank-files");
  // A stage target is a JSON list of names, joined here with a comma and a space.
  EXPECT_EQ(schedule_step_text(schedule("stage", R"(["bank","ledger"])")), "stage bank, ledger");
  // A target that is not a list made up only of strings leaves the names empty, and the text ends
  // in the space after `stage`. One number in the list drops the good names too.
  EXPECT_EQ(schedule_step_text(schedule("stage", "bank")), "stage ");
  EXPECT_EQ(schedule_step_text(schedule("stage", R"(["bank",1])")), "stage ");
  EXPECT_EQ(schedule_step_text(schedule("stage", R"({"a":"b"})")), "stage ");
  EXPECT_EQ(schedule_step_text(schedule("run", "monthly-ledger", 1)),
            "run monthly-ledger, staging its inputs first");
  EXPECT_EQ(schedule_step_text(schedule("run", "monthly-ledger", 0)), "run monthly-ledger");
  // Only the value 1 asks for staging first; 2 reads like 0.
  EXPECT_EQ(schedule_step_text(schedule("run", "monthly-ledger", 2)), "run monthly-ledger");
  // Kinds are compared with their case, and one that is neither `collect` nor `stage` is worded as
  // a run.
  EXPECT_EQ(schedule_step_text(schedule("Collect", "x", 1)), "run x, staging its inputs first");
}

// The zone is given only when frequency, time and zone name are all valid. One bad field is enough
// to lose it, even if the zone itself exists.
TEST(ScheduleZone, OnlyAValidSpecNamesItsZone) {
  ScheduleRow row = schedule("run", "r");
  ASSERT_TRUE(schedule_zone(row));
  EXPECT_EQ(due_moment_text(at_day("2024-06-30", 0), schedule_zone(row)).substr(0, 10),
            "2024-06-30");
  // The name has to match exactly: wrong case, a leading space or a missing letter gives no zone,
  // and a blank one is not taken as UTC.
  for (const char* zone :
       {"", "  ", "europe/london", "Europe/Londn", " Europe/London", "../../etc/passwd"}) {
    row.zone = zone;
    EXPECT_FALSE(schedule_zone(row)) << zone;
  }
  row = schedule("run", "r");
  row.at = "9:00";
  EXPECT_FALSE(schedule_zone(row));
  row = schedule("run", "r");
  row.frequency = "weekly:monday";
  EXPECT_FALSE(schedule_zone(row));
  row = schedule("run", "r");
  row.zone = "US/Eastern";  // a link is a zone too
  EXPECT_TRUE(schedule_zone(row));
}

TEST(DueMoment, IsWrittenInTheZoneWithItsOffsetOrInUtc) {
  // This is 23:30 UTC on the last day of June, so the zones east of UTC below already write July 1
  // while New York still writes June 30.
  const Instant moment{at_day("2024-06-30", 23).utc_micros + 30 * 60'000'000};
  EXPECT_EQ(due_moment_text(moment, find_zone("Europe/London")), "2024-07-01 00:30 +01:00");
  EXPECT_EQ(due_moment_text(moment, find_zone("Asia/Kolkata")), "2024-07-01 05:00 +05:30");
  EXPECT_EQ(due_moment_text(moment, find_zone("America/New_York")), "2024-06-30 19:30 -04:00");
  EXPECT_EQ(due_moment_text(moment, find_zone("UTC")), "2024-06-30 23:30 +00:00");
  // Without a zone the text takes another shape, with `T` and `Z`, so it can be told apart from a
  // moment in the zone named UTC.
  EXPECT_EQ(due_moment_text(moment, std::nullopt), "2024-06-30T23:30:00Z");
  // One microsecond before 1970 has to round down to its minute; rounding towards zero would give
  // 01:00. London stood one hour ahead of UTC that winter, hence 00:59 on January 1.
  EXPECT_EQ(due_moment_text(Instant{-1}, find_zone("Europe/London")).substr(0, 16),
            "1970-01-01 00:59");
}

class ScheduleEntriesTest : public CloseTest {
 protected:
  CertPeriod period(std::string first, std::string last) {
    // The first seven characters of the day, such as `2024-06`, become the id, so a test can hold
    // one period for each month.
    const std::string id = first.substr(0, 7);
    add_period(ws, {.id = id, .first_day = first, .last_day = last});
    // Two layers are opened unchecked, the result and the value inside it, so the period has to
    // have been stored just before.
    return **read_cert_period(ro, id);
  }

  std::vector<std::string> entries(const CertPeriod& p) {
    auto got = schedule_entries(ro, p);
    // A failed call comes back as a single element holding the error's text, so tests of failures
    // compare lists like the others do.
    if (!got) return {outcome(got)};
    std::vector<std::string> out;
    for (const Expected& e : *got) {
      EXPECT_EQ(e.source, "schedule");
      out.push_back(e.input + " | " + e.expected + " | " + e.when);
    }
    return out;
  }

  void add_run_in(std::string id, std::string state) {
    ws.add_run({.id = std::move(id), .state = std::move(state)});
  }
};

// Microseconds, the unit of utc_micros and due_at, so these can be added to both directly.
constexpr std::int64_t kMinute = 60'000'000;
constexpr std::int64_t kHour = 60 * kMinute;

// One moment, 23:30 UTC on June 30, is given to five schedules. In London it is 00:30 on July 1
// and belongs to July. The other four have an unknown zone, a bad frequency or a bad time, so no
// zone is found and the UTC date places them in June.
TEST_F(ScheduleEntriesTest, TheLocalDateInTheSchedulesZoneDecidesThePeriod) {
  const CertPeriod june = period("2024-06-01", "2024-06-30");
  const CertPeriod july = period("2024-07-01", "2024-07-31");
  const std::int64_t moment = at_day("2024-06-30", 23).utc_micros + 30 * kMinute;
  add_schedule(ws, {.name = "london", .kind = "collect", .target = "bank-files"});
  add_fire(ws, {.schedule = "london", .due_at = moment, .detail = "no file"});
  for (const char* unknown : {"", "Nowhere/Else"}) {
    add_schedule(
        ws,
        {.name = std::string("utc") + unknown, .kind = "collect", .target = "b", .zone = unknown});
    add_fire(ws, {.schedule = std::string("utc") + unknown, .due_at = moment, .detail = "x"});
  }
  add_schedule(ws, {.name = "weekly", .frequency = "weekly:monday"});
  add_fire(ws, {.schedule = "weekly", .due_at = moment, .detail = "x"});
  add_schedule(ws, {.name = "nine", .at = "9:00"});
  add_fire(ws, {.schedule = "nine", .due_at = moment, .detail = "x"});

  EXPECT_EQ(entries(july),
            (std::vector<std::string>{
                "london | collect bank-files: missed (no file) | 2024-07-01 00:30 +01:00"}));
  EXPECT_EQ(entries(june), (std::vector<std::string>{
                               "nine | run r1: missed (x) | 2024-06-30T23:30:00Z",
                               "utc | collect b: missed (x) | 2024-06-30T23:30:00Z",
                               "utcNowhere/Else | collect b: missed (x) | 2024-06-30T23:30:00Z",
                               "weekly | run r1: missed (x) | 2024-06-30T23:30:00Z"}));
}

// At +14:00 June starts at 10:00 UTC on May 31, and at -11:00 it ends at 11:00 UTC on July 1. Each
// zone gets one fire a minute inside its edge or right on it and one just outside, so fires must
// be looked up over more than the month's own UTC days, then filtered by local date.
TEST_F(ScheduleEntriesTest, TheWindowReachesEveryZonesLocalDate) {
  const CertPeriod june = period("2024-06-01", "2024-06-30");
  const std::int64_t day_before = at_day("2024-05-31", 0).utc_micros;
  const std::int64_t day_after = at_day("2024-07-01", 0).utc_micros;
  add_schedule(ws, {.name = "east", .zone = "Pacific/Kiritimati"});  // +14:00
  add_fire(ws, {.schedule = "east", .due_at = day_before + 10 * kHour - kMinute, .detail = "a"});
  add_fire(ws, {.schedule = "east", .due_at = day_before + 10 * kHour, .detail = "b"});
  add_schedule(ws, {.name = "west", .zone = "Pacific/Pago_Pago"});  // -11:00
  add_fire(ws,
           {.schedule = "west", .due_at = day_after + 10 * kHour + 59 * kMinute, .detail = "c"});
  add_fire(ws, {.schedule = "west", .due_at = day_after + 11 * kHour, .detail = "d"});
  EXPECT_EQ(entries(june),
            (std::vector<std::string>{"east | run r1: missed (b) | 2024-06-01 00:00 +14:00",
                                      "west | run r1: missed (c) | 2024-06-30 23:59 -11:00"}));
}

TEST_F(ScheduleEntriesTest, AMomentsFiresDecideItsStatus) {
  const CertPeriod june = period("2024-06-01", "2024-06-30");
  add_run_in("done1", "done");
  add_run_in("failed1", "failed");
  add_run_in("running1", "running");
  add_run_in("cancelled1", "cancelled");
  add_schedule(ws, {.name = "s", .stage_first = 1});
  struct Fire {
    int day;
    const char* outcome;
    std::optional<std::string> run;
  };
  // Fires of one schedule with the same due time are judged together, in the order of this list.
  // Day 2 shows that order counts: the failed run came first, so the miss after it is what gets
  // reported. Days 1, 4, 5 and 9 end delivered and day 7 has nothing to report, which leaves days
  // 2, 3, 6 and 8.
  const Fire fires[] = {
      {1, "missed", {}},           {1, "caught_up", "done1"},  // delivered after all
      {2, "caught_up", "failed1"}, {2, "missed", {}},          // the later fire's status
      {3, "missed", {}},           {3, "fired", "running1"},   // still running: the miss stays
      {4, "missed", {}},           {4, "fired", {}},           // fired without a run: delivered
      {5, "skipped", {}},          {5, "held", {}},            // another outcome: delivered
      {6, "fired", "cancelled1"},                              // a cancelled run
      {7, "fired", "no-such-run"},                             // no such run: nothing changes
      {8, "missed", {}},           {8, "fired", "no-such-run"},
      {9, "fired", "done1"},
  };
  for (const Fire& f : fires) {
    add_fire(ws, {.schedule = "s",
                  .due_at = at_day("2024-06-0" + std::to_string(f.day), 6).utc_micros,
                  .outcome = f.outcome,
                  .run_id = f.run,
                  .detail = "on day " + std::to_string(f.day)});
  }
  EXPECT_EQ(
      entries(june),
      (std::vector<std::string>{
          "s | run r1, staging its inputs first: missed (on day 2) | 2024-06-02 07:00 +01:00",
          "s | run r1, staging its inputs first: missed (on day 3) | 2024-06-03 07:00 +01:00",
          "s | run r1, staging its inputs first: cancelled1 cancelled | 2024-06-06 07:00 +01:00",
          "s | run r1, staging its inputs first: missed (on day 8) | 2024-06-08 07:00 +01:00"}));
}

// Rows go in against the expected order: schedule b before a, and June 20 before June 10. Schedule
// b is disabled and still listed, since its moments fell in the period. A fire with a run is
// worded by the run's id and state, one without by its outcome and detail.
TEST_F(ScheduleEntriesTest, SchedulesByNameMomentsInOrderDisabledOnesToo) {
  const CertPeriod june = period("2024-06-01", "2024-06-30");
  add_run_in("r-7", "failed");
  add_schedule(ws, {.name = "b", .kind = "stage", .target = R"(["bank","ledger"])", .enabled = 0});
  add_schedule(ws, {.name = "a", .kind = "collect", .target = "bank-files", .zone = "UTC"});
  add_fire(ws, {.schedule = "b", .due_at = at_day("2024-06-20", 6).utc_micros, .detail = "later"});
  add_fire(ws, {.schedule = "b",
                .due_at = at_day("2024-06-10", 6).utc_micros,
                .outcome = "skipped",
                .detail = "paused"});
  add_fire(ws, {.schedule = "a",
                .due_at = at_day("2024-06-15", 6).utc_micros,
                .outcome = "fired",
                .run_id = "r-7"});
  EXPECT_EQ(entries(june),
            (std::vector<std::string>{
                "a | collect bank-files: r-7 failed | 2024-06-15 06:00 +00:00",
                "b | stage bank, ledger: skipped (paused) | 2024-06-10 07:00 +01:00",
                "b | stage bank, ledger: missed (later) | 2024-06-20 07:00 +01:00"}));
}

TEST_F(ScheduleEntriesTest, ASchedulesBadRowFailsTheCall) {
  const CertPeriod june = period("2024-06-01", "2024-06-30");
  add_schedule(ws, {.name = "s"});
  // The row goes straight into the table because its outcome has to be null. Its due time lies
  // inside June, so the query reaches it.
  ws.insert("schedule_fire", {{"schedule", "s"},
                              {"due_at", at_day("2024-06-02").utc_micros},
                              {"outcome", nullptr},
                              {"run_id", nullptr},
                              {"detail", "d"},
                              {"at", 1}});
  // One unreadable row fails the whole call and is not skipped. The index counts from zero, so 2
  // is the third column read.
  EXPECT_EQ(entries(june),
            (std::vector<std::string>{"Invalid column type Null at index: 2, name: outcome"}));
}

}  // namespace
}  // namespace pelcro::certify::testing
