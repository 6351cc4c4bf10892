/*
 * Checks the readers of certification, schedule and expectation rows: which rows they return, in
 * what order, and which cells they refuse. Rows go in through the fixture's ws and are read back
 * through ro, mostly inserted out of the expected order so that the order has to come from the
 * query. Some readers take the store and run their own statement; others step a statement prepared
 * from a SQL constant, and step_all drives those from prepare through bind to the last row.
 * failure turns a result into comparable text, both for assertion messages and for the table of
 * bad cells, where one unacceptable cell must fail the read.
 */
#include "store/cert_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bad_cell.hpp"
#include "readers_fixture.hpp"
#include "support/row_samples.hpp"

namespace pelcro::testing {
namespace {

using CertRowsTest = ReadersTest;

// Gives a fixed marker when the result holds a value, so a bad-cell case whose read succeeds
// compares unequal to the expected text instead of asking a successful result for its error.
template <class T>
std::string failure(const std::expected<T, WorkspaceError>& result) {
  return result ? std::string("(no error)") : result.error().text();
}

// Steps a close statement to its end with one of the stepping readers.
template <class T>
std::expected<std::vector<T>, WorkspaceError> step_all(
    ControlStore& store, std::string_view sql, Params params,
    std::expected<std::optional<T>, WorkspaceError> (*next)(Statement&)) {
  // Prepare, bind and step each pass their own error on unchanged, so the caller can tell from the
  // text alone which stage failed.
  auto statement = store.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(params); !bound) return std::unexpected(bound.error());
  std::vector<T> rows;
  // next has three outcomes: an error ends the read and drops the rows gathered so far, an empty
  // optional marks the end of the statement, and a value is one more row.
  for (;;) {
    auto row = next(*statement);
    if (!row) return std::unexpected(row.error());
    // The test for an error has to come first: only a successful result may be dereferenced to
    // look at the optional inside it.
    if (!*row) return rows;
    rows.push_back(std::move(**row));
  }
}

// Keeps the order of the rows, so one vector comparison checks both which rows passed a filter and
// how they were sorted.
std::vector<std::int64_t> seqs(const std::vector<CertEventRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.seq);
  return out;
}

