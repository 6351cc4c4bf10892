/*
 * Checks how the close of a period is worked out, from the single rules up to the JSON that is
 * served. Tables drive place_account, which gives an account its category, and fold_events, which
 * turns a list of events into a state; small tests cover the counts and the choice of the current
 * period. The fixture tests store accounts, events, runs and fires through the workspace builder,
 * then serve the period through the read-only store. Today comes from a clock and a local zone
 * that the test sets, so both must be in place before the call.
 */
#include "certify/close.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "close_fixture.hpp"
#include "support/statement_log.hpp"

namespace pelcro::certify::testing {
namespace {

using nlohmann::json;
using Kind = CertState::Kind;

CertState state_of(Kind kind) {
  CertState state;
  state.kind = kind;
  return state;
}

// One set of inputs to place_account and the placement it must give. The dates must be texts that
// parse_day accepts, because the test dereferences its result unchecked.
struct PlaceCase {
  const char* name;
  std::optional<std::string> due;
  Kind state;
  bool excluded;
  bool exempted;
  std::uint32_t runs;
  std::string today;
  Category category;
  // Empty unless today is past the due day and the account ends up overdue or never reconciled.
  std::optional<std::int64_t> days_overdue;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceAccountTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceAccountTest, TheFirstRuleThatAppliesDecides) {
  const PlaceCase& c = GetParam();
  std::optional<Day> due;
  if (c.due) due = *parse_day(*c.due);
  const Placement placed =
      place_account(due, state_of(c.state), c.excluded, c.exempted, c.runs, *parse_day(c.today));
  EXPECT_EQ(category_name(placed.category), category_name(c.category));
  EXPECT_EQ(placed.days_overdue, c.days_overdue);
}

constexpr const char* kDue = "2026-02-05";

// Together the rows fix the order of the rules: excluded, no due day, exempted, certified, no
// runs, past due, submitted, open. An account both certified and exempted is thus not required,
// and one without a due day is not due even if exempted. Having no runs comes before past due and
// submitted, and it applies ahead of the due day too, then with days_overdue empty. Days are
// counted from kDue: 2026-02-06 gives 1 and 2026-02-15 gives 10, while the due day itself is not
// late.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlaceAccountTest,
    ::testing::Values(PlaceCase{"no_due_day", std::nullopt, Kind::Certified, false, true, 3,
                                "2026-03-01", Category::NotDue, std::nullopt},
                      PlaceCase{"no_due_day_excluded", std::nullopt, Kind::None, true, false, 0,
                                "2026-03-01", Category::Excluded, std::nullopt},
                      PlaceCase{"certified", kDue, Kind::Certified, false, false, 0, "2026-03-01",
                                Category::Certified, std::nullopt},
                      PlaceCase{"certified_and_excluded", kDue, Kind::Certified, true, true, 1,
                                "2026-03-01", Category::Excluded, std::nullopt},
                      PlaceCase{"certified_and_exempted", kDue, Kind::Certified, false, true, 1,
                                "2026-03-01", Category::NotRequired, std::nullopt},
                      PlaceCase{"exempted_past_due", kDue, Kind::None, false, true, 0, "2026-03-01",
                                Category::NotRequired, std::nullopt},
                      PlaceCase{"excluded_past_due", kDue, Kind::Submitted, true, false, 0,
                                "2026-03-01", Category::Excluded, std::nullopt},
                      PlaceCase{"due_today_with_runs", kDue, Kind::None, false, false, 1, kDue,
                                Category::Open, std::nullopt},
                      PlaceCase{"due_tomorrow_with_runs", kDue, Kind::None, false, false, 1,
                                "2026-02-06", Category::Overdue, 1},
                      PlaceCase{"due_tomorrow_without_runs", kDue, Kind::None, false, false, 0,
                                "2026-02-06", Category::NeverReconciled, 1},
                      PlaceCase{"submitted_past_due_with_runs", kDue, Kind::Submitted, false, false,
                                2, "2026-02-15", Category::Overdue, 10},
                      PlaceCase{"submitted_without_runs", kDue, Kind::Submitted, false, false, 0,
                                "2026-01-20", Category::NeverReconciled, std::nullopt},
                      PlaceCase{"submitted_with_runs", kDue, Kind::Submitted, false, false, 1, kDue,
                                Category::Submitted, std::nullopt},
                      PlaceCase{"returned_with_runs", kDue, Kind::Returned, false, false, 1,
                                "2026-01-20", Category::Open, std::nullopt},
                      PlaceCase{"reopened_with_runs", kDue, Kind::Reopened, false, false, 1,
                                "2026-01-20", Category::Open, std::nullopt},
                      PlaceCase{"today_long_before", kDue, Kind::None, false, false, 0,
                                "2025-02-05", Category::NeverReconciled, std::nullopt}),
    CaseName{});

// Events are listed oldest first, each as its kind and actor, followed by the state that folding
// them must leave.
struct FoldCase {
  const char* name;
  std::vector<std::pair<CertEventKind, std::string>> events;
  Kind state;
  std::optional<std::string> submitted_by;
  std::optional<std::string> certified_by;
  // Set by an automatic certification and kept if a person certifies afterwards; a new submission
  // clears it.
  bool automatic;
};

void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class FoldEventsTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldEventsTest, EachEventMovesTheState) {
  std::vector<CertEventEntry> entries;
  for (const auto& [kind, actor] : GetParam().events) entries.push_back({kind, actor, {}});
  const CertState state = fold_events(entries);
  EXPECT_EQ(state.kind, GetParam().state);
  EXPECT_EQ(state.submitted_by, GetParam().submitted_by);
  EXPECT_EQ(state.certified_by, GetParam().certified_by);
  EXPECT_EQ(state.automatic, GetParam().automatic);
}

