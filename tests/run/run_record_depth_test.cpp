// How deep a run's record may nest: 127 arrays and objects open while declared members are read,
// and no limit (nor any recursion) on the value of a member a record does not declare.
#include <gtest/gtest.h>

#include <string>

#include "run/run_record.hpp"
#include "run_test_support.hpp"

namespace pelcro::run::testing {
namespace {

// The record with its policy's nett tolerance set to `nett` (text), which stands four deep: the
// record, the plan, the policy, the declaration. Each declaration per unit adds two.
std::string with_nett(const std::string& nett) {
  ojson d = pelcro::testing::run_record_json(sample_run());
  d["plan"]["policy"]["nett"] = "@nett@";
  std::string text = document_text(d);
  text.replace(text.find("\"@nett@\""), 8, nett);
  return text;
}

// A declaration holding `levels` declarations per unit, one in the other, the innermost `inner`.
std::string nested_declarations(int levels, const std::string& inner) {
  std::string text = inner;
  for (int i = 0; i < levels; ++i) text = R"({"by_unit":{"u":)" + text + "}}";
  return text;
}

std::string deep_array(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(RunRecordDepth, DeclaredMembersMayOpen127) {
  // The innermost empty by_unit is the 127th: 4 + 2 * 61 + 1.
  const std::string text = with_nett(nested_declarations(61, R"({"by_unit":{}})"));
  auto record = parse_run_record(text);
  ASSERT_TRUE(record) << record.error().text();
  ASSERT_TRUE(record->plan.policy.nett);
  EXPECT_EQ(record->plan.policy.nett->by_unit.count("u"), 1u);
}

TEST(RunRecordDepth, The128thIsRefusedAtItsBracket) {
  // The innermost empty declaration is the 128th: 4 + 2 * 62.
  const std::string text = with_nett(nested_declarations(62, "{}"));
  auto record = parse_run_record(text);
  ASSERT_FALSE(record);
  const std::size_t bracket = text.find(R"("u":{})") + 4;  // the innermost declaration's
  EXPECT_EQ(record.error().text(),
            "recursion limit exceeded at line 1 column " + std::to_string(bracket + 1));
}

TEST(RunRecordDepth, PhasesJsonSkipsUndeclaredValuesAtAnyDepth) {
  const std::string deep =
      R"({"phases":[{"phase":"read","millis":1,"x":)" + deep_array(1'000'000) + "}]}";
  auto measured = parse_measured(deep);
  ASSERT_TRUE(measured) << measured.error().text();
  EXPECT_EQ(measured->phases.size(), 1u);
}

// An undeclared value nested a million deep, wherever a record skips it.
struct DeepCase {
  std::string name;
  std::string pointer;  // the object that gets the member
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class UndeclaredDepth : public ::testing::TestWithParam<DeepCase> {};

TEST_P(UndeclaredDepth, IsSkippedAtAnyDepth) {
  ojson d = pelcro::testing::run_record_json(sample_run());
  at(d, GetParam().pointer)["undeclared"] = "@deep@";
  std::string text = document_text(d);
  text.replace(text.find("\"@deep@\""), 8, deep_array(1'000'000));
  auto record = parse_run_record(text);
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->run, "run-1");
}

INSTANTIATE_TEST_SUITE_P(Members, UndeclaredDepth,
                         ::testing::Values(DeepCase{"of the record", ""},
                                           DeepCase{"of a compared column", "/plan/compared/0"},
                                           DeepCase{"of a kind", "/plan/compared/0/kind/1"},
                                           DeepCase{"of a window report", "/as_of/0/report"},
                                           DeepCase{"of the variance", "/variance/labelling"}),
                         CaseName{});

TEST(RunRecordDepth, AnUndeclaredValueStillHasToBeWellFormed) {
  ojson d = pelcro::testing::run_record_json(sample_run());
  d["undeclared"] = "@deep@";
  std::string text = document_text(d);
  text.replace(text.find("\"@deep@\""), 8, std::string(200, '[') + std::string(199, ']'));
  EXPECT_EQ(fault_of(parse_run_record(text)), "expected `,` or `]`");
}

}  // namespace
}  // namespace pelcro::run::testing
