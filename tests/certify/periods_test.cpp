/*
 * Checks how certification periods and their events are read back from storage. Periods come as a
 * sorted list, as a list that keeps the stored close of one named period, or singly by id; each
 * carries its events, from which state() is derived. Tests store rows first and then read, and the
 * order of events matters, since the last one decides the state. The final tests leave storage
 * aside and turn event rows built in memory into typed entries, refusing unknown kinds.
 */
#include "certify/periods.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

using PeriodsTest = CloseTest;

std::vector<std::string> ids_of(const std::vector<CertPeriod>& periods) {
  std::vector<std::string> ids;
  for (const CertPeriod& p : periods) ids.push_back(p.id);
  return ids;
}

// Three sort keys apply in turn: first day descending, last day descending, id ascending. feb
// leads by first day although its last day is early; q, a and b share a first day, so q's later
// last day puts it ahead, and a precedes b although b was stored first.
TEST_F(PeriodsTest, ComeNewestFirstThenLaterLastDayThenSmallerId) {
  add_period(ws, {.id = "b", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_period(ws, {.id = "a", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_period(ws,
             {.id = "q", .kind = "quarter", .first_day = "2026-01-01", .last_day = "2026-03-31"});
  add_period(ws, {.id = "dec", .first_day = "2025-12-01", .last_day = "2025-12-31"});
  add_period(ws, {.id = "feb", .first_day = "2026-02-01", .last_day = "2026-01-15"});

  auto periods = read_cert_periods(ro);
  ASSERT_TRUE(periods) << outcome(periods);
  // A last day before the first is read without complaint.
  EXPECT_EQ(ids_of(*periods), (std::vector<std::string>{"feb", "q", "a", "b", "dec"}));
  EXPECT_EQ((*periods)[1].period_kind, PeriodKind::Quarter);
  // first is the parsed day, while last_day keeps the stored text.
  EXPECT_EQ((*periods)[1].first, *parse_day("2026-01-01"));
  EXPECT_EQ((*periods)[1].last_day, "2026-03-31");
  EXPECT_EQ((*periods)[1].label, "Period q");
}

TEST_F(PeriodsTest, NoPeriodGivesAnEmptyList) {
  auto periods = read_cert_periods(ro);
  ASSERT_TRUE(periods) << outcome(periods);
  EXPECT_TRUE(periods->empty());
}

struct StateCase {
  const char* name;
  std::vector<std::string> kinds;
  PeriodState state;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class PeriodStateTest : public CloseTest, public ::testing::WithParamInterface<StateCase> {};

// The event count is checked along with the state, to show that earlier events are kept and not
// folded into it.
TEST_P(PeriodStateTest, FollowsTheLastEventExactly) {
  add_period(ws, {.id = "p", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  for (const std::string& kind : GetParam().kinds) add_period_event(ws, "p", kind);
  auto period = read_cert_period(ro, "p");
  ASSERT_TRUE(period && *period) << outcome(period);
  EXPECT_EQ((*period)->state(), GetParam().state);
  EXPECT_EQ((*period)->events.size(), GetParam().kinds.size());
}

// Closed needs a last event whose kind is exactly closed. In these cases anything else leaves the
// period open: no event, opened, reopened, or Closed with a capital.
INSTANTIATE_TEST_SUITE_P(
    Events, PeriodStateTest,
    ::testing::Values(StateCase{"none", {}, PeriodState::Open},
                      StateCase{"opened", {"opened"}, PeriodState::Open},
                      StateCase{"closed", {"opened", "closed"}, PeriodState::Closed},
                      StateCase{"closed_then_reopened", {"closed", "reopened"}, PeriodState::Open},
                      StateCase{
                          "closed_again", {"closed", "reopened", "closed"}, PeriodState::Closed},
                      StateCase{"capital_closed", {"Closed"}, PeriodState::Open}),
    CaseName{});

struct FaultCase {
  const char* name;
  PeriodSpec period;
  std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PeriodFaultTest : public CloseTest, public ::testing::WithParamInterface<FaultCase> {};

// The sound period stored first is lost as well: one unreadable row turns the whole list into an
// error instead of a shorter list.
TEST_P(PeriodFaultTest, FailsTheWholeListAsAnInvalidStoredValue) {
  add_period(ws, {.id = "fine", .first_day = "2026-03-01", .last_day = "2026-03-31"});
  add_period(ws, GetParam().period);
  auto periods = read_cert_periods(ro);
  EXPECT_EQ(outcome(periods), GetParam().message);
  ASSERT_FALSE(periods);
  EXPECT_EQ(periods.error().kind(), CoreError::Kind::Invalid);
}

// Kind, first day and last day are checked in that order and the first failure is reported. In
// first_day_no_date both days are wrong, yet the message names 2026-02-30; in kind_before_days x
// and y are not reached.
INSTANTIATE_TEST_SUITE_P(
    Rows, PeriodFaultTest,
    ::testing::Values(
        FaultCase{"kind_in_capitals",
                  {.id = "p", .kind = "Month", .first_day = "2026-01-01", .last_day = "2026-01-31"},
                  "Month is not a period kind: month, quarter or year"},
        FaultCase{"kind_week",
                  {.id = "p", .kind = "week", .first_day = "2026-01-01", .last_day = "2026-01-31"},
                  "week is not a period kind: month, quarter or year"},
        FaultCase{"first_day_no_date",
                  {.id = "p", .first_day = "2026-02-30", .last_day = "2026-1-31"},
                  "2026-02-30 is not a date: write YYYY-MM-DD"},
        FaultCase{"last_day_no_date",
                  {.id = "p", .first_day = "2026-02-01", .last_day = "2026-1-31"},
                  "2026-1-31 is not a date: write YYYY-MM-DD"},
        FaultCase{"kind_before_days",
                  {.id = "p", .kind = "", .first_day = "x", .last_day = "y"},
                  " is not a period kind: month, quarter or year"}),
    CaseName{});

TEST_F(PeriodsTest, TheListChecksTheStoredClosesTheReadByIdKeepsThem) {
  add_period(ws, {.id = "p", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_period_event(ws, "p", "closed", R"({"period":"p"})");
  auto periods = read_cert_periods(ro);
  ASSERT_TRUE(periods) << outcome(periods);
  ASSERT_EQ(periods->front().events.size(), 1u);
  // The list drops the stored text of a close but keeps the event, so state() still gives Closed.
  EXPECT_FALSE(periods->front().events[0].coverage);
  EXPECT_EQ(periods->front().state(), PeriodState::Closed);
  auto one = read_cert_period(ro, "p");
  ASSERT_TRUE(one && *one) << outcome(one);
  EXPECT_EQ((*one)->events[0].coverage, R"({"period":"p"})");

  // Dropping the text does not skip its check: the byte 0xff cannot occur in UTF-8, so this row
  // fails the list although its coverage would not be returned and its kind is not closed.
  add_period_event(ws, "p", "noted", std::string("\xff"));
  EXPECT_EQ(outcome(read_cert_periods(ro)),
            "invalid utf-8 sequence of 1 bytes from index 0 at index 4");
}

TEST_F(PeriodsTest, TheListKeepsTheNamedPeriodsCloseAndChecksTheOthers) {
  add_period(ws, {.id = "p1", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_period(ws, {.id = "p2", .first_day = "2026-02-01", .last_day = "2026-02-28"});
  add_period_event(ws, "p1", "closed", R"({"period":"p1"})");
  add_period_event(ws, "p2", "closed", R"({"period":"p2"})");
  auto periods = read_cert_periods_keeping(ro, "p1");
  ASSERT_TRUE(periods) << outcome(periods);
  ASSERT_EQ(periods->size(), 2u);
  EXPECT_EQ((*periods)[0].id, "p2");  // newest first
  EXPECT_FALSE((*periods)[0].events[0].coverage);
  EXPECT_EQ((*periods)[1].events[0].coverage, R"({"period":"p1"})");
  EXPECT_EQ((*periods)[0].state(), PeriodState::Closed);
  // The id must match exactly: a capital or a trailing blank selects no period. That is no error,
  // but it leaves coverage unset for p1 too, which stands at index 1 as the older of the two.
  for (const char* id : {"P1", "p1 ", ""}) {
    auto none = read_cert_periods_keeping(ro, id);
    ASSERT_TRUE(none) << outcome(none);
    EXPECT_FALSE((*none)[1].events[0].coverage) << id;
  }

  // A close that is not UTF-8 fails the list though it is not the one kept.
  add_period_event(ws, "p2", "noted", std::string("\xff"));
  EXPECT_EQ(outcome(read_cert_periods_keeping(ro, "p1")),
            "invalid utf-8 sequence of 1 bytes from index 0 at index 4");
}

TEST_F(PeriodsTest, OneByIdIsFoundExactlyOrNotAtAll) {
  add_period(ws, {.id = "p1", .first_day = "2026-01-01", .last_day = "2026-01-31"});
  auto found = read_cert_period(ro, "p1");
  ASSERT_TRUE(found && *found) << outcome(found);
  EXPECT_EQ((*found)->id, "p1");
  for (const char* id : {"P1", "p1 ", ""}) {
    // Not found is a success holding an empty optional, so callers must test both layers: the
    // outer for a read error, the inner for a missing id.
    auto missing = read_cert_period(ro, id);
    ASSERT_TRUE(missing) << outcome(missing);
    EXPECT_FALSE(*missing) << id;
  }
}

// When entry is empty the kind is to be refused and separated is not looked at. Otherwise
// separated has three values: unset when the row stores no separation, else true or false.
struct EntryCase {
  const char* name;
  std::string kind;
  std::optional<std::string> separation;
  std::optional<CertEventKind> entry;  // none: refused
  std::optional<bool> separated;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EventEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EventEntryTest, TakesTheKindTheActorAndTheSeparation) {
  CertEventRow row;
  row.kind = GetParam().kind;
  row.actor = "bo";
  row.separation = GetParam().separation;
  auto entry = parse_cert_event_kind(row);
  if (!GetParam().entry) {
    EXPECT_EQ(outcome(entry), GetParam().kind + " is not a certification event");
    return;
  }
  ASSERT_TRUE(entry) << outcome(entry);
  EXPECT_EQ(entry->kind, *GetParam().entry);
  EXPECT_EQ(entry->actor, "bo");
  // Compares optionals, so an unset separation does not pass for false.
  EXPECT_EQ(entry->separation, GetParam().separated);
}

// The exact text on gives true; off and ON both give false. Kinds are matched by case too, so
// Submitted is refused while submitted is accepted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EventEntryTest,
    ::testing::Values(
        EntryCase{"submitted", "submitted", std::nullopt, CertEventKind::Submitted, std::nullopt},
        EntryCase{"certified_on", "certified", "on", CertEventKind::Certified, true},
        EntryCase{"certified_off", "certified", "off", CertEventKind::Certified, false},
        EntryCase{"on_in_capitals", "certified", "ON", CertEventKind::Certified, false},
        EntryCase{"empty_separation", "certified", "", CertEventKind::Certified, false},
        EntryCase{"auto_certified", "auto_certified", std::nullopt, CertEventKind::AutoCertified,
                  std::nullopt},
        EntryCase{"auto_declined", "auto_declined", std::nullopt, CertEventKind::AutoDeclined,
                  std::nullopt},
        EntryCase{"returned", "returned", std::nullopt, CertEventKind::Returned, std::nullopt},
        EntryCase{"reopened", "reopened", std::nullopt, CertEventKind::Reopened, std::nullopt},
        EntryCase{"approved", "approved", std::nullopt, std::nullopt, std::nullopt},
        EntryCase{"capital_submitted", "Submitted", std::nullopt, std::nullopt, std::nullopt}),
    CaseName{});

// Rows are taken in order and the first bad one ends the work: approved is reported, nonsense is
// not reached, and the valid row before them is not handed back.
TEST(EventEntries, TheFirstUnknownKindEndsTheCollection) {
  std::vector<CertEventRow> rows(3);
  rows[0].kind = "submitted";
  rows[1].kind = "approved";
  rows[2].kind = "nonsense";
  auto entries = collect_event_entries(rows);
  EXPECT_EQ(outcome(entries), "approved is not a certification event");
  // Cuts the list back to the submitted row, which shows that the failure came from the rows after
  // it.
  rows.resize(1);
  auto one = collect_event_entries(rows);
  ASSERT_TRUE(one) << outcome(one);
  EXPECT_EQ(one->size(), 1u);
}

}  // namespace
}  // namespace pelcro::certify::testing