using E = CertEventKind;

// A submission starts over: it sets the submitter and clears the certifier and the automatic mark.
// An automatic certification clears the submitter and does not record its actor as the certifier,
// so robot appears in no expected value. A certification by a person sets the certifier and leaves
// the rest alone. Reopening drops the certifier but keeps the submitter, returning keeps both, and
// a declined automatic certification changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Events, FoldEventsTest,
    ::testing::Values(FoldCase{"none", {}, Kind::None, std::nullopt, std::nullopt, false},
                      FoldCase{"submitted_then_certified",
                               {{E::Submitted, "ann"}, {E::Certified, "bo"}},
                               Kind::Certified,
                               "ann",
                               "bo",
                               false},
                      FoldCase{"auto_certified",
                               {{E::Submitted, "ann"}, {E::AutoCertified, "robot"}},
                               Kind::Certified,
                               std::nullopt,
                               std::nullopt,
                               true},
                      FoldCase{"auto_declined_changes_nothing",
                               {{E::Submitted, "ann"}, {E::AutoDeclined, "x"}},
                               Kind::Submitted,
                               "ann",
                               std::nullopt,
                               false},
                      FoldCase{"reopened_clears_the_certifier",
                               {{E::Submitted, "ann"}, {E::Certified, "bo"}, {E::Reopened, "cy"}},
                               Kind::Reopened,
                               "ann",
                               std::nullopt,
                               false},
                      FoldCase{"returned_keeps_both",
                               {{E::Submitted, "ann"}, {E::Certified, "bo"}, {E::Returned, "cy"}},
                               Kind::Returned,
                               "ann",
                               "bo",
                               false},
                      FoldCase{
                          "submitted_again_clears",
                          {{E::AutoCertified, "r"}, {E::Certified, "bo"}, {E::Submitted, "dee"}},
                          Kind::Submitted,
                          "dee",
                          std::nullopt,
                          false},
                      FoldCase{"certified_keeps_automatic",
                               {{E::AutoCertified, "r"}, {E::Certified, "bo"}},
                               Kind::Certified,
                               std::nullopt,
                               "bo",
                               true}),
    CaseName{});

TEST(Counts, InScopeAndAllCertifiedOverTheCategoriesPresent) {
  using Counts = std::map<std::string, std::uint32_t>;
  EXPECT_EQ(count_in_scope({}), 0u);
  // Excluded and not due accounts are out of scope: of the 12 here, 5 + 4 are left out and 2 + 1
  // remain.
  EXPECT_EQ(count_in_scope(Counts{{"excluded", 5}, {"not_due", 4}, {"open", 2}, {"certified", 1}}),
            3u);
  // At least one account must be certified: an empty map, not_required alone and a certified count
  // of zero give false.
  EXPECT_FALSE(all_certified_of({}));
  EXPECT_FALSE(all_certified_of(Counts{{"not_required", 2}}));
  EXPECT_FALSE(all_certified_of(Counts{{"certified", 0}}));
  EXPECT_TRUE(all_certified_of(Counts{{"certified", 1}}));
  // Accounts that are not required count as in scope but do not stand in the way of the result.
  EXPECT_TRUE(all_certified_of(
      Counts{{"certified", 1}, {"not_required", 2}, {"excluded", 3}, {"not_due", 1}}));
  EXPECT_FALSE(all_certified_of(Counts{{"certified", 1}, {"overdue", 1}}));
}