TEST_F(CertRowsTest, CertEventsFilterByPeriodAndAccount) {
  // The three rows overlap so that each filter drops a different one: p1 keeps 1 and 3, a1 keeps 2
  // and 3, and both together keep only 3.
  ws.insert("cert_event", cert_event_row(3, "p1", "a1"));
  ws.insert("cert_event", cert_event_row(1, "p1", "a2"));
  ws.insert("cert_event", with(cert_event_row(2, "p2", "a1"), {{"text", "late"}, {"snapshot", 9}}));

  // An absent period or account means no restriction on that column, not a search for null.
  auto all = read_cert_events(ro, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << failure(all);
  EXPECT_EQ(seqs(*all), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ((*all)[1].text, "late");
  EXPECT_EQ((*all)[1].snapshot, 9);
  // Seq 1 is an untouched sample row. Its missing text must be read as absent, which is not the
  // same as an empty string.
  EXPECT_EQ((*all)[0].text, std::nullopt);

  auto of_period = read_cert_events(ro, "p1", std::nullopt);
  ASSERT_TRUE(of_period) << failure(of_period);
  EXPECT_EQ(seqs(*of_period), (std::vector<std::int64_t>{1, 3}));

  auto of_account = read_cert_events(ro, std::nullopt, "a1");
  ASSERT_TRUE(of_account) << failure(of_account);
  EXPECT_EQ(seqs(*of_account), (std::vector<std::int64_t>{2, 3}));

  auto both = read_cert_events(ro, "p1", "a1");
  ASSERT_TRUE(both) << failure(both);
  EXPECT_EQ(seqs(*both), (std::vector<std::int64_t>{3}));
}

TEST_F(CertRowsTest, DoneRunsByReportingDateKeepDoneRunsInsideTheDays) {
  // One run and, if it has a reporting date, the prep_run row that carries it. The date lives in a
  // table of its own, so a run can exist without one.
  struct Case {
    const char* id;
    const char* state;
    const char* reporting_date;  // nullptr: no prep_run row
    std::int64_t finished_at;
  };
  // The window asked for below is January 2026 with both end days included. Of these eight runs
  // three remain: before and after miss the window by one day, failed is not done, unprepared has
  // no date and other-recon belongs to another recon.
  const std::vector<Case> runs = {
      {"first-day", "done", "2026-01-01", 50}, {"last-day", "done", "2026-01-31", 40},
      {"tie-b", "done", "2026-01-15", 40},     {"before", "done", "2025-12-31", 10},
      {"after", "done", "2026-02-01", 10},     {"failed", "failed", "2026-01-10", 10},
      {"unprepared", "done", nullptr, 10},     {"other-recon", "done", "2026-01-10", 10},
  };
  for (const auto& c : runs) {
    RunSpec run;
    run.id = c.id;
    // The id alone chooses the recon. The run in r2 is done and dated inside the window, so only
    // the recon filter can remove it.
    run.recon = std::string(c.id) == "other-recon" ? "r2" : "r1";
    run.state = c.state;
    run.finished_at = c.finished_at;
    ws.add_run(run);
    // A null reporting_date leaves the prep_run row out altogether; it does not insert a row with
    // a null date.
    if (c.reporting_date)
      ws.insert("prep_run", {{"run_id", c.id}, {"reporting_date", c.reporting_date}});
  }

  auto rows = read_done_runs_by_reporting_date(ro, "r1", "2026-01-01", "2026-01-31");
  ASSERT_TRUE(rows) << failure(rows);
  std::vector<std::string> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  // The earliest finish comes first: last-day and tie-b both finished at 40 and precede first-day
  // at 50. Sorting by reporting date would have put first-day, dated 2026-01-01, at the front.
  EXPECT_EQ(ids, (std::vector<std::string>{"last-day", "tie-b", "first-day"}));
  EXPECT_EQ((*rows)[0].reporting_date, "2026-01-31");
  EXPECT_EQ((*rows)[0].finished_at, Instant{40});
}

TEST_F(CertRowsTest, PeriodEventsReadAbsentReasonAndCoverage) {
  // Seq 2 keeps the sample's reason and coverage while seq 1, inserted after it, has null in both,
  // so one read shows a present and an absent value for each column. The p2 row must be filtered
  // out.
  ws.insert("cert_period_event", cert_period_event_row(2, "p1"));
  ws.insert("cert_period_event",
            with(cert_period_event_row(1, "p1"), {{"reason", nullptr}, {"coverage", nullptr}}));
  ws.insert("cert_period_event", cert_period_event_row(3, "p2"));

  auto rows = read_period_events(ro, "p1");
  ASSERT_TRUE(rows) << failure(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].seq, 1);
  EXPECT_EQ((*rows)[0].reason, std::nullopt);
  EXPECT_EQ((*rows)[0].coverage, std::nullopt);
  EXPECT_EQ((*rows)[1].reason, "monthly");
  EXPECT_EQ((*rows)[1].coverage, "{}");
}

TEST_F(CertRowsTest, PeriodHistoryReadsTheEventsWithoutTheirStoredCloses) {
  // The later event stores a close in coverage. The history must return that event and still leave
  // its coverage empty.
  ws.insert("cert_period_event", with(cert_period_event_row(2, "p"), {{"coverage", "{\"a\":1}"}}));
  ws.insert("cert_period_event", with(cert_period_event_row(1, "p"), {{"coverage", nullptr}}));
  auto history = read_period_history(ro, "p");
  ASSERT_TRUE(history) << failure(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].seq, 1);
  EXPECT_EQ((*history)[1].kind, "opened");
  EXPECT_FALSE((*history)[1].coverage);
  // The same row read as a period event still has its text, so the empty coverage above comes from
  // the history reader and not from the data.
  EXPECT_EQ((*read_period_events(ro, "p"))[1].coverage, "{\"a\":1}");
  // Leaving coverage out of the history does not leave the cell unchecked: an integer there still
  // fails the whole read, named by column index and name.
  ws.insert("cert_period_event", with(cert_period_event_row(3, "p"), {{"coverage", 5}}));
  EXPECT_EQ(failure(read_period_history(ro, "p")),
            "Invalid column type Integer at index: 4, name: coverage");
}

