/*
 * Reads the sample run's record with a different change per case and checks what its second pass
 * then holds. Each case takes the same path through the shared fixture: a fresh document is built,
 * changed and parsed as a whole, the fault's description or "ok" is compared, and the figures are
 * looked at only after a read that succeeded. The first table covers the figures and the second
 * the thresholds, both run by the one test body.
 */
#include "run/second_pass_figures.hpp"

#include <gtest/gtest.h>

#include "run_test_support.hpp"

namespace pelcro::run::testing {
namespace {

class SecondPassRecords : public RecordMutation {};
TEST_P(SecondPassRecords, Reads) { read_and_check(); }

constexpr const char* kPass = "/second_pass";
constexpr const char* kThresholds = "/second_pass/thresholds";

INSTANTIATE_TEST_SUITE_P(
    Figures, SecondPassRecords,
    ::testing::Values(
        MutationCase{
            "as the run wrote them", [](ojson&) {}, "ok",
            [](const RunRecord& r) {
              // ASSERT_TRUE returns from the lambda when there is no second pass, which the
              // dereferences below rely on.
              ASSERT_TRUE(r.second_pass);
              EXPECT_EQ(r.second_pass->per_blocker,
                        (std::vector<BlockerFigures>{{"amount", 9, 3, 0}}));
              EXPECT_EQ(r.second_pass->code_like, (std::vector<NamedCount>{{"reference", 2}}));
              EXPECT_EQ(r.second_pass->thresholds, (ThresholdsInForce{900, 700, 50, {}, {}, {}}));
              EXPECT_EQ(r.second_pass->cap, 16u);
            }},
        MutationCase{"null", set(kPass, nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.second_pass); }},
        MutationCase{"an empty object", set(kPass, ojson::object()), "missing field `status`"},
        MutationCase{"status twice", repeat(kPass, "status", "again"), "duplicate field `status`"},
        MutationCase{"named counts kept in order with repeats",
                     set("/second_pass/outside_charset",
                         ojson::parse(R"([["b",1],["a",2],["b",3],["",0]])")),
                     "ok",
                     [](const RunRecord& r) {
                       // Vectors compare in order, so this fails if the reader sorts the names,
                       // adds the two "b" counts up to 4, keeps one of them, or drops the empty
                       // name with its 0.
                       EXPECT_EQ(r.second_pass->outside_charset,
                                 (std::vector<NamedCount>{{"b", 1}, {"a", 2}, {"b", 3}, {"", 0}}));
                     }},
        MutationCase{"a named count of one element",
                     set("/second_pass/code_like", ojson::parse(R"([["a"]])")),
                     "invalid length 1, expected a tuple of size 2"},
        MutationCase{"a named count of three",
                     set("/second_pass/code_like", ojson::parse(R"([["a",1,2]])")),
                     "trailing characters"},
        MutationCase{"a named count of -1",
                     set("/second_pass/code_like", ojson::parse(R"([["a",-1]])")),
                     "invalid value: integer `-1`, expected u64"},
        MutationCase{"a named count of 1.5",
                     set("/second_pass/code_like", ojson::parse(R"([["a",1.5]])")),
                     "invalid type: floating point `1.5`, expected u64"},
        MutationCase{"empty lists",
                     [](ojson& d) {
                       at(d, kPass)["per_blocker"] = ojson::array();
                       at(d, kPass)["code_like"] = ojson::array();
                       at(d, kPass)["outside_charset"] = ojson::array();
                     },
                     "ok"},
        MutationCase{"cap at the top of 32 bits", set("/second_pass/cap", 4'294'967'295ULL), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.second_pass->cap, 4'294'967'295u); }},
        MutationCase{"cap beyond 32 bits", set("/second_pass/cap", 4'294'967'296ULL),
                     "invalid value: integer `4294967296`, expected u32"},
        MutationCase{"a count as text", set("/second_pass/items", "4"),
                     "invalid type: string \"4\", expected u64"},
        MutationCase{"undeclared members anywhere",
                     [](ojson& d) {
                       // Three levels each get an unknown member of another type (number, list,
                       // null), and the read must still succeed.
                       at(d, kPass)["x"] = 1;
                       at(d, "/second_pass/per_blocker/0")["x"] = ojson::array();
                       at(d, kThresholds)["x"] = nullptr;
                     },
                     "ok"}),
    CaseName{});

// `accept` may be absent or null with the same result, while `refer` and `margin` are required.
// These numbers are signed 32-bit: a margin of -5 reads, and 2147483648 is one more than the type
// holds.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, SecondPassRecords,
    ::testing::Values(
        MutationCase{"without accept", erase(kThresholds, "accept"), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.second_pass->thresholds.accept); }},
        MutationCase{"accept null", set("/second_pass/thresholds/accept", nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.second_pass->thresholds.accept); }},
        MutationCase{"without refer", erase(kThresholds, "refer"), "missing field `refer`"},
        MutationCase{"without margin", erase(kThresholds, "margin"), "missing field `margin`"},
        MutationCase{"at null and set_by absent",
                     [](ojson& d) {
                       // One member is set to null and the other removed, so that the case covers
                       // both ways of giving no value.
                       at(d, kThresholds)["at"] = nullptr;
                       at(d, kThresholds).erase("set_by");
                     },
                     "ok",
                     [](const RunRecord& r) {
                       EXPECT_FALSE(r.second_pass->thresholds.at);
                       EXPECT_FALSE(r.second_pass->thresholds.set_by);
                     }},
        MutationCase{"a negative margin", set("/second_pass/thresholds/margin", -5), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.second_pass->thresholds.margin, -5); }},
        MutationCase{"refer beyond 32 bits", set("/second_pass/thresholds/refer", 2'147'483'648LL),
                     "invalid value: integer `2147483648`, expected i32"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::run::testing