// Periods newest first, as the list reads them.
CertPeriod period(std::string id, std::string first, std::string last, bool closed = false) {
  CertPeriod p;
  p.id = std::move(id);
  p.first_day = first;
  p.last_day = last;
  p.first = *parse_day(first);
  p.last = *parse_day(last);
  // This event is the one thing that marks the period closed here, so whether it is open has to be
  // read from the events.
  if (closed) {
    PeriodEventRow event;
    event.kind = "closed";
    p.events.push_back(event);
  }
  return p;
}

// The list order carries the preference: q1 and jan share a first day, and q1 is chosen because it
// stands first. A closed period is passed over while an open one exists, even if it alone holds
// today.
TEST(CurrentPeriod, TheFirstOpenOneHoldingTodayElseTheFirstOpenElseTheNewest) {
  const std::vector<CertPeriod> periods = {
      period("q1", "2026-01-01", "2026-03-31"), period("jan", "2026-01-01", "2026-01-31"),
      period("dec", "2025-12-01", "2025-12-31", true), period("nov", "2025-11-01", "2025-11-30")};
  const auto chosen = [&](const char* today) {
    const CertPeriod* p = choose_current_period(periods, *parse_day(today));
    return p == nullptr ? std::string("none") : p->id;
  };
  EXPECT_EQ(chosen("2026-01-15"), "q1");   // both hold it: the later first day (first in order)
  EXPECT_EQ(chosen("2025-11-01"), "nov");  // on its first day
  EXPECT_EQ(chosen("2025-11-30"), "nov");  // on its last day
  EXPECT_EQ(chosen("2025-12-15"), "q1");   // only a closed one holds it: the first open
  EXPECT_EQ(chosen("2027-01-01"), "q1");
  // With both periods closed the day no longer matters: 2026-01-15 lies in a, yet b is chosen as
  // the first in the list.
  const std::vector<CertPeriod> closed = {period("b", "2026-02-01", "2026-02-28", true),
                                          period("a", "2026-01-01", "2026-01-31", true)};
  EXPECT_EQ(choose_current_period(closed, *parse_day("2026-01-15"))->id, "b");
  EXPECT_EQ(choose_current_period({}, *parse_day("2026-01-15")), nullptr);
}

