// The forms of a run's records: objects by field name only, an array of their fields refused,
// while the values of types whose own rules take an array too (a decimal, an as-of read's
// report and restatement with what they hold) keep that form inside a run's record.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "run_test_support.hpp"
#include "support/case_name.hpp"

namespace pelcro::run::testing {
namespace {

// An object's member values in the order they stand: its positional form.
ojson positional(const ojson& object) {
  ojson values = ojson::array();
  for (const auto& member : object.items()) values.push_back(member.value());
  return values;
}

struct FormCase {
  std::string name;
  std::string pointer;                                // the record given as an array
  std::string expected;                               // "ok", or the record's expectation
  std::function<void(ojson&)> setup = [](ojson&) {};  // puts the record there, as an object
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// The document after `setup`, its record at `pointer` given as an array: the text, and the
// column of the fault, which stands before the array's bracket (the reader places a fault of a
// container it leaves unread there; the text is one line).
std::pair<std::string, std::uint64_t> with_array(ojson document, const FormCase& c) {
  c.setup(document);
  const ojson array = positional(at(document, c.pointer));
  at(document, c.pointer) = "\x02";
  std::string text = document_text(document);
  const std::string marker = R"("\u0002")";
  const std::size_t where = text.find(marker);
  text.replace(where, marker.size(), array.dump());
  return {text, where};
}

template <class Parse>
void check_form(const ojson& base, const FormCase& c, Parse parse) {
  const auto [text, column] = with_array(base, c);
  auto record = parse(text);
  if (c.expected != "ok") {
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error().text(), "invalid type: sequence, expected " + c.expected +
                                         " at line 1 column " + std::to_string(column));
    return;
  }
  ASSERT_TRUE(record) << record.error().text() << "\n" << text;
  ojson object_form = base;
  c.setup(object_form);
  auto same = parse(document_text(object_form));
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(*record, *same);
}

class RunRecordForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(RunRecordForms, ReadByNameOrAsTheirTypesAllow) {
  check_form(pelcro::testing::run_record_json(sample_run()), GetParam(), parse_run_record);
}

std::function<void(ojson&)> put(std::string pointer, const char* object) {
  return [pointer = std::move(pointer), value = ojson::parse(object)](ojson& d) {
    at(d, pointer) = value;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RunRecordForms,
    ::testing::Values(
        FormCase{"RunRecord", "", "struct RunRecord"},
        FormCase{"SideFigures", "/sides/0", "struct SideFigures"},
        FormCase{"ReasonCount", "/reasons/0", "struct ReasonCount"},
        FormCase{"ExcludedFigure", "/excluded/0", "struct ExcludedFigure"},
        FormCase{"FilterCount", "/excluded/0/filters/0", "struct FilterCount"},
        FormCase{"BucketRef", "/buckets/0/0", "struct BucketRef"},
        FormCase{"AsOfRead", "/as_of/0", "struct AsOfRead"},
        FormCase{"PhaseTime", "/phases/0", "struct PhaseTime"},
        FormCase{"MatchPlan", "/plan", "struct MatchPlan"},
        FormCase{"KeyPart", "/plan/keys/0", "struct KeyPart"},
        FormCase{"Compared", "/plan/compared/0", "struct Compared"},
        FormCase{"TolerancePlan", "/plan/compared/0/tolerance", "struct TolerancePlan"},
        FormCase{"Bounds", "/plan/compared/0/tolerance/default", "struct Bounds"},
        FormCase{
            "UnitSource Column", "/plan/compared/0/unit/0/Column",
            "struct variant UnitSource::Column",
            put("/plan/compared/0/unit/0", R"({"Column":{"name":"currency","column":"ccy"}})")},
        FormCase{"SignSource Direction", "/plan/compared/0/sign/0/Direction",
                 "struct variant SignSource::Direction",
                 put("/plan/compared/0/sign/0",
                     R"({"Direction":{"column":"dc","negative":[],"positive":[]}})")},
        FormCase{"GroupPlan", "/plan/groups/0", "struct GroupPlan",
                 put("/plan/groups", R"([{"name":"totals","members":[0],"qualifying":[]}])")},
        FormCase{"GroupingPlan", "/plan/grouping", "struct GroupingPlan",
                 put("/plan/grouping", R"({"side":"left","by":[],"measures":[]})")},
        FormCase{"MatchPolicy", "/plan/policy", "struct MatchPolicy",
                 put("/plan/policy", R"({"nett":null,"max_left":null,"max_right":null})")},
        FormCase{"ToleranceDecl", "/plan/policy/nett", "struct ToleranceDecl",
                 put("/plan/policy", R"({"nett":{"absolute":"0.01","relative":null}})")},
        FormCase{"SupersessionPlan", "/plan/supersession/0", "struct SupersessionPlan",
                 put("/plan/supersession",
                     R"([{"side":"left","id":"reference","refers":"replaces","kind":"kind",)"
                     R"("amendment":["amend"],"cancellation":["cancel"]}])")},
        FormCase{"Finding", "/plan/reported/0", "struct Finding",
                 put("/plan/reported", R"([{"severity":"reported","rule":"r","message":"m"}])")},
        FormCase{"SecondPassFigures", "/second_pass", "struct SecondPassFigures"},
        FormCase{"BlockerFigures", "/second_pass/per_blocker/0", "struct BlockerFigures"},
        FormCase{"ThresholdsInForce", "/second_pass/thresholds", "struct ThresholdsInForce"},
        FormCase{"VarianceRecord", "/variance", "struct VarianceRecord"},
        FormCase{"Labelling", "/variance/labelling", "struct Labelling"},
        FormCase{"JournalsRecord", "/variance/journals", "struct JournalsRecord",
                 put("/variance/journals",
                     R"({"input":"i","dataset":"d","version":1,"legs":2,)"
                     R"("period_column":null,"other_period":0,"other_periods":[]})")},
        FormCase{"RatesRecord", "/variance/rates", "struct RatesRecord",
                 put("/variance/rates",
                     R"({"input":"i","dataset":"d","version":1,"to":"EUR","rates":[]})")},
        FormCase{
            "RateRecord", "/variance/rates/rates/0", "struct RateRecord",
            put("/variance/rates",
                R"({"input":"i","dataset":"d","version":1,"to":"EUR",)"
                R"("rates":[{"currency":"USD","rate":"1.1","scale":1,"date":"2024-01-01"}]})")},
        FormCase{
            "MappingRecord", "/variance/mapping/0", "struct MappingRecord",
            put("/variance/mapping",
                R"([{"rule":"m","version":"1","reference":"x","dataset":"d",)"
                R"("reference_version":1,"declared_rows":0,"in_force":0,"not_yet":0,"expired":0}])")},
        FormCase{
            "Rounding", "/variance/rounding/0", "struct Rounding",
            put("/variance/rounding", R"([{"unit":"0.01","combinations":1,"amount":"0.01"}])")}),
    pelcro::testing::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    KeptWhereTheirTypesTakeThem, RunRecordForms,
    ::testing::Values(
        FormCase{"Decimal", "/plan/compared/0/tolerance/default/absolute", "ok"},
        FormCase{"WindowReport", "/as_of/0/report", "ok"},
        FormCase{"Instant", "/as_of/0/report/instant", "ok"},
        FormCase{"Asked", "/as_of/0/report/asked", "ok"},
        FormCase{"Listed", "/as_of/0/report/overlaps", "ok"},
        FormCase{
            "Restatement", "/as_of/0/restated", "ok",
            put("/as_of/0/restated",
                R"({"source":"bank","instant":{"utc_micros":5},"asked":{"by":"reporting_date","date":"2023-11-14"},)"
                R"("against":"v1","changed":1,"new":0,"gone":0,"coverage_removed":0,"keys":[],"keys_unknown":true})")}),
    pelcro::testing::CaseName{});

class MeasuredForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(MeasuredForms, ReadByNameOnly) {
  check_form(pelcro::testing::measured_json({{"read", 1}, {"match", 2}}, 5), GetParam(),
             parse_measured);
}

INSTANTIATE_TEST_SUITE_P(Refused, MeasuredForms,
                         ::testing::Values(FormCase{"Measured", "", "struct Measured"},
                                           FormCase{"PhaseTime", "/phases/1", "struct PhaseTime"}),
                         pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::run::testing
