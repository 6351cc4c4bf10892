/*
 * Exercises the read_close tool, which answers with the workspace's periods and the close of one
 * of them, either named in the arguments or picked by today's date. The fixture writes periods and
 * an account through builder, and call() sends a request through the gate, where an answer or a
 * refusal leaves a row. Tests add their own rows before they call, then compare the answer and
 * often what served_rows gives back. The last test goes round both gate and fixture and calls
 * read_close on an empty workspace of its own.
 */
#include "agent/read_close.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/gate.hpp"
#include "agent_fixture.hpp"
#include "certify/coverage.hpp"
#include "common/compact_json.hpp"
#include "store/cert_rows.hpp"
#include "support/close_rows.hpp"
#include "support/statement_log.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// kStart is 2023-11-14T22:13:20Z: in Tokyo it is already 2023-11-15.
class ReadCloseTest : public AgentTest {
 protected:
  // The three periods follow each other without a gap. The clock's instant falls on the last day
  // of nov-a in UTC and on the first day of nov-b in Tokyo, so the zone alone decides which is
  // current; moving these days would undo the tests that rely on that edge. A period with no
  // event, such as nov-a, counts as open.
  ReadCloseTest() {
    add_period(builder, {.id = "oct", .first_day = "2023-10-01", .last_day = "2023-10-31"});
    add_period(builder, {.id = "nov-a", .first_day = "2023-11-01", .last_day = "2023-11-14"});
    add_period(builder, {.id = "nov-b", .first_day = "2023-11-15", .last_day = "2023-11-30"});
    add_period_event(builder, "oct", "closed");
    add_account(builder, {.code = "1000", .name = "Cash"});
  }

  std::expected<json, CoreError> call(json arguments = json::object()) {
    return gate_agent_call(session(), "read_close", arguments);
  }
};

TEST_F(ReadCloseTest, ListsThePeriodsAndShowsTheCurrentOne) {
  auto answer = call();
  ASSERT_TRUE(answer) << text_of(answer.error());
  // The latest period comes first, the reverse of the order in which they were added.
  EXPECT_EQ((*answer)["periods"],
            json::parse(R"([{"id":"nov-b","label":"Period nov-b","state":"open"},)"
                        R"({"id":"nov-a","label":"Period nov-a","state":"open"},)"
                        R"({"id":"oct","label":"Period oct","state":"closed"}])"));
  EXPECT_EQ((*answer)["period"]["period"], "nov-a");
  EXPECT_EQ((*answer)["period"]["as_of"], "2023-11-14");
  EXPECT_EQ((*answer)["period"]["accounts"][0]["code"], "1000");
  EXPECT_EQ((*answer)["workspace"], json({{"id", "ws1"}, {"name", "Books"}}));
  const auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[0].rows, 0);
}

TEST_F(ReadCloseTest, TodayIsTakenInTheSessionsZone) {
  // The clock still stands at the same instant: 22:13:20 UTC plus nine hours is 07:13:20 on the
  // 15th.
  zone = certify::LocalZone::named("Asia/Tokyo");
  auto answer = call();
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["period"]["period"], "nov-b");
  // This is the day of the call and not the last day of nov-b, the 30th. With nov-a the two days
  // coincide, so the test above cannot tell them apart.
  EXPECT_EQ((*answer)["period"]["as_of"], "2023-11-15");
}

