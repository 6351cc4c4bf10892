// open_break's answers on groups whose lines and members do not line up, kept byte for byte:
// the texts below were written by the reader that paired each line by scanning the members and
// named the rows as literals, and every later reader must answer the same. The large answers
// are kept as their length and BLAKE3 digest.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/gate.hpp"
#include "agent_fixture.hpp"
#include "common/digest.hpp"
#include "results/results_access.hpp"
#include "support/case_name.hpp"
#include "support/duckdb_files.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/run_record_writer.hpp"

namespace pelcro::testing {
namespace {

// The priority stored with groups 4 to 6; the kept answers for 4 and 5 give it as the reason code
// no_counterpart.
constexpr std::uint8_t kNoCounterpart = 10;

// Groups 0 to 2 as review_run has them; 3 a duplicate key of 3,000 left and 2,000 right lines
// whose rids run in another order than their rows, a third of them anchors, one in eleven
// excluded, some rows doubled in the prepared tables (the copy no member claims) and some
// claimed by two members, with members whose rows the tables lack; 4 the same in a few lines;
// 5 only excluded members; 6 a member on side 2.
RunDescription golden_run() {
  RunDescription run = review_run("run-1");
  // Appended after the groups of review_run, so it becomes group 3, the id that kReshapeSql
  // selects. A group added before it would send the reshaping elsewhere.
  run.groups.push_back(
      {.code = "duplicate_key", .left = 3'000, .right = 2'000, .occurrences = 3'000});
  return run;
}

// The reference is the one cell that differs between lines, with L or R for the side, so an answer
// shows which table and row a line came from. Copies of one row are identical, which leaves role
// and order to tell them apart.
PreparedRow line(std::int64_t row, const char* reference) {
  return {.row = row,
          .cells = {{"reference", reference}, {"amount", "7.50"}, {"amount__orig", "7.50"}}};
}

ResultsRows golden_rows() {
  ResultsRows x;
  // The item counts are a fixed 3 and 2 and do not follow the members below: group 4 has five on
  // the left and three on the right.
  for (std::int64_t id : {4, 5, 6}) {
    x.match_group.push_back({.group_id = id,
                             .kind = "unmatched",
                             .cardinality = "many_to_many",
                             .items_left = 3,
                             .items_right = 2,
                             .primary_priority = kNoCounterpart});
  }
  // In group 4 the left rids rise from 10 to 14 while their rows run 7000, 7002, 7001, 7000, 9999.
  // Row 7000 is thus claimed twice, and 9999 has no line in prepared_left.
  x.match_member = {{.group_id = 4, .side = 0, .rid = 10, .row = 7000, .role = "anchor"},
                    {.group_id = 4, .side = 0, .rid = 11, .row = 7002},
                    {.group_id = 4, .side = 0, .rid = 12, .row = 7001, .role = "excluded"},
                    {.group_id = 4, .side = 0, .rid = 13, .row = 7000, .role = "second"},
                    {.group_id = 4, .side = 0, .rid = 14, .row = 9999},
                    {.group_id = 4, .side = 1, .rid = 1, .row = 7002, .role = "anchor"},
                    {.group_id = 4, .side = 1, .rid = 2, .row = 7000, .role = "excluded"},
                    {.group_id = 4, .side = 1, .rid = 3, .row = 7001},
                    {.group_id = 5, .side = 0, .rid = 1, .row = 7003, .role = "excluded"},
                    {.group_id = 5, .side = 1, .rid = 1, .row = 7003, .role = "excluded"},
                    {.group_id = 6, .side = 0, .rid = 1, .row = 7001},
                    {.group_id = 6, .side = 2, .rid = 2, .row = 7002}};
  // Copies are set against claims in group 4: left 7000 has two lines for two members, left 7002
  // three lines for one, right 7002 two for one. Left 7001 and right 7000 have only excluded
  // members there, so its answer does not show their cells.
  x.prepared_left = {line(7000, "L7000"), line(7000, "L7000"), line(7001, "L7001"),
                     line(7002, "L7002"), line(7002, "L7002"), line(7002, "L7002"),
                     line(7003, "L7003")};
  x.prepared_right = {line(7000, "R7000"), line(7001, "R7001"), line(7002, "R7002"),
                      line(7002, "R7002")};
  return x;
}

// Group 3 reshaped in place: rids in another order than rows, roles, doubled lines, doubly
// claimed rows and rows the tables lack.
constexpr std::string_view kReshapeSql =
    "UPDATE match_member SET rid = (\"row\" * 7919) % 10007 + 1 + side * 100000,\n"
    "    role = CASE WHEN \"row\" % 11 = 0 THEN 'excluded' WHEN \"row\" % 3 = 0 THEN 'anchor' ELSE "
    "'member' END\n"
    "    WHERE group_id = 3;\n"
    "INSERT INTO match_member SELECT group_id, side, rid + 50000, \"row\", 'second', bucket FROM "
    "match_member\n"
    "    WHERE group_id = 3 AND \"row\" % 97 = 5;\n"
    "INSERT INTO match_member VALUES (3, 0, 20, 5000000, 'member', NULL), (3, 1, 7, 5000001, "
    "'anchor', NULL);\n"
    "INSERT INTO prepared_left SELECT * FROM prepared_left WHERE __plc_row BETWEEN 3 AND 3002 AND\n"
    "    (__plc_row % 101 = 7 OR __plc_row % 97 = 5);\n"
    "INSERT INTO prepared_right SELECT * FROM prepared_right WHERE __plc_row BETWEEN 2 AND 2001 "
    "AND\n"
    "    __plc_row % 89 = 4;\n";

// Made items: 50 a few members out of row order, with an empty role, a doubled line, a row the
// table lacks; 51 a thousand members a side in descending row order.
void add_made_items(WorkspaceBuilder& builder) {
  // The kept answer has the left lines by row: 7000, 7000, 7001, 7002. One of the 7000 lines is
  // the copy no member claims; it fills the place of the member on row 8888, so four members still
  // give four lines. An empty role and an unclaimed copy both read as "row".
  add_made_item(builder, {.run = "run-1",
                          .item = 50,
                          .from = {1, 2},
                          .members = {{.side = 0, .rid = "9", .row = 7002, .role = "member"},
                                      {.side = 0, .rid = "4", .row = 7000, .role = ""},
                                      {.side = 0, .rid = "5", .row = 7001, .role = "anchor"},
                                      {.side = 0, .rid = "6", .row = 8888, .role = "member"},
                                      {.side = 1, .rid = "3", .row = 7002, .role = "member"},
                                      {.side = 1, .rid = "8", .row = 7001, .role = ""}},
                          .reason = "two in one"});
  MadeItemSpec wide{.run = "run-1", .item = 51, .from = {3}, .reason = "all of them"};
  // Left rows fall from 1002 to 3 while rids rise from 2000 to 2999, so sorting by one reverses
  // the other; right rows fall from 1001 to 2 together with rids 5000 to 4001. Rids are text here,
  // but all have four digits, so text order equals number order. An empty role goes to 250 of the
  // left members.
  for (std::int64_t i = 0; i < 1'000; ++i) {
    wide.members.push_back({.side = 0,
                            .rid = std::to_string(2'000 + i),
                            .row = 1'002 - i,
                            .role = i % 4 == 0 ? "" : "member"});
    wide.members.push_back(
        {.side = 1, .rid = std::to_string(5'000 - i), .row = 1'001 - i, .role = "anchor"});
  }
  add_made_item(builder, wide);
}

// GoogleTest builds a new fixture object for each test, so every case opens items of a freshly
// written run-1 and none sees another's changes.
class OpenBreakGolden : public AgentTest {
 protected:
  OpenBreakGolden() {
    builder.add_run(done_run_row(run));
    write_run_record(builder.folder(), run);
    write_run_results(builder.folder(), run, golden_rows());
    // Needs the tables write_run_results has just written. Its UPDATE precedes the inserts, or it
    // would overwrite the role second and the shifted rids. By the rid formula left row 3 gets
    // 3744 and row 4 gets 1656, so rid order is not row order. Exclusion is tested before anchor:
    // row 33, divisible by 11 and 3, is excluded. Adding 50000 keeps the second claimants clear of
    // the first ranges, 1 to 10007 on the left and 100001 to 110007 on the right.
    write_duckdb(results::results_path(builder.folder(), "run-1"), kReshapeSql);
    add_made_items(builder);
  }

  // Groups and made items share one numbering, so the same call opens both: 3 to 6 are groups, 50
  // and 51 made items.
  std::expected<nlohmann::json, CoreError> open(std::int64_t item) {
    return gate_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", item}});
  }

  // Initialised before the constructor body runs, although declared below it, so the body can
  // already use it.
  RunDescription run = golden_run();
};

struct SmallCase {
  std::string name;
  std::int64_t item;
  std::string answer;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SmallCase. Without it a failure would print the struct's raw bytes instead of the case's name.
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// beside the one the fixture already has.
class OpenBreakSmallGolden : public OpenBreakGolden,
                             public ::testing::WithParamInterface<SmallCase> {};

TEST_P(OpenBreakSmallGolden, AnswersAsBefore) {
  auto answer = open(GetParam().item);
  ASSERT_TRUE(answer) << text_of(answer.error());
  // dump() without an indent gives compact text, and nlohmann::json sorts object keys, so
  // insertion order of keys cannot cause a difference. The order inside arrays, such as members,
  // can.
  EXPECT_EQ(answer->dump(), GetParam().answer);
}

// Item 4 answers four left lines and two right, as many as each side's members that are not
// excluded. Left 7002 shows the effect: one copy reads member, one reads row in place of the
// member on 9999, and the third is left out. Excluded members come last, with an empty row. Item 5
// has nothing else, so its reference key is null and the evidence text says absent.
INSTANTIATE_TEST_SUITE_P(Items, OpenBreakSmallGolden,
                         ::
                             testing::
                                 Values(SmallCase{"few_lines_out_of_order", 4,
                                                  R"({"also":[],"comments":[],"decision":null,"evidence":{"balances":[],"carried":[],"columns":[],"keys":[["reference","L7000"]],"provenance":{"method":"exact-and-tolerance","pass":"first — exact and tolerance","rule":null,"version":"0.9.4"},"score":null},"item":4,"members":[{"role":"anchor","row":[["reference","L7000"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"second","row":[["reference","L7000"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"member","row":[["reference","L7002"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"row","row":[["reference","L7002"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"member","row":[["reference","R7001"],["amount","7.50"],["amount__orig","7.50"]],"side":"right"},{"role":"anchor","row":[["reference","R7002"],["amount","7.50"],["amount__orig","7.50"]],"side":"right"},{"role":"excluded","row":[],"side":"left"},{"role":"excluded","row":[],"side":"right"}],"narrative":{"code":"no_counterpart","enabled":true,"evidence":[{"anchor":"reason","id":"e1","label":"reason","text":"No item on the other side has this key."},{"anchor":"reason","id":"e2","label":"present on","text":"BANK and GL"},{"anchor":"keys","id":"e3","label":"key reference","text":"L7000"}],"narrative":null,"recon":"r1","run":"run-1","said":null,"state":"none","target":"item:4","withheld":null},"reason":{"code":"no_counterpart","detail":null,"label":"No counterpart","sentence":"No item on the other side has this key."},"run":"run-1","sides":["BANK","GL"],"workspace":{"id":"ws1","name":"Books"}})"},
                                        SmallCase{
                                            "only_excluded", 5,
                                            R"({"also":[],"comments":[],"decision":null,"evidence":{"balances":[],"carried":[],"columns":[],"keys":[["reference",null]],"provenance":{"method":"exact-and-tolerance","pass":"first — exact and tolerance","rule":null,"version":"0.9.4"},"score":null},"item":5,"members":[{"role":"excluded","row":[],"side":"left"},{"role":"excluded","row":[],"side":"right"}],"narrative":{"code":"no_counterpart","enabled":true,"evidence":[{"anchor":"reason","id":"e1","label":"reason","text":"No item on the other side has this key."},{"anchor":"reason","id":"e2","label":"present on","text":"BANK and GL"},{"anchor":"keys","id":"e3","label":"key reference","text":"absent"}],"narrative":null,"recon":"r1","run":"run-1","said":null,"state":"none","target":"item:5","withheld":null},"reason":{"code":"no_counterpart","detail":null,"label":"No counterpart","sentence":"No item on the other side has this key."},"run":"run-1","sides":["BANK","GL"],"workspace":{"id":"ws1","name":"Books"}})"},
                                        SmallCase{"made_out_of_order", 50, R"({"also":[],"comments":[],"decision":{"actor":"ann","at":1700000000000000,"from":[1,2],"kind":"match","nets":[],"reason":"two in one","warnings":[]},"evidence":{"balances":[],"carried":[],"columns":[],"keys":[],"provenance":{"method":null,"pass":"manual","rule":null,"version":null},"score":null},"item":50,"members":[{"role":"row","row":[["reference","L7000"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"row","row":[["reference","L7000"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"anchor","row":[["reference","L7001"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"member","row":[["reference","L7002"],["amount","7.50"],["amount__orig","7.50"]],"side":"left"},{"role":"row","row":[["reference","R7001"],["amount","7.50"],["amount__orig","7.50"]],"side":"right"},{"role":"member","row":[["reference","R7002"],["amount","7.50"],["amount__orig","7.50"]],"side":"right"}],"narrative":{"code":"matched","enabled":true,"evidence":[{"anchor":"reason","id":"e1","label":"reason","text":"Matched."},{"anchor":"reason","id":"e2","label":"present on","text":"BANK and GL"}],"narrative":null,"recon":"r1","run":"run-1","said":null,"state":"none","target":"item:50","withheld":null},"reason":{"code":"matched","detail":null,"label":"Matched","sentence":"Matched."},"run":"run-1","sides":["BANK","GL"],"workspace":{"id":"ws1","name":"Books"}})"}),
                         CaseName{});

// The member and byte counts hint at what kind of change broke the digest, which by itself tells
// only that something did.
struct LargeCase {
  std::string name;
  std::int64_t item;
  std::size_t members;
  std::size_t bytes;
  std::string digest;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class OpenBreakLargeGolden : public OpenBreakGolden,
                             public ::testing::WithParamInterface<LargeCase> {};

TEST_P(OpenBreakLargeGolden, AnswersAsBefore) {
  auto answer = open(GetParam().item);
  ASSERT_TRUE(answer) << text_of(answer.error());
  // Taken before the lookup below, since operator[] on a non-const json adds a key that is absent
  // and would alter the text.
  const std::string text = answer->dump();
  EXPECT_EQ((*answer)["members"].size(), GetParam().members);
  EXPECT_EQ(text.size(), GetParam().bytes);
  EXPECT_EQ(digest_hex(text), GetParam().digest);
}

// 5054 is 3000 + 2000 members, 52 second claimants (row % 97 = 5 holds for 31 of left rows 3 to
// 3002 and 21 of right rows 2 to 2001) and the 2 whose rows have no line. Item 51 stays at 2000, a
// thousand a side, although the reshaping doubles some lines in its range. Changing the fixture's
// rows can change these figures and digests.
INSTANTIATE_TEST_SUITE_P(
    Items, OpenBreakLargeGolden,
    ::testing::Values(LargeCase{"thousands_of_lines", 3, 5054, 546773,
                                "b090b289adbb55c0f67b33649ec051142709acf27da9c4271812637cca436b7b"},
                      LargeCase{
                          "made_of_two_thousand", 51, 2000, 228946,
                          "21109fccc543a54e94dd2278ad73663e9f37b87c5496dfb2b88a6b8cfd723ed5"}),
    CaseName{});

// Group 6 also has an ordinary member on side 0, yet the call fails as a whole rather than
// answering without the other one. The cause lies in the stored rows, not in the arguments, and
// the error does not count as a refusal.
TEST_F(OpenBreakGolden, AMemberOnNoSideFailsNamingTheGroup) {
  auto answer = open(6);
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()),
            "group 6 cannot be read: a member's side is 2, neither 0 nor 1");
  EXPECT_FALSE(answer.error().is_refusal());
}

}  // namespace
}  // namespace pelcro::testing