TEST_F(CertRowsTest, PeriodsComeNewestFirstAndOneByItsId) {
  ws.insert("cert_period", cert_period_row("jan", "2026-01-01", "2026-01-31"));
  ws.insert("cert_period", cert_period_row("q1", "2026-01-01", "2026-03-31"));
  ws.insert("cert_period", cert_period_row("feb", "2026-02-01", "2026-02-28"));
  ws.insert("cert_period", cert_period_row("feb-bis", "2026-02-01", "2026-02-28"));

  auto rows = step_all(ro, kCertPeriodsNewestFirst, {}, next_cert_period);
  ASSERT_TRUE(rows) << failure(rows);
  std::vector<std::string> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  // The later first day wins, so both February periods precede q1 although q1 ends later. With
  // equal first days the later last day comes first, which puts q1 (March 31) before jan (January
  // 31). feb and feb-bis agree on both days and come in the order of their ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"feb", "feb-bis", "q1", "jan"}));

  auto one = step_all(ro, kCertPeriodById, {"q1"}, next_cert_period);
  ASSERT_TRUE(one) << failure(one);
  ASSERT_EQ(one->size(), 1u);
  const CertPeriodRow& q1 = (*one)[0];
  EXPECT_EQ(q1.label, "Period q1");
  EXPECT_EQ(q1.kind, "month");
  EXPECT_EQ(q1.last_day, "2026-03-31");
  EXPECT_EQ(q1.due_offset_days, 5);
  EXPECT_EQ(q1.created_by, "ann");

  // An unknown id is no error: the statement ends before its first row and step_all returns an
  // empty vector.
  auto none = step_all(ro, kCertPeriodById, {"dec"}, next_cert_period);
  ASSERT_TRUE(none) << failure(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(CertRowsTest, AccountVersionsAndTheLatestPolicy) {
  ws.insert("cert_account_version", cert_account_version_row("b", 1));
  ws.insert("cert_account_version", cert_account_version_row("a", 2));
  ws.insert("cert_account_version", cert_account_version_row("a", 1));
  ws.insert("cert_policy_version", cert_policy_version_row(1));
  ws.insert("cert_policy_version", with(cert_policy_version_row(3), {{"policy", "{\"v\":3}"}}));
  ws.insert("cert_policy_version", cert_policy_version_row(2));

  // The null lifts the key filter, but it still has to be passed: the statement has a parameter to
  // fill, and a bind with too few values fails, as the last test here shows.
  auto all = step_all(ro, kCertAccountVersions, {std::nullopt}, next_cert_version);
  ASSERT_TRUE(all) << failure(all);
  std::vector<std::pair<std::string, std::int64_t>> keys;
  for (const auto& r : *all) keys.emplace_back(r.key, r.version);
  EXPECT_EQ(keys,
            (std::vector<std::pair<std::string, std::int64_t>>{{"a", 1}, {"a", 2}, {"b", 1}}));

  auto of_b = step_all(ro, kCertAccountVersions, {"b"}, next_cert_version);
  ASSERT_TRUE(of_b) << failure(of_b);
  ASSERT_EQ(of_b->size(), 1u);
  EXPECT_EQ((*of_b)[0].changed_at, 5'001);

  // Version 3 went in before version 2, so the latest policy is not simply the last row inserted.
  // The statement is stepped by the same next_cert_version as the account versions, so the single
  // policy row also carries a key, "policy".
  auto policy = step_all(ro, kCertLatestPolicy, {}, next_cert_version);
  ASSERT_TRUE(policy) << failure(policy);
  ASSERT_EQ(policy->size(), 1u);
  EXPECT_EQ((*policy)[0].key, "policy");
  EXPECT_EQ((*policy)[0].version, 3);
  EXPECT_EQ((*policy)[0].document, "{\"v\":3}");
}

TEST_F(CertRowsTest, DuesOfAPeriodInSeqOrder) {
  // Seq 5 goes in before 4, so the result has to be sorted. The p2 row has the lowest seq and
  // would come first if the period were not filtered.
  ws.insert("cert_due", with(cert_due_row(5, "p1", "a"), {{"due", "2026-02-07"}}));
  ws.insert("cert_due", cert_due_row(4, "p1", "b"));
  ws.insert("cert_due", cert_due_row(3, "p2", "a"));

  // collect_cert_dues expects a statement already prepared and bound and runs it to its end
  // itself, so the test takes the first two steps that step_all takes for the other readers.
  auto statement = ro.prepare(kCertDues);
  ASSERT_TRUE(statement) << statement.error().text();
  ASSERT_TRUE(statement->bind({"p1"}));
  auto dues = collect_cert_dues(*statement);
  ASSERT_TRUE(dues) << failure(dues);
  ASSERT_EQ(dues->size(), 2u);
  EXPECT_EQ((*dues)[0].account, "b");
  EXPECT_EQ((*dues)[1].due, "2026-02-07");
}

TEST_F(CertRowsTest, ExemptionsOfOnePeriodOrOfAllInSeqOrder) {
  // The rows go in as 7, 3, 5. Within p1 the order by seq gives account b (5) and then account a
  // (7), the reverse of the order by account.
  ws.insert("cert_not_required", with(cert_not_required_row(7, "p1", "a"), {{"reason", "sold"}}));
  ws.insert("cert_not_required", cert_not_required_row(3, "p2", "a"));
  ws.insert("cert_not_required", cert_not_required_row(5, "p1", "b"));

  auto p1 = read_cert_not_required(ro, "p1");
  ASSERT_TRUE(p1) << failure(p1);
  ASSERT_EQ(p1->size(), 2u);
  EXPECT_EQ((*p1)[0].account, "b");
  EXPECT_EQ((*p1)[1].due, "sold");  // the reason stands in the fourth column
  auto all = read_cert_not_required(ro, std::nullopt);
  ASSERT_TRUE(all) << failure(all);
  EXPECT_EQ(all->size(), 3u);
  // Seq orders the rows across periods: the p2 row with 3 comes before the p1 rows with 5 and 7.
  EXPECT_EQ(all->front().seq, 3);
}

TEST_F(CertRowsTest, PeopleByNameAndExpectationEventsOfOneLocation) {
  for (const char* name : {"bo", "Al", "al"}) ws.insert("cert_person", {{"name", name}});
  ws.insert("expectation_event",
            with(expectation_event_row(4, "sftp", "2026-02-01"), {{"state", "arrived"}}));
  ws.insert("expectation_event", expectation_event_row(2, "sftp", "2026-02-02"));
  ws.insert("expectation_event", expectation_event_row(3, "share", "2026-02-01"));

  auto people = read_cert_people(ro);
  ASSERT_TRUE(people) << failure(people);
  // Names that differ only in case stay two people, and bo, inserted first, comes last.
  EXPECT_EQ(*people, (std::vector<std::string>{"Al", "al", "bo"}));
  auto rows = step_all(ro, kExpectationEvents, {"sftp"}, map_expectation_event);
  ASSERT_TRUE(rows) << failure(rows);
  ASSERT_EQ(rows->size(), 2u);
  // The event numbered 2 comes before number 4 although its due day is the later one, so the rows
  // are not sorted by due day.
  EXPECT_EQ((*rows)[0].due, "2026-02-02");
  EXPECT_EQ((*rows)[1].state, "arrived");
  EXPECT_EQ((*rows)[1].detail, "statement file");
  EXPECT_EQ((*rows)[1].at, 6'504);
}

TEST_F(CertRowsTest, SchedulesByNameWithAbsentKeepDays) {
  ws.insert("schedule", schedule_row("weekly"));
  // The value 2 for enabled is neither 0 nor 1, so a reader that reduced the flag to true or false
  // would be noticed.
  ws.insert("schedule", with(schedule_row("nightly"),
                             {{"keep_days", nullptr}, {"report_folder", "out"}, {"enabled", 2}}));

  auto rows = step_all(ro, kSchedules, {}, map_schedule);
  ASSERT_TRUE(rows) << failure(rows);
  ASSERT_EQ(rows->size(), 2u);
  const ScheduleRow& nightly = (*rows)[0];
  EXPECT_EQ(nightly.name, "nightly");
  EXPECT_EQ(nightly.keep_days, std::nullopt);
  EXPECT_EQ(nightly.report_folder, "out");
  EXPECT_EQ(nightly.enabled, 2);  // flags are handed over as stored
  EXPECT_EQ(nightly.zone, "Europe/Paris");
  // keep_days is unsigned in the row but a signed integer in the database. The bad cells below
  // show both limits: -1 is refused, and so is 4294967296, which is 2 to the power of 32.
  EXPECT_EQ((*rows)[1].keep_days, 30u);
  EXPECT_EQ((*rows)[1].changed_at, 7'500);
}

TEST_F(CertRowsTest, ScheduleFiresInAHalfOpenWindow) {
  // The window read below runs from 100 up to but not including 200: 99 and 200 lie just outside
  // its ends, and 100 is kept.
  for (std::int64_t due : {99, 100, 150, 200})
    ws.insert("schedule_fire", schedule_fire_row("s", due));
  // A second fire at 150 makes a tie on the due moment. The fire of "other" at 120 lies inside the
  // window, so only the schedule's name can exclude it.
  ws.insert("schedule_fire", with(schedule_fire_row("s", 150), {{"run_id", "run7"}}));
  ws.insert("schedule_fire", schedule_fire_row("other", 120));

  auto rows = step_all(ro, kScheduleFires, {"s", 100, 200}, map_schedule_fire);
  ASSERT_TRUE(rows) << failure(rows);
  std::vector<std::int64_t> due;
  for (const auto& r : *rows) due.push_back(r.due_at);
  EXPECT_EQ(due, (std::vector<std::int64_t>{100, 150, 150}));
  EXPECT_EQ((*rows)[1].run_id, std::nullopt);  // same due moment: by id
  EXPECT_EQ((*rows)[2].run_id, "run7");
}

// A suite derived in this file keeps its test body and its table of cells apart from those that
// other tests build on BadCellTest.
class CertBadCellTest : public BadCellTest {};

TEST_P(CertBadCellTest, FailsTheRead) { insert_and_read(); }

// The readers return different row types, so each read in the table is reduced to its failure text
// to fit the one signature that BadCell::read has. Two cases share this one.
std::string events(ControlStore& s) {
  return failure(read_cert_events(s, std::nullopt, std::nullopt));
}
// Shared by three cases: the two keep_days values out of range and the null report_clean.
std::string schedules(ControlStore& s) {
  return failure(step_all(s, kSchedules, {}, map_schedule));
}

// Each case gives its row one cell that the reader must refuse, so the expected text can point at
// exactly that cell. The index counts the columns of the read from zero: the name of a person, the
// only column there, is index 0. A null or a wrongly typed cell is reported with index and name,
// an integer out of range with its value and index only.
INSTANTIATE_TEST_SUITE_P(
    Cells, CertBadCellTest,
    ::testing::Values(
        BadCell{"event_actor_null", "cert_event",
                with(cert_event_row(1, "p", "a"), {{"actor", nullptr}}), events,
                "Invalid column type Null at index: 4, name: actor"},
        BadCell{"event_snapshot_text", "cert_event",
                with(cert_event_row(1, "p", "a"), {{"snapshot", "x"}}), events,
                "Invalid column type Text at index: 8, name: snapshot"},
        BadCell{"period_event_at_null", "cert_period_event",
                with(cert_period_event_row(1, "p"), {{"at", nullptr}}),
                [](ControlStore& s) { return failure(read_period_events(s, "p")); },
                "Invalid column type Null at index: 5, name: at"},
        BadCell{"period_created_by_null", "cert_period",
                with(cert_period_row("p", "2026-01-01", "2026-01-31"), {{"created_by", nullptr}}),
                [](ControlStore& s) {
                  return failure(step_all(s, kCertPeriodsNewestFirst, {}, next_cert_period));
                },
                "Invalid column type Null at index: 7, name: created_by"},
        BadCell{"policy_text_null", "cert_policy_version",
                with(cert_policy_version_row(1), {{"policy", nullptr}}),
                [](ControlStore& s) {
                  // The spoiled row is the only policy version in the table and therefore the
                  // latest, so the statement is bound to pick it.
                  return failure(step_all(s, kCertLatestPolicy, {}, next_cert_version));
                },
                "Invalid column type Null at index: 2, name: policy"},
        BadCell{"due_day_null", "cert_due", with(cert_due_row(1, "p", "a"), {{"due", nullptr}}),
                [](ControlStore& s) {
                  auto statement = s.prepare(kCertDues);
                  // A refused bind gets a text of its own, so it cannot be mistaken for the
                  // failure of the cell.
                  if (!statement->bind({"p"})) return std::string("bind failed");
                  return failure(collect_cert_dues(*statement));
                },
                "Invalid column type Null at index: 3, name: due"},
        BadCell{"schedule_keep_days_negative", "schedule",
                with(schedule_row("s"), {{"keep_days", -1}}), schedules,
                "Integer -1 out of range at index 10"},
        BadCell{"schedule_keep_days_too_large", "schedule",
                with(schedule_row("s"), {{"keep_days", std::int64_t{4294967296}}}), schedules,
                "Integer 4294967296 out of range at index 10"},
        BadCell{"schedule_report_clean_null", "schedule",
                with(schedule_row("s"), {{"report_clean", nullptr}}), schedules,
                "Invalid column type Null at index: 18, name: report_clean"},
        BadCell{"fire_detail_null", "schedule_fire",
                with(schedule_fire_row("s", 5), {{"detail", nullptr}}),
                [](ControlStore& s) {
                  // The window from 0 to 10 has to contain the fire's due moment, 5. Otherwise the
                  // row would be filtered out, its null never read, and the result would be "(no
                  // error)".
                  return failure(step_all(s, kScheduleFires, {"s", 0, 10}, map_schedule_fire));
                },
                "Invalid column type Null at index: 4, name: detail"},
        BadCell{"exemption_reason_null", "cert_not_required",
                with(cert_not_required_row(1, "p", "a"), {{"reason", nullptr}}),
                [](ControlStore& s) { return failure(read_cert_not_required(s, "p")); },
                "Invalid column type Null at index: 3, name: reason"},
        BadCell{"person_name_integer",
                "cert_person",
                {{"name", 7}},
                [](ControlStore& s) { return failure(read_cert_people(s)); },
                "Invalid column type Integer at index: 0, name: name"},
        BadCell{"expectation_due_null", "expectation_event",
                with(expectation_event_row(1, "l", "2026-01-01"), {{"due", nullptr}}),
                [](ControlStore& s) {
                  // The statement selects by location, which is intact, so the row is reached and
                  // its null due is what fails.
                  return failure(step_all(s, kExpectationEvents, {"l"}, map_expectation_event));
                },
                "Invalid column type Null at index: 2, name: due"}),
    CaseName{});

TEST_F(CertRowsTest, AStatementBoundWithTooFewParametersFails) {
  // The statement needs a name, a start and an end. With one value step_all stops at the bind,
  // before a row is stepped, so the table can stay empty.
  auto rows = step_all(ro, kScheduleFires, {"s"}, map_schedule_fire);
  EXPECT_EQ(failure(rows), "Wrong number of parameters passed to query. Got 1, needed 3");
}

}  // namespace
}  // namespace pelcro::testing