// Starts each test with the open period jan and the known persons ann and bo. The base fixture
// sets today to 2026-02-10, so unless a test moves the clock, the monthly due day of jan,
// 2026-02-05, has passed.
class ServeCloseTest : public CloseTest {
 protected:
  ServeCloseTest() {
    add_period(ws, {.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31"});
    for (const char* name : {"ann", "bo"}) add_person(ws, name);
  }

  // Gives the served object on success and the error text as a JSON string on failure, so a failed
  // is_object check can print the error.
  json serve(std::string_view id = "jan") {
    auto close = serve_read_close(context(), zone, id);
    if (!close) return outcome(close);
    return *close;
  }

  // Needs a close that was served, because the lookup throws on the string that serve gives for a
  // failure. A code without a row gives JSON null.
  json row_of(const json& close, std::string_view code) {
    for (const json& row : close["accounts"]) {
      if (row["code"] == code) return row;
    }
    return nullptr;
  }

  // A run counts for a period by its reporting date, so both rows are needed. The state of the run
  // stays at the builder's default.
  void done_run(std::string id, std::string recon, std::string reported) {
    ws.add_run({.id = id, .recon = recon});
    add_reporting_date(ws, id, reported);
  }
};

// The refusal is also checked through is_refusal, not by its text alone. An empty id is handled
// like any unknown one, which leaves nothing between the word period and the colon.
TEST_F(ServeCloseTest, AnUnknownPeriodIsRefused) {
  auto coverage = serve_read_close(context(), zone, "feb");
  EXPECT_EQ(outcome(coverage), "there is no period feb: open it first");
  ASSERT_FALSE(coverage);
  EXPECT_TRUE(coverage.error().is_refusal());
  EXPECT_EQ(outcome(serve_read_close(context(), zone, "")), "there is no period : open it first");
}

// Six of the seven accounts share the recon r-late, so their rows differ by owner, events,
// exemption, exclusion or frequency and not by their runs.
TEST_F(ServeCloseTest, EachAccountsRowFromItsDueDayEventsRunsAndOwner) {
  set_today("2026-02-06");  // the day after the due day 2026-02-05
  add_account(ws, {.code = "late", .name = "Late", .recon = "r-late"});
  add_account(ws, {.code = "never", .name = "Never", .owner = "", .recon = "r-none"});
  // The leading space is kept when the owner is looked up, so it does not match the person ann;
  // the message expected below has two spaces for that reason.
  add_account(ws, {.code = "self", .name = "Self", .owner = " ann", .recon = "r-late"});
  add_account(ws, {.code = "auto",
                   .name = "Auto",
                   .owner = "cy",
                   .risk = "low",
                   .level = "transaction",
                   .recon = "r-late"});
  add_account(ws,
              {.code = "gone", .name = "Gone", .owner = "", .recon = "r-late", .excluded = "sold"});
  add_account(ws, {.code = "rest", .name = "Rest", .recon = "r-late"});
  add_account(ws, {.code = "year", .name = "Year", .frequency = "annually", .recon = "r-late"});
  // Two runs report on the edges of January and count; the next two report one day outside it, on
  // 2026-02-01 and 2025-12-31, and do not.
  done_run("run-first", "r-late", "2026-01-01");
  done_run("run-last", "r-late", "2026-01-31");
  done_run("run-after", "r-late", "2026-02-01");
  done_run("run-before", "r-late", "2025-12-31");
  ws.add_run({.id = "run-failed", .recon = "r-late", .state = "failed"});
  add_reporting_date(ws, "run-failed", "2026-01-15");
  add_cert_event(ws, {.period = "jan", .account = "self", .kind = "submitted", .actor = "ann"});
  add_cert_event(ws, {.period = "jan",
                      .account = "self",
                      .kind = "certified",
                      .actor = "ann",
                      .text = "self-approved",
                      .separation = "off"});
  // Belongs to feb, so it must leave late uncertified in jan, as must the feb exemption below.
  add_cert_event(ws, {.period = "feb", .account = "late", .kind = "certified", .actor = "bo"});
  add_cert_event(ws, {.period = "jan",
                      .account = "auto",
                      .kind = "auto_certified",
                      .actor = "robot",
                      .separation = "on"});
  add_cert_event(ws, {.period = "jan", .account = "gone", .kind = "certified", .actor = "bo"});
  add_exemption(ws, "jan", "rest", "dormant");
  // A second exemption of the same account in the same period: the later reason is the one served.
  add_exemption(ws, "jan", "rest", "closed in December");
  add_exemption(ws, "feb", "late", "other period");

  const json close = serve();
  ASSERT_TRUE(close.is_object()) << close;
  EXPECT_EQ(close["as_of"], "2026-02-06");
  EXPECT_EQ(close["period"], "jan");
  EXPECT_EQ(close["label"], "Period jan");
  EXPECT_EQ(close["kind"], "month");

  const json late = row_of(close, "late");
  EXPECT_EQ(late["category"], "overdue");
  EXPECT_EQ(late["due"], "2026-02-05");
  EXPECT_EQ(late["days_overdue"], 1);
  EXPECT_EQ(late["runs"], 2);  // the period's edges count; other days and states do not
  EXPECT_TRUE(late["certified_by"].is_null());
  EXPECT_TRUE(late["barred"].is_null());
  EXPECT_EQ(late["recon"], "r-late");
  EXPECT_EQ(late["risk"], "high");

  const json never = row_of(close, "never");
  // It is one day past due as well, but having no runs is decided first.
  EXPECT_EQ(never["category"], "never_reconciled");
  EXPECT_EQ(never["runs"], 0);
  EXPECT_EQ(never["barred"], "it has no owner");

  const json self = row_of(close, "self");
  EXPECT_EQ(self["category"], "certified");
  EXPECT_EQ(self["submitted_by"], "ann");
  EXPECT_EQ(self["certified_by"], "ann");
  // The event stores off, but the row says self: ann both submitted and certified, and the text of
  // the event is self-approved.
  EXPECT_EQ(self["separation"], "self");
  EXPECT_FALSE(self["automatic"]);
  EXPECT_TRUE(self["days_overdue"].is_null());
  EXPECT_EQ(self["barred"], "its owner  ann is not a known person");

  const json automatic = row_of(close, "auto");
  EXPECT_EQ(automatic["category"], "certified");
  EXPECT_TRUE(automatic["automatic"]);
  // The event stores on, yet an automatic certification is served without a separation or a
  // submitter.
  EXPECT_TRUE(automatic["separation"].is_null());
  EXPECT_TRUE(automatic["submitted_by"].is_null());
  EXPECT_EQ(automatic["level"], "transaction");
  EXPECT_EQ(automatic["barred"], "its owner cy is not a known person");

  const json gone = row_of(close, "gone");
  EXPECT_EQ(gone["category"], "excluded");
  EXPECT_EQ(gone["reason"], "sold");
  EXPECT_TRUE(gone["due"].is_null());
  EXPECT_TRUE(gone["barred"].is_null());  // an excluded account is not barred, owner or none
  // Exclusion decides the category, but the events are still folded, so the certifier shows.
  EXPECT_EQ(gone["certified_by"], "bo");

  const json rest = row_of(close, "rest");
  EXPECT_EQ(rest["category"], "not_required");
  EXPECT_EQ(rest["reason"], "closed in December");
  EXPECT_EQ(rest["due"], "2026-02-05");

  const json year = row_of(close, "year");
  EXPECT_EQ(year["category"], "not_due");
  EXPECT_EQ(year["frequency"], "annually");
  EXPECT_TRUE(year["due"].is_null());
  EXPECT_TRUE(year["reason"].is_null());

  // The eight categories are present even at zero. Seven accounts less one excluded and one not
  // due give the 5 in scope, and the overdue and never reconciled ones keep all_certified false.
  // nlohmann reads this list of name and value pairs as an object.
  EXPECT_EQ(close["counts"], json({{"certified", 2},
                                   {"excluded", 1},
                                   {"never_reconciled", 1},
                                   {"not_due", 1},
                                   {"not_required", 1},
                                   {"open", 0},
                                   {"overdue", 1},
                                   {"submitted", 0}}));
  EXPECT_EQ(close["in_scope"], 5);
  EXPECT_FALSE(close["all_certified"]);
  EXPECT_EQ(close["expected"], json::array());
  std::vector<std::string> codes;
  for (const json& row : close["accounts"]) codes.push_back(row["code"]);
  // The rows come in byte order of the account keys, not in the order the accounts were added.
  EXPECT_EQ(codes,
            (std::vector<std::string>{"auto", "gone", "late", "never", "rest", "self", "year"}));
}

// Five accounts share two recons, r0 and r1, yet the runs are read five times: the lookup is made
// per account and not shared. The accounts and the policy are read once in the call.
TEST_F(ServeCloseTest, EachAccountCostsTwoStatementsTheRunsAndTheEvents) {
  for (int i = 0; i < 5; ++i) {
    add_account(
        ws, {.code = "a" + std::to_string(i), .name = "A", .recon = "r" + std::to_string(i % 2)});
  }
  StatementLog log(ro);
  ASSERT_TRUE(serve().is_object());
  // Heads are asked for at the length of the text sought, so comparing them whole matches a
  // statement by its opening words. Rewording the start of a query in the close changes these
  // counts.
  const auto count = [&](std::string_view head) {
    const auto heads = log.heads(head.size());
    return std::count(heads.begin(), heads.end(), head);
  };
  EXPECT_EQ(count("SELECT r.id, p.reporting_date"), 5);
  EXPECT_EQ(count("SELECT seq, period, account, kind, actor"), 5);
  EXPECT_EQ(count("SELECT account, version, attributes"), 1);
  EXPECT_EQ(count("SELECT 'policy'"), 1);
}

// Lateness goes by whole days: at 23:00 on the due day the account is still open, and one hour
// later, at midnight, it is one day overdue.
TEST_F(ServeCloseTest, OnTheDueDayNothingIsPastDue) {
  set_today("2026-02-05", 23);
  add_account(ws, {.code = "a", .name = "A", .recon = "r1"});
  done_run("run1", "r1", "2026-01-10");
  EXPECT_EQ(row_of(serve(), "a")["category"], "open");
  set_today("2026-02-06", 0);
  const json next_day = row_of(serve(), "a");
  EXPECT_EQ(next_day["category"], "overdue");
  EXPECT_EQ(next_day["days_overdue"], 1);
}

TEST_F(ServeCloseTest, TodayIsTheDayInTheLocalZone) {
  set_today("2026-02-05", 23);  // 2026-02-06 08:00 in Tokyo
  add_account(ws, {.code = "a", .name = "A", .recon = "r1"});
  EXPECT_EQ(serve()["as_of"], "2026-02-05");
  EXPECT_TRUE(row_of(serve(), "a")["days_overdue"].is_null());
  // Tokyo is nine hours ahead, so the unchanged clock now falls on the next day and the account
  // becomes one day overdue.
  zone = LocalZone::named("Asia/Tokyo");
  const json close = serve();
  EXPECT_EQ(close["as_of"], "2026-02-06");
  EXPECT_EQ(row_of(close, "a")["days_overdue"], 1);
  set_today("2026-02-06", 2);  // 2026-02-05 in Honolulu
  zone = LocalZone::named("Pacific/Honolulu");
  EXPECT_EQ(serve()["as_of"], "2026-02-05");
}

// With b exempted and x excluded, a is the one account that still has to be certified. The empty
// exclusion text excludes x all the same and is served as its reason, which leaves two of the
// three in scope.
TEST_F(ServeCloseTest, EveryInScopeAccountCertifiedOrNotRequired) {
  add_account(ws, {.code = "a", .name = "A"});
  add_account(ws, {.code = "b", .name = "B"});
  add_account(ws, {.code = "x", .name = "X", .excluded = ""});
  add_exemption(ws, "jan", "b", "dormant");
  EXPECT_FALSE(serve()["all_certified"]);  // none certified
  EXPECT_EQ(row_of(serve(), "x")["reason"], "");
  add_cert_event(
      ws,
      {.period = "jan", .account = "a", .kind = "certified", .actor = "bo", .separation = "on"});
  const json close = serve();
  EXPECT_TRUE(close["all_certified"]);
  EXPECT_EQ(close["in_scope"], 2);
  EXPECT_EQ(row_of(close, "a")["separation"], "on");
}

// With no account nothing is certified, so all_certified is false and does not become true for
// want of a counterexample.
TEST_F(ServeCloseTest, NoAccountGivesZerosAndNotAllCertified) {
  const json close = serve();
  EXPECT_EQ(close["accounts"], json::array());
  EXPECT_EQ(close["in_scope"], 0);
  EXPECT_FALSE(close["all_certified"]);
  // Checked first, since the loop below would pass on an empty object.
  ASSERT_EQ(close["counts"].size(), 8u);
  for (const auto& [name, count] : close["counts"].items()) EXPECT_EQ(count, 0) << name;
}

// An unknown kind is not skipped: one such event fails the serving of the whole period.
TEST_F(ServeCloseTest, AnEventOfAnUnknownKindFailsTheCall) {
  add_account(ws, {.code = "a", .name = "A"});
  add_cert_event(ws, {.period = "jan", .account = "a", .kind = "approved"});
  auto coverage = serve_read_close(context(), zone, "jan");
  EXPECT_EQ(outcome(coverage), "approved is not a certification event");
  ASSERT_FALSE(coverage);
  EXPECT_EQ(coverage.error().kind(), CoreError::Kind::Invalid);
}

// The values differ from what the tests would compute for jan: another label, 7 in scope with no
// accounts, and all_certified true. A test can thus tell a stored close from a computed one, and
// as_of tells two stored ones apart. The extra member x shows whether the text is passed on just
// as stored.
std::string stored_close(std::string_view as_of) {
  return R"({"period":"jan","label":"As closed","kind":"month","first_day":"2026-01-01",)"
         R"("last_day":"2026-01-31","as_of":")" +
         std::string(as_of) +
         R"(","in_scope":7,"counts":{"open":7},"accounts":[],"expected":[],"all_certified":true,"x":1})";
}

