#include "run/run_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#include "run_test_support.hpp"
#include "support/case_name.hpp"

namespace pelcro::run::testing {
namespace {

TEST(RunRecord, TheWrittenRecordReadsWithEveryField) {
  auto record = parse_run_record(document_text(pelcro::testing::run_record_json(sample_run())));
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->run, "run-1");
  EXPECT_EQ(record->reconciliation, "r1");
  EXPECT_EQ(record->configuration, "cfg1");
  EXPECT_EQ(record->reason_set_version, 3u);
  EXPECT_EQ(record->rid_version, 2u);
  EXPECT_EQ(record->engine_version, "0.9.4");
  EXPECT_EQ(record->duckdb_version, "v1.5.0");
  EXPECT_EQ(record->threads, 4u);
  EXPECT_EQ(record->threads_effective, 4u);
  EXPECT_EQ(record->memory_limit, 8'589'934'592u);
  EXPECT_EQ(record->memory_source, "system");
  EXPECT_EQ(record->staging, StagingChoice::always);
  EXPECT_EQ(record->sides, (std::vector<SideFigures>{{"left", "bank_statement", 11, 9, 10},
                                                     {"right", "general_ledger", 7, 7, 7}}));
  EXPECT_EQ(record->groups, 10u);
  EXPECT_EQ(record->members, 18u);
  ASSERT_EQ(record->reasons.size(), 15u);
  EXPECT_EQ(record->reasons.front(), (ReasonCount{"excluded_by_filter", 1, 2}));
  EXPECT_EQ(record->reasons.back(), (ReasonCount{"matched", 6, 12}));
  EXPECT_EQ(record->residual_limit, 1'000'000u);
  ASSERT_EQ(record->excluded.size(), 1u);
  EXPECT_EQ(record->excluded[0], (ExcludedFigure{"bank_statement",
                                                 "left",
                                                 "amount <> 0",
                                                 2,
                                                 2,
                                                 {{2, "bank_statement", "amount is zero", 2}}}));
  EXPECT_EQ(record->buckets[0], (std::vector<BucketRef>{{"amount.tolerance", "small"}}));
  ASSERT_EQ(record->as_of.size(), 1u);
  EXPECT_EQ(record->as_of[0].side, "left");
  EXPECT_EQ(record->as_of[0].report.instant, Instant{1'700'000'000'000'000});
  EXPECT_FALSE(record->as_of[0].restated);
  EXPECT_EQ(record->plan.inputs, (SidePair<std::string>{"bank_statement", "general_ledger"}));
  EXPECT_EQ(record->phases,
            (std::vector<PhaseTime>{{"read", 120, {}, {}, {}}, {"match", 340, {}, {}, {}}}));
  EXPECT_EQ(record->peak_memory, 268'435'456u);
  EXPECT_EQ(record->peak_rise, 67'108'864u);
  ASSERT_TRUE(record->second_pass);
  EXPECT_EQ(record->second_pass->method, "weighted");
  ASSERT_TRUE(record->variance);
  EXPECT_EQ(record->variance->measure, "amount");
}

// The thirty members: 23 required, then the 7 that may be left out.
const char* const kRequired[] = {"run",
                                 "reconciliation",
                                 "configuration",
                                 "reason_set_version",
                                 "rid_version",
                                 "engine_version",
                                 "duckdb_version",
                                 "threads_effective",
                                 "memory_limit",
                                 "memory_source",
                                 "staging",
                                 "sides",
                                 "groups",
                                 "members",
                                 "reasons",
                                 "residual",
                                 "residual_withheld",
                                 "residual_limit",
                                 "excluded",
                                 "ignored",
                                 "buckets",
                                 "reported",
                                 "plan"};

std::vector<MutationCase> missing_cases() {
  std::vector<MutationCase> cases;
  for (const char* key : kRequired) {
    cases.push_back({std::string("without ") + key, erase("", key),
                     std::string("missing field `") + key + "`"});
  }
  return cases;
}

class RunRecordFields : public RecordMutation {};
TEST_P(RunRecordFields, Reads) { read_and_check(); }

INSTANTIATE_TEST_SUITE_P(Missing, RunRecordFields, ::testing::ValuesIn(missing_cases()),
                         CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Optional, RunRecordFields,
    ::testing::Values(MutationCase{"without threads", erase("", "threads"), "ok",
                                   [](const RunRecord& r) { EXPECT_FALSE(r.threads); }},
                      MutationCase{"threads null", set("/threads", nullptr), "ok",
                                   [](const RunRecord& r) { EXPECT_FALSE(r.threads); }},
                      MutationCase{"without as_of and phases",
                                   [](ojson& d) {
                                     d.erase("as_of");
                                     d.erase("phases");
                                   },
                                   "ok",
                                   [](const RunRecord& r) {
                                     EXPECT_TRUE(r.as_of.empty());
                                     EXPECT_TRUE(r.phases.empty());
                                   }},
                      MutationCase{"as_of null", set("/as_of", nullptr),
                                   "invalid type: null, expected a sequence"},
                      MutationCase{"phases null", set("/phases", nullptr),
                                   "invalid type: null, expected a sequence"},
                      MutationCase{"peak figures null",
                                   [](ojson& d) {
                                     d["peak_memory"] = nullptr;
                                     d.erase("peak_rise");
                                   },
                                   "ok",
                                   [](const RunRecord& r) {
                                     EXPECT_FALSE(r.peak_memory);
                                     EXPECT_FALSE(r.peak_rise);
                                   }},
                      MutationCase{"second pass and variance absent",
                                   [](ojson& d) {
                                     d.erase("second_pass");
                                     d.erase("variance");
                                   },
                                   "ok",
                                   [](const RunRecord& r) {
                                     EXPECT_FALSE(r.second_pass);
                                     EXPECT_FALSE(r.variance);
                                   }},
                      MutationCase{"an undeclared member is skipped",
                                   set("/Run", ojson::parse(R"({"run":[1,{"x":null}]})")), "ok",
                                   [](const RunRecord& r) { EXPECT_EQ(r.run, "run-1"); }},
                      MutationCase{"an undeclared member may repeat",
                                   [](ojson& d) {
                                     d["extra"] = 1;
                                     add_repeat(d, "extra", "again");
                                   },
                                   "ok"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Refused, RunRecordFields,
    ::testing::Values(MutationCase{"run repeated", repeat("", "run", "run-2"),
                                   "duplicate field `run`"},
                      MutationCase{"groups as text", set("/groups", "10"),
                                   "invalid type: string \"10\", expected u64"},
                      MutationCase{"groups negative", set("/groups", -1),
                                   "invalid value: integer `-1`, expected u64"},
                      MutationCase{"groups as a fraction", set("/groups", 10.0),
                                   "invalid type: floating point `10.0`, expected u64"},
                      MutationCase{"reason set version beyond 32 bits",
                                   set("/reason_set_version", 4'294'967'296ULL),
                                   "invalid value: integer `4294967296`, expected u32"},
                      MutationCase{"members with a fraction", set("/members", 1.5),
                                   "invalid type: floating point `1.5`, expected u64"},
                      MutationCase{"run as a number", set("/run", 1),
                                   "invalid type: integer `1`, expected a string"},
                      MutationCase{"staging as another word", set("/staging", "sometimes"),
                                   "unknown variant `sometimes`, expected `always` or `never`"},
                      MutationCase{"staging as a number", set("/staging", 1),
                                   "invalid type: integer `1`, expected variant identifier"},
                      MutationCase{"sides null", set("/sides", nullptr),
                                   "invalid type: null, expected a sequence"},
                      MutationCase{"a phase without millis", erase("/phases/0", "millis"),
                                   "missing field `millis`"},
                      MutationCase{"a phase's peak_after as text", set("/phases/0/peak_after", "1"),
                                   "invalid type: string \"1\", expected u64"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Accepted, RunRecordFields,
    ::testing::Values(
        MutationCase{"staging never", set("/staging", "never"), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.staging, StagingChoice::never); }},
        MutationCase{"staging in its object form",
                     set("/staging", ojson::parse(R"({"never":null})")), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.staging, StagingChoice::never); }},
        MutationCase{
            "groups at the top of 64 bits", set("/groups", 18'446'744'073'709'551'615ULL), "ok",
            [](const RunRecord& r) { EXPECT_EQ(r.groups, 18'446'744'073'709'551'615ULL); }}),
    CaseName{});

TEST(RunRecord, FaultsArePlacedWhereReadingStopped) {
  // Repeated: right after the second key.
  auto repeated = parse_run_record("{\"run\":\"a\",\n\"run\":\"b\"}");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "duplicate field `run` at line 2 column 5");

  // Missing: after the closing brace, on the document's last line.
  ojson d = pelcro::testing::run_record_json(sample_run());
  d.erase("plan");
  const std::string without_plan = d.dump(2);
  auto missing = parse_run_record(without_plan);
  ASSERT_FALSE(missing);
  const auto lines = std::count(without_plan.begin(), without_plan.end(), '\n') + 1;
  EXPECT_EQ(missing.error().text(),
            "missing field `plan` at line " + std::to_string(lines) + " column 1");

  // Retyped and out of range: just after the value.
  auto retyped = parse_run_record("{\n  \"groups\": \"10\"\n}");
  ASSERT_FALSE(retyped);
  EXPECT_EQ(retyped.error().text(),
            "invalid type: string \"10\", expected u64 at line 2 column 16");
  auto beyond = parse_run_record("{\"threads\": 4294967296}");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 22");
}

TEST(RunRecord, OnlyWhiteSpaceMayFollowTheDocument) {
  const std::string text = document_text(pelcro::testing::run_record_json(sample_run()));
  EXPECT_TRUE(parse_run_record(text + "\n\n \t\r\n"));
  auto second = parse_run_record(text + "\n{}");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "trailing characters at line 2 column 1");
}

TEST(Measured, ReadsItsThreeFields) {
  auto measured = parse_measured(
      R"({"peak_rise":7,"phases":[{"phase":"read","millis":5,"rise_peak":2}],"x":1})");
  ASSERT_TRUE(measured) << measured.error().text();
  EXPECT_EQ(*measured, (Measured{{{"read", 5, {}, {}, 2}}, std::nullopt, 7}));
  EXPECT_EQ(fault_of(parse_measured(R"({"peak_memory":5})")), "missing field `phases`");
  EXPECT_EQ(fault_of(parse_measured("")), "EOF while parsing a value");
}

// count_breaks over a record whose reasons are given.
RunRecord counted(std::uint64_t groups, std::vector<ReasonCount> reasons) {
  RunRecord r;
  r.run = "run-9";
  r.groups = groups;
  r.reasons = std::move(reasons);
  return r;
}

// Asked as run-asked, while the record calls itself run-9.
std::string breaks_of(const RunRecord& r, std::string_view asked = "run-asked") {
  auto breaks = count_breaks(r, asked);
  return breaks ? std::to_string(*breaks) : describe_error(breaks.error());
}

TEST(CountBreaks, GroupsLessMatchedLessExcluded) {
  EXPECT_EQ(breaks_of(counted(
                10, {{"matched", 6, 12}, {"value_differs", 3, 6}, {"excluded_by_filter", 1, 2}})),
            "3");
  EXPECT_EQ(breaks_of(counted(10, {{"matched", 10, 20}, {"excluded_by_filter", 0, 0}})), "0");
  // The first entry of a name counts.
  EXPECT_EQ(
      breaks_of(counted(10, {{"matched", 6, 0}, {"excluded_by_filter", 1, 0}, {"matched", 9, 0}})),
      "3");
}

TEST(CountBreaks, ARecordThatDoesNotCountBothCodesIsAnError) {
  EXPECT_EQ(breaks_of(counted(10, {{"matched", 6, 12}})), "every code is counted");
  EXPECT_EQ(breaks_of(counted(10, {{"excluded_by_filter", 6, 12}})), "every code is counted");
  EXPECT_EQ(breaks_of(counted(10, {{"Matched", 6, 12}, {"excluded_by_filter", 1, 1}})),
            "every code is counted");
  auto missing = count_breaks(counted(10, {}), "run-9");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is_refusal());
}

TEST(CountBreaks, FiguresAboveTheGroupsAreAnErrorNotAWrap) {
  const std::string above =
      "run run-asked counts more groups matched or excluded by a filter than its 10 groups";
  EXPECT_EQ(breaks_of(counted(10, {{"matched", 10, 0}, {"excluded_by_filter", 1, 0}})), above);
  EXPECT_EQ(breaks_of(counted(
                10, {{"matched", 18'446'744'073'709'551'615ULL, 0}, {"excluded_by_filter", 1, 0}})),
            above);
  EXPECT_FALSE(
      count_breaks(counted(10, {{"matched", 11, 0}, {"excluded_by_filter", 0, 0}}), "run-9")
          .error()
          .is_refusal());
}

// The error names the run asked for, shown visibly, never the record's own "run".
struct OverCount {
  std::string name;
  std::string asked;
  std::string named;
};
void PrintTo(const OverCount& c, std::ostream* os) { *os << c.name; }

class CountBreaksNaming : public ::testing::TestWithParam<OverCount> {};
TEST_P(CountBreaksNaming, TheRunAskedFor) {
  const RunRecord over = counted(1, {{"matched", 2, 0}, {"excluded_by_filter", 0, 0}});
  EXPECT_EQ(breaks_of(over, GetParam().asked),
            "run " + GetParam().named +
                " counts more groups matched or excluded by a filter than its 1 groups");
}
INSTANTIATE_TEST_SUITE_P(
    Ids, CountBreaksNaming,
    ::testing::Values(OverCount{"another_id_than_the_records", "run-1", "run-1"},
                      OverCount{"the_records_own", "run-9", "run-9"},
                      OverCount{"a_line_feed", "run\n1", "run\u23CE1"},
                      OverCount{"a_tab_and_an_override", "a\tb\u202E", "a b\uFFFD"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::run::testing
