/*
 * Applies at most one change to the plan of a sample run record's JSON, reads the result, and
 * expects either ok with checks on the typed RunRecord or the text of the reader's error. The four
 * suites share one fixture and one test body; they cover the plan's own members, the policy, the
 * key and compared columns with their groups, and supersession with findings. Between them they
 * pin down which members may be absent, null, repeated or undeclared, which differs from one part
 * of the plan to the next.
 */
#include "run/match_plan.hpp"

#include <gtest/gtest.h>

#include "run_test_support.hpp"

namespace pelcro::run::testing {
namespace {

// Adds nothing to its base, but is needed as a type: googletest ties a suite name to one fixture
// class, and PlanValueRecords derives from the same base.
class MatchPlanRecords : public RecordMutation {};
// One body serves all four instantiations, so a new case needs only another MutationCase.
TEST_P(MatchPlanRecords, Reads) { read_and_check(); }

// The adjacent literals join into one sentence listing the policy's five members in order, so
// adding or renaming a member changes this text too. The policy refuses the undeclared `strict`,
// while the plan, a key part and a compared column accept it.
const char* const kPolicyFault =
    "unknown field `strict`, expected one of `residual_limit`, `excluded_rows_limit`, `nett`, "
    "`max_left`, "
    "`max_right`";

// A pair must have exactly two elements: one gives an invalid length, while a third gives trailing
// characters, because the reader already has its two and finds more before the array closes. The
// window 4294967296 is 2^32, one above the largest u32.
INSTANTIATE_TEST_SUITE_P(
    Plan, MatchPlanRecords,
    ::testing::Values(
        MutationCase{"the plan as the run wrote it", [](ojson&) {}, "ok",
                     [](const RunRecord& r) {
                       EXPECT_EQ(r.plan.keys.size(), 1u);
                       EXPECT_EQ(r.plan.keys[0].name, "reference");
                       // A failed ASSERT returns from the lambda, so compared[0] is not touched
                       // when the list is empty.
                       ASSERT_EQ(r.plan.compared.size(), 1u);
                       // Index 0 of a pair is the left side and 1 the right. The extra parentheses
                       // keep the comma inside the braces from splitting the macro's arguments.
                       EXPECT_EQ(r.plan.compared[0].kind[1], (Kind{Kind::Variant::decimal, 2}));
                       EXPECT_FALSE(r.plan.grouping);
                       EXPECT_TRUE(r.plan.supersession.empty());
                     }},
        MutationCase{"grouping absent", erase("/plan", "grouping"), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.plan.grouping); }},
        MutationCase{
            "a grouping",
            set("/plan/grouping", ojson::parse(R"({"side":"right","by":[1],"measures":[0]})")),
            "ok",
            [](const RunRecord& r) {
              // The two lists hold different numbers, so a reader that swapped by and measures
              // would fail here.
              EXPECT_EQ(r.plan.grouping, (GroupingPlan{Side::right, {1}, {0}}));
            }},
        MutationCase{
            "a grouping's side in capitals",
            set("/plan/grouping", ojson::parse(R"({"side":"Right","by":[],"measures":[]})")),
            "unknown variant `Right`, expected `left` or `right`"},
        MutationCase{"inputs of one", set("/plan/inputs", ojson::array({"bank"})),
                     "invalid length 1, expected a tuple of size 2"},
        MutationCase{"inputs of three", set("/plan/inputs", ojson::array({"a", "b", "c"})),
                     "trailing characters"},
        MutationCase{"an undeclared member of the plan", set("/plan/strict", true), "ok"},
        MutationCase{"without reported", erase("/plan", "reported"), "missing field `reported`"},
        MutationCase{"keys repeated", repeat("/plan", "keys", ojson::array()),
                     "duplicate field `keys`"},
        MutationCase{"compared as an object", set("/plan/compared", ojson::object()),
                     "invalid type: map, expected a sequence"},
        MutationCase{"a key part's window beyond 32 bits",
                     set("/plan/keys/0/window", 4'294'967'296ULL),
                     "invalid value: integer `4294967296`, expected u32"},
        MutationCase{"carry of one side", set("/plan/carry", ojson::parse(R"([["memo"]])")),
                     "invalid length 1, expected a tuple of size 2"},
        MutationCase{"carried columns", set("/plan/carry", ojson::parse(R"([["memo"],[]])")), "ok",
                     [](const RunRecord& r) {
                       EXPECT_EQ(r.plan.carry[0], std::vector<std::string>{"memo"});
                     }}),
    CaseName{});

// Null is not the same for each limit. residual_limit and excluded_rows_limit are plain u64 values
// and refuse it, while nett, max_left and max_right are optional and read it as unset.
INSTANTIATE_TEST_SUITE_P(
    Policy, MatchPlanRecords,
    ::testing::Values(
        MutationCase{"an empty policy", [](ojson&) {}, "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.plan.policy, MatchPolicy{}); }},
        MutationCase{
            "every limit",
            set("/plan/policy",
                ojson::parse(R"({"residual_limit":5,"excluded_rows_limit":6,)"
                             R"("nett":{"absolute":"0.01"},"max_left":7,"max_right":null})")),
            "ok",
            [](const RunRecord& r) {
              // The distinct values 5, 6 and 7 show that each limit lands in its own member. The
              // nett amount stays the text 0.01; it is not turned into a Decimal.
              EXPECT_EQ(r.plan.policy, (MatchPolicy{5, 6, ToleranceDecl{"0.01", {}, {}}, 7, {}}));
            }},
        MutationCase{"residual_limit null", set("/plan/policy/residual_limit", nullptr),
                     "invalid type: null, expected u64"},
        MutationCase{"excluded_rows_limit null", set("/plan/policy/excluded_rows_limit", nullptr),
                     "invalid type: null, expected u64"},
        MutationCase{"max_left null", set("/plan/policy/max_left", nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.plan.policy.max_left); }},
        MutationCase{"an unknown member of the policy", set("/plan/policy/strict", true),
                     kPolicyFault},
        MutationCase{"nett null", set("/plan/policy/nett", nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.plan.policy.nett); }}),
    CaseName{});