// The newest stored text, of 2026-02-09, is served even though a later closing has none. A
// computed close would have one row for the account a. The member x is gone, so the stored text is
// decoded and written anew.
TEST_F(ServeCloseTest, AClosedPeriodIsServedFromItsLatestStoredClose) {
  add_account(ws, {.code = "a", .name = "A"});
  add_period_event(ws, "jan", "closed", stored_close("2026-02-01"));
  add_period_event(ws, "jan", "reopened");
  add_period_event(ws, "jan", "closed", stored_close("2026-02-09"));
  add_period_event(ws, "jan", "closed");  // the last closing stored nothing
  const json close = serve();
  EXPECT_EQ(close["as_of"], "2026-02-09");
  EXPECT_EQ(close["label"], "As closed");
  EXPECT_EQ(close["in_scope"], 7);
  EXPECT_EQ(close["accounts"], json::array());
  EXPECT_FALSE(close.contains("x"));
}

// With no stored text the close is worked out as of today, 2026-02-10 by the fixture's clock, even
// though the period is closed.
TEST_F(ServeCloseTest, AClosedPeriodWithoutAStoredCloseIsComputed) {
  add_account(ws, {.code = "a", .name = "A"});
  add_period_event(ws, "jan", "closed");
  const json close = serve();
  EXPECT_EQ(close["as_of"], "2026-02-10");
  EXPECT_EQ(close["accounts"].size(), 1u);
}