TEST_F(ReadCloseTest, ANamedPeriodIsShownWhateverIsCurrent) {
  auto answer = call({{"period", "oct"}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["period"]["period"], "oct");
  // A period argument that is no text names no period.
  auto current = call({{"period", 7}});
  ASSERT_TRUE(current) << text_of(current.error());
  EXPECT_EQ((*current)["period"]["period"], "nov-a");
}

TEST_F(ReadCloseTest, AnUnknownPeriodIsRefusedAndTheRefusalRecorded) {
  auto answer = call({{"period", "dec"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "there is no period dec: open it first");
  auto empty = call({{"period", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(text_of(empty.error()), "there is no period : open it first");
  const auto rows = served_rows(builder);
  // Each refused call leaves a row of its own, in the order of the calls.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, "there is no period dec: open it first");
  EXPECT_EQ(rows[0].arguments, R"({"period":"dec"})");
}

// The id is matched as given, NUL included, and quoted visibly, so the refusal is recorded
// like any other.
TEST_F(ReadCloseTest, AnUnknownPeriodIsQuotedVisiblyAndStillRecorded) {
  struct Case {
    std::string period;
    std::string shown;
    std::string stored;  // the arguments as the row holds them: no such character as it is
  };
  // The NUL case gives its length, since a string built from the bare literal would end after the
  // first z. In the sentence a tab shows as a space, a newline as U+23CE, and both NUL and U+202E
  // as U+FFFD. The stored arguments keep them as JSON escapes, so the id asked for can still be
  // told from the row.
  const std::vector<Case> cases = {
      {std::string("z\0z", 3), "z\uFFFDz", R"({"period":"z\u0000z"})"},
      {"z\tz", "z z", R"({"period":"z\tz"})"},
      {"z\nz", "z\u23CEz", R"({"period":"z\nz"})"},
      {"z\u202Ez", "z\uFFFDz", R"({"period":"z\u202ez"})"},
  };
  for (const Case& c : cases) {
    auto answer = call({{"period", c.period}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_refusal());
    EXPECT_EQ(text_of(answer.error()), "there is no period " + c.shown + ": open it first");
  }
  const auto rows = served_rows(builder);
  // The loop below indexes both lists by i, so their sizes must agree first.
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].outcome, "refused");
    EXPECT_EQ(rows[i].response, "there is no period " + cases[i].shown + ": open it first");
    EXPECT_EQ(rows[i].arguments, cases[i].stored);
  }
}

TEST_F(ReadCloseTest, APeriodWhoseIdHoldsNulIsServedByItsId) {
  // The length 5 keeps the NUL and the c after it. The period has the same days as nov-a, so its
  // id is what tells the two apart.
  const std::string id("nov\0c", 5);
  add_period(builder, {.id = id, .first_day = "2023-11-01", .last_day = "2023-11-14"});
  auto answer = call({{"period", id}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["period"]["period"], id);
}

// A call reads each row once: the periods with their events (the served period's stored close
// among them), never the served period again, and the connection's limits once.
TEST_F(ReadCloseTest, EachRowIsReadOnceAndAStoredCloseServedAsItStands) {
  add_period(builder, {.id = "sep", .first_day = "2023-09-01", .last_day = "2023-09-30"});
  certify::Coverage close;
  close.period = "sep";
  close.label = "September \"books\" é";
  certify::Row row;
  row.code = "1000";
  row.name = "Cash\tdesk";
  row.category = "certified";
  row.runs = 2;
  close.accounts.push_back(row);
  const std::string stored = compact_json(certify::coverage_json(close));
  add_period_event(builder, "sep", "closed", stored);
  // Attached before the call to the store the session reads from, or the call's statements would
  // go uncounted.
  StatementLog log(session().read_store);
  auto answer = call({{"period", "sep"}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  // Each statement is cut to the length of head before the comparison, so this counts the
  // statements that begin with head.
  const auto count = [&](std::string_view head) {
    const auto heads = log.heads(head.size());
    return std::count(heads.begin(), heads.end(), head);
  };
  // One query of events for each of four periods: the fixture's three and sep.
  EXPECT_EQ(count("SELECT seq, period, kind, reason, coverage"), 4);
  EXPECT_EQ(count(std::string(kCertPeriodById)), 0);
  EXPECT_EQ(count("SELECT max_steps, max_seconds"), 1);
  const auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].response, compact_json(*answer));
  // The close has a "period" member too, holding its id. Joining the key to the whole stored text
  // finds the outer member, whose value must be the stored bytes unchanged.
  EXPECT_NE(rows[0].response.find(R"("period":)" + stored), std::string::npos) << rows[0].response;
}

TEST_F(ReadCloseTest, AStoredFaultFailsEveryCallWithoutARow) {
  // Kinds are matched by case, so Month is not month. Neither call below asks for this period, but
  // both list the periods and so meet its kind.
  add_period(builder,
             {.id = "bad", .kind = "Month", .first_day = "2022-01-01", .last_day = "2022-01-31"});
  for (const json& arguments : {json::object(), json({{"period", "oct"}})}) {
    auto answer = call(arguments);
    ASSERT_FALSE(answer);
    EXPECT_EQ(text_of(answer.error()), "Month is not a period kind: month, quarter or year");
  }
  // A fault in stored data is an error but not a refusal, and leaves no row.
  EXPECT_TRUE(served_rows(builder).empty());
}

TEST_F(ReadCloseTest, AnAccountFaultFailsOnlyTheComputedCloses) {
  // The definition is 15 characters long, so column 15 is its closing brace, where the missing
  // name is noticed. The call names no period and gets nov-a, which has no stored close and must
  // be computed from the accounts.
  add_account_version(builder, "2000", 1, R"({"code":"2000"})");
  auto computed = call();
  ASSERT_FALSE(computed);
  EXPECT_EQ(text_of(computed.error()), "missing field `name` at line 1 column 15");
  EXPECT_TRUE(served_rows(builder).empty());
}

// Statement 7 is missing after statement 6 and before statement 8.
TEST_F(ReadCloseTest, AStatementGapIsBetweenTheStatementItFollowsAndTheOneItPrecedes) {
  // The reporting date, 2023-11-10, lies within nov-a, the period the call shows. The run's input
  // and the staged dataset share the name bank, and the finding sits in that dataset's first
  // version.
  builder.add_run({.id = "run-1", .recon = "r1"});
  add_reporting_date(builder, "run-1", "2023-11-10");
  builder.add_run_input({.run_id = "run-1", .name = "bank"});
  add_staged_dataset(builder, "d-bank", "bank");
  add_staged_version_with(
      builder, "d-bank", 1,
      "[" + findings_attestation({{.account = "1234-00", .number = 7, .after = 6, .before = 8}}) +
          "]");
  auto answer = call();
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["period"]["expected"],
            json::parse(R"([{"source":"corpus","input":"bank",)"
                        R"("expected":"statement 7 · account 1234-00",)"
                        R"("when":"between statement 6 and 8"}])"));
}

// An empty workspace is answered and not refused. Without the dispatcher the answer has no
// workspace member.
TEST(ReadClose, NoPeriodAtAllGivesANullPeriod) {
  WorkspaceBuilder builder;
  auto store = open_store(builder, OpenMode::ReadOnly);
  FixedClock clock{Instant{kStart}};
  auto answer = read_close({builder.folder(), store, clock}, {}, json::object());
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(*answer, json::parse(R"({"period":null,"periods":[]})"));
}

}  // namespace
}  // namespace pelcro::testing