// Reading checks the form of the columns, not whether their numbers refer to anything: group 99 is
// kept as given.
INSTANTIATE_TEST_SUITE_P(
    Columns, MatchPlanRecords,
    ::testing::Values(
        MutationCase{
            "a compared column with only what it needs",
            set("/plan/compared/0",
                ojson::parse(R"({"name":"memo","left":"m","right":"m",)"
                             R"("kind":[{"kind":"text"},{"kind":"text"}],"qualifying":true})")),
            "ok",
            [](const RunRecord& r) {
              // These five are optional and come back empty when left out. qualifying is not, as
              // the next case shows by erasing it.
              const Compared& c = r.plan.compared[0];
              EXPECT_FALSE(c.tolerance);
              EXPECT_FALSE(c.window);
              EXPECT_FALSE(c.unit);
              EXPECT_FALSE(c.sign);
              EXPECT_FALSE(c.group);
              EXPECT_TRUE(c.qualifying);
            }},
        MutationCase{"a compared column without qualifying",
                     erase("/plan/compared/0", "qualifying"), "missing field `qualifying`"},
        MutationCase{"an undeclared member of a compared column", set("/plan/compared/0/strict", 1),
                     "ok"},
        MutationCase{"an undeclared member of a key part", set("/plan/keys/0/strict", 1), "ok"},
        MutationCase{"a key part's window", set("/plan/keys/0/window", 3), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.plan.keys[0].window, 3u); }},
        MutationCase{"a group position is not checked", set("/plan/compared/0/group", 99), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.plan.compared[0].group, 99u); }},
        MutationCase{"a comparison group",
                     set("/plan/groups",
                         ojson::parse(R"([{"name":"totals","members":[0],"qualifying":[]}])")),
                     "ok",
                     [](const RunRecord& r) {
                       // An empty qualifying list is accepted, but leaving the member out is an
                       // error.
                       EXPECT_EQ(r.plan.groups, (std::vector<GroupPlan>{{"totals", {0}, {}}}));
                     }},
        MutationCase{"a comparison group without qualifying",
                     set("/plan/groups", ojson::parse(R"([{"name":"totals","members":[0]}])")),
                     "missing field `qualifying`"}),
    CaseName{});

// A complete entry that the failing cases copy and spoil in one member, so the error can come only
// from that member. It is defined above the suite so that it is initialised before the cases use
// it.
const ojson kSupersession = ojson::parse(
    R"({"side":"left","id":"txn","refers":"replaces","kind":"kind","amendment":["amend"],"cancellation":[]})");

INSTANTIATE_TEST_SUITE_P(
    SupersessionAndFindings, MatchPlanRecords,
    ::testing::Values(
        MutationCase{"a supersession entry",
                     set("/plan/supersession", ojson::array({kSupersession})), "ok",
                     [](const RunRecord& r) {
                       // amendment holds one word and cancellation none, so swapped lists would
                       // show.
                       EXPECT_EQ(r.plan.supersession,
                                 (std::vector<SupersessionPlan>{
                                     {Side::left, "txn", "replaces", "kind", {"amend"}, {}}}));
                     }},
        MutationCase{"a supersession side in capitals", set("/plan/supersession", ojson::array({[] {
                                                              // Changes a copy, since the shared entry is const.
                                                              ojson s = kSupersession;
                                                              s["side"] = "Left";
                                                              return s;
                                                            }()})),
                     "unknown variant `Left`, expected `left` or `right`"},
        MutationCase{"a supersession entry without refers",
                     set("/plan/supersession", ojson::array({[] {
                           ojson s = kSupersession;
                           s.erase("refers");
                           return s;
                         }()})),
                     "missing field `refers`"},
        MutationCase{
            "a finding without rule",
            set("/plan/reported", ojson::parse(R"([{"severity":"reported","message":"m"}])")), "ok",
            [](const RunRecord& r) {
              // rule may be left out and stays empty; severity accepts just the two words named in
              // the next case's error.
              EXPECT_EQ(r.plan.reported, (std::vector<Finding>{{Severity::reported, {}, "m"}}));
            }},
        MutationCase{
            "a finding of another severity",
            set("/plan/reported", ojson::parse(R"([{"severity":"warning","message":"m"}])")),
            "unknown variant `warning`, expected `refused` or `reported`"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::run::testing