TEST_F(ServeCloseTest, AReopenedPeriodIsComputedYetItsOldStoredCloseMustRead) {
  add_account(ws, {.code = "a", .name = "A"});
  add_period_event(ws, "jan", "closed", stored_close("2026-02-01"));
  add_period_event(ws, "jan", "reopened");
  EXPECT_EQ(serve()["label"], "Period jan");
  // The reopening that follows means this text is not served, yet it is still decoded and its
  // fault fails the call. The missing label is noticed at the closing brace, column 16.
  add_period_event(ws, "jan", "closed", R"({"period":"jan"})");
  add_period_event(ws, "jan", "reopened");
  auto coverage = serve_read_close(context(), zone, "jan");
  EXPECT_EQ(outcome(coverage), "missing field `label` at line 1 column 16");
  ASSERT_FALSE(coverage);
  EXPECT_EQ(coverage.error().kind(), CoreError::Kind::Json);
}

// At 20:00 UTC on the last day of jan it is already 05:00 on the first day of feb in Tokyo, so the
// zone alone moves the current period.
TEST_F(ServeCloseTest, TheCurrentPeriodIsTakenForToday) {
  add_period(ws, {.id = "feb", .first_day = "2026-02-01", .last_day = "2026-02-28"});
  set_today("2026-01-31", 20);
  auto current = current_period(context(), zone);
  ASSERT_TRUE(current && *current) << outcome(current);
  EXPECT_EQ((*current)->id, "jan");
  zone = LocalZone::named("Asia/Tokyo");  // already 2026-02-01 there
  current = current_period(context(), zone);
  ASSERT_TRUE(current && *current) << outcome(current);
  EXPECT_EQ((*current)->id, "feb");
}

