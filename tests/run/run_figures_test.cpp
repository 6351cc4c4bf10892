#include "run/run_figures.hpp"

#include <gtest/gtest.h>

#include "run_test_support.hpp"

namespace pelcro::run::testing {
namespace {

class RunFiguresRecords : public RecordMutation {};
TEST_P(RunFiguresRecords, Reads) { read_and_check(); }

const ojson kRestatement = ojson::parse(
    R"({"source":"bank","instant":{"utc_micros":5},"asked":{"by":"reporting_date","date":"2023-11-14"},)"
    R"("against":"v1","changed":1,"new":0,"gone":0,"coverage_removed":0,"keys":[]})");

INSTANTIATE_TEST_SUITE_P(
    Exclusions, RunFiguresRecords,
    ::testing::Values(
        MutationCase{"an exclusion without filters", erase("/excluded/0", "filters"), "ok",
                     [](const RunRecord& r) { EXPECT_TRUE(r.excluded[0].filters.empty()); }},
        MutationCase{"filters null", set("/excluded/0/filters", nullptr),
                     "invalid type: null, expected a sequence"},
        MutationCase{"a filter's fails as a number", set("/excluded/0/filters/0/fails", 3),
                     "invalid type: integer `3`, expected a string"},
        MutationCase{"a filter index beyond 32 bits",
                     set("/excluded/0/filters/0/index", 4'294'967'296ULL),
                     "invalid value: integer `4294967296`, expected u32"},
        MutationCase{"a filter without rows", erase("/excluded/0/filters/0", "rows"),
                     "missing field `rows`"},
        MutationCase{"an exclusion's expr repeated", repeat("/excluded/0", "expr", "x"),
                     "duplicate field `expr`"},
        MutationCase{"an exclusion's side is not checked", set("/excluded/0/side", "LEFT"), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.excluded[0].side, "LEFT"); }}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    SidesAndReasons, RunFiguresRecords,
    ::testing::Values(
        MutationCase{"a side's word is not checked", set("/sides/0/side", "ours"), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.sides[0].side, "ours"); }},
        MutationCase{"a side without items", erase("/sides/1", "items"), "missing field `items`"},
        MutationCase{"a side's rows negative", set("/sides/0/rows", -3),
                     "invalid value: integer `-3`, expected u64"},
        MutationCase{"a reason without members", erase("/reasons/3", "members"),
                     "missing field `members`"},
        MutationCase{"a reason's code repeated", repeat("/reasons/0", "code", "matched"),
                     "duplicate field `code`"},
        MutationCase{"an unknown reason code is kept", set("/reasons/2/code", "not_a_code"), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.reasons[2].code, "not_a_code"); }}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Buckets, RunFiguresRecords,
    ::testing::Values(MutationCase{"two empty lists", set("/buckets", ojson::parse("[[],[]]")),
                                   "ok",
                                   [](const RunRecord& r) {
                                     EXPECT_TRUE(r.buckets[0].empty());
                                     EXPECT_TRUE(r.buckets[1].empty());
                                   }},
                      MutationCase{"one list", set("/buckets", ojson::parse("[[]]")),
                                   "invalid length 1, expected a tuple of size 2"},
                      MutationCase{"three lists", set("/buckets", ojson::parse("[[],[],[]]")),
                                   "trailing characters"},
                      MutationCase{"an object", set("/buckets", ojson::object()),
                                   "invalid type: map, expected a tuple of size 2"},
                      MutationCase{"a bucket without its name", erase("/buckets/1/0", "bucket"),
                                   "missing field `bucket`"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    AsOf, RunFiguresRecords,
    ::testing::Values(MutationCase{"without restated", erase("/as_of/0", "restated"), "ok",
                                   [](const RunRecord& r) { EXPECT_FALSE(r.as_of[0].restated); }},
                      MutationCase{"with a restatement", set("/as_of/0/restated", kRestatement),
                                   "ok",
                                   [](const RunRecord& r) {
                                     ASSERT_TRUE(r.as_of[0].restated);
                                     EXPECT_EQ(r.as_of[0].restated->against, "v1");
                                   }},
                      MutationCase{"a report null", set("/as_of/0/report", nullptr),
                                   "invalid type: null, expected struct WindowReport"},
                      MutationCase{"a report without its instant",
                                   erase("/as_of/0/report", "instant"), "missing field `instant`"},
                      MutationCase{"a restatement without against",
                                   set("/as_of/0/restated",
                                       [] {
                                         ojson r = kRestatement;
                                         r.erase("against");
                                         return r;
                                       }()),
                                   "missing field `against`"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::run::testing