// A fire whose run is still queued settles nothing. The one of 2026-01-10 gives no entry, and the
// moment of 2026-01-11 stays missed although a second fire with the same due time says caught_up.
TEST_F(ServeCloseTest, AFireNamingAQueuedRunLeavesItsMomentAsItWas) {
  add_schedule(ws, {.name = "s", .zone = "UTC"});
  ws.add_run(
      {.id = "q1", .state = "queued", .started_at = std::nullopt, .finished_at = std::nullopt});
  add_fire(ws, {.schedule = "s",
                .due_at = at_day("2026-01-10", 6).utc_micros,
                .outcome = "fired",
                .run_id = "q1"});
  add_fire(ws, {.schedule = "s", .due_at = at_day("2026-01-11", 6).utc_micros, .detail = "off"});
  add_fire(ws, {.schedule = "s",
                .due_at = at_day("2026-01-11", 6).utc_micros,
                .outcome = "caught_up",
                .run_id = "q1"});
  const json close = serve();
  ASSERT_TRUE(close.is_object()) << close;
  EXPECT_EQ(close["expected"], json::parse(R"j([{"expected":"run r1: missed (off)",)j"
                                           R"j("input":"s","source":"schedule",)j"
                                           R"j("when":"2026-01-11 06:00 +00:00"}])j"));
}

// Every stored key the close looks rows up by may hold NUL; each lookup finds the rows whose
// key is the same bytes, and none whose key differs after the NUL.
TEST_F(ServeCloseTest, StoredKeysHoldingNulAreMatchedByteForByte) {
  // Joins two parts around the NUL, because a literal taken as a C string would end there.
  const auto nul = [](std::string_view a, std::string_view b) {
    return std::string(a) + '\0' + std::string(b);
  };
  const std::string period = nul("jan", "x");
  add_period(ws, {.id = period, .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_period(ws, {.id = nul("jan", "y"), .first_day = "2026-01-01", .last_day = "2026-01-31"});
  add_account(ws, {.code = nul("c", "d"), .name = "C", .recon = nul("r", "s")});
  add_cert_event(ws,
                 {.period = period, .account = nul("c", "d"), .kind = "certified", .actor = "bo"});
  // If keys were compared up to the NUL, this returned event or the next one would be folded after
  // the certification, and the account would no longer be certified.
  add_cert_event(ws, {.period = period, .account = nul("c", "e"), .kind = "returned"});
  add_cert_event(ws, {.period = nul("jan", "y"), .account = nul("c", "d"), .kind = "returned"});
  // A stored due day takes the place of 2026-02-05, the day served for jan in the other tests.
  add_due(ws, period, nul("c", "d"), "2026-02-03");
  done_run(nul("run", "1"), nul("r", "s"), "2026-01-10");
  done_run("run-2", nul("r", "t"), "2026-01-11");
  add_schedule(ws, {.name = nul("s", "t"), .zone = "UTC"});
  add_fire(ws, {.schedule = nul("s", "t"), .due_at = at_day("2026-01-10", 6).utc_micros});
  add_fire(ws, {.schedule = nul("s", "u"), .due_at = at_day("2026-01-12", 6).utc_micros});
  ws.add_run({.id = nul("q", "1"), .state = "failed"});
  add_fire(ws, {.schedule = nul("s", "t"),
                .due_at = at_day("2026-01-13", 6).utc_micros,
                .outcome = "fired",
                .run_id = nul("q", "1")});
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // serve runs. The doubled backslash leaves a TOML escape in the file, and the name it stands for
  // holds a real NUL, equal to the key of the first event below.
  std::ofstream(ws.folder() / "locations.toml")
      << "[[location]]\nname = \"l\\u0000m\"\ntype = \"sftp\"\naddress = \"h\"\n"
         "directory = \"/out\"\npattern = \"*.csv\"\n"
         "expect = { frequency = \"daily\", by = \"07:30\", zone = \"UTC\" }\n";
  add_expectation_event(ws, nul("l", "m"), "2026-01-05");
  add_expectation_event(ws, nul("l", "n"), "2026-01-06");

  const json close = serve(period);
  ASSERT_TRUE(close.is_object()) << close;
  EXPECT_EQ(close["period"], period);
  const json row = row_of(close, nul("c", "d"));
  EXPECT_EQ(row["category"], "certified");
  EXPECT_EQ(row["certified_by"], "bo");
  EXPECT_EQ(row["due"], "2026-02-03");
  EXPECT_EQ(row["runs"], 1);
  EXPECT_EQ(row["recon"], nul("r", "s"));
  // Joining each entry into one text lets a single comparison check content and order, and shows
  // that the fire of 2026-01-12 and the event of 2026-01-06, whose names differ after the NUL, are
  // absent.
  std::vector<std::string> expected;
  for (const json& entry : close["expected"]) {
    expected.push_back(entry["input"].get<std::string>() + " | " +
                       entry["expected"].get<std::string>() + " | " +
                       entry["when"].get<std::string>());
  }
  EXPECT_EQ(expected,
            (std::vector<std::string>{nul("l", "m") + " | statement file | 2026-01-05",
                                      nul("s", "t") + " | run r1: missed (the machine was off) | "
                                                      "2026-01-10 06:00 +00:00",
                                      nul("s", "t") + " | run r1: " + nul("q", "1") +
                                          " failed | 2026-01-13 06:00 +00:00"}));
}

TEST_F(ServeCloseTest, AnUnknownPeriodIsQuotedVisibly) {
  // The length is given because the text holds a NUL: eleven bytes, three of them for U+202E in
  // UTF-8.
  const std::string asked("z\0z\tz\nz\u202Ez", 11);
  // NUL and U+202E come out as U+FFFD, the tab as a space and the newline as U+23CE, so the id
  // cannot break or reorder the message.
  EXPECT_EQ(outcome(serve_read_close(context(), zone, asked)),
            "there is no period z\uFFFDz z\u23CEz\uFFFDz: open it first");
}

// A moment a few minutes either side of midnight in its zone is counted in the period its
// local date lies in, in the years past the zone's last listed change too.
TEST_F(ServeCloseTest, AMomentNearMidnightCountsInThePeriodOfItsLocalDate) {
  // The two periods adjoin, so a moment put on the wrong side of midnight would turn up in the
  // other one.
  add_period(ws, {.id = "2038-06", .first_day = "2038-06-01", .last_day = "2038-06-30"});
  add_period(ws, {.id = "2038-07", .first_day = "2038-07-01", .last_day = "2038-07-31"});
  add_schedule(ws, {.name = "london"});
  constexpr std::int64_t kFireMinute = 60'000'000;
  const std::int64_t midnight_utc = at_day("2038-07-01", 0).utc_micros;
  // This is 23:10 UTC on 2038-06-30, which is 00:10 on 2038-07-01 one hour ahead, so it counts in
  // July. The next fire, twenty minutes earlier, is 23:50 local time and counts in June.
  add_fire(ws, {.schedule = "london", .due_at = midnight_utc - 50 * kFireMinute, .detail = "a"});
  add_fire(ws, {.schedule = "london", .due_at = midnight_utc - 70 * kFireMinute, .detail = "b"});
  const auto whens = [&](std::string_view id) {
    std::vector<std::string> out;
    const json close = serve(id);
    for (const json& entry : close["expected"]) out.push_back(entry["when"]);
    return out;
  };
  EXPECT_EQ(whens("2038-07"), std::vector<std::string>{"2038-07-01 00:10 +01:00"});
  EXPECT_EQ(whens("2038-06"), std::vector<std::string>{"2038-06-30 23:50 +01:00"});
}

using CurrentPeriodTest = CloseTest;

// The base fixture stores no period. That is a success holding nothing and not an error, so the
// two levels are checked apart.
TEST_F(CurrentPeriodTest, NoPeriodMeansNoCurrentOne) {
  auto current = current_period(context(), zone);
  ASSERT_TRUE(current) << outcome(current);
  EXPECT_FALSE(*current);
}

}  // namespace
}  // namespace pelcro::certify::testing
