/*
 * Checks how a restatement, and the "asked" value inside it, are read from JSON text, both the
 * values and the exact message and position of a fault. A restatement is reached by two paths:
 * straight from the text, as in a run record, and as an attestation in a list, where the element
 * is first parsed into a copy. The tests show that both paths give equal values for ordinary
 * input, that the copy accepts two forms which the text reader refuses, and that it reports faults
 * at a different position.
 */
#include "staging/as_of.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "staging/attestation.hpp"
#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::DocCase;
using testing::outcome;
using testing::read_text;

// The members of a restatement, without `keys`.
const std::string kCounts =
    R"("source":"s","instant":{"utc_micros":1},"asked":{"by":"reporting_date","date":"2024-01-31"},)"
    R"("against":"a","changed":1,"new":2,"gone":3,"coverage_removed":4)";

// The result has two layers: the outer one says whether the read succeeded, the inner one whether
// there was a restatement or null. Tests must check both before using the value.
std::expected<std::optional<Restatement>, JsonError> restated(std::string_view text) {
  return doc::read_document(text, [](doc::Reader& r) { return read_restatement(r); });
}

// The same members read as the attestation "restated".
std::expected<std::vector<Attestation>, JsonError> restated_attestation(
    const std::string& members) {
  // The members come without braces because `kind` has to stand in the same object. This prefix is
  // 20 characters long where the direct form has a single brace, so columns differ between the two
  // paths.
  return read_attestations(R"([{"kind":"restated",)" + members + "}]");
}

// Mirrors kCounts member by member. The counts 1, 2, 3 and 4 all differ, so a reader that swapped
// two of them would fail the comparison; keep them distinct when changing either side.
Restatement expected_restatement(std::vector<RestatedKey> keys, bool keys_unknown = false) {
  return Restatement{"s",         Instant{1}, Asked{Asked::ReportingDate{"2024-01-31"}},
                     "a",         1,          2,
                     3,           4,          std::move(keys),
                     keys_unknown};
}

// Null is a successful read with nothing in it, and blanks around it do not matter. A cut-off
// "nul" is an error, not an absent restatement.
TEST(ReadRestatement, NullGivesNone) {
  auto got = restated(" null ");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(outcome(restated("nul")), "EOF while parsing a value at line 1 column 3");
}

TEST(ReadRestatement, ReadsByNameAndByPositionAlike) {
  struct Case {
    std::string text;
    Restatement expected;
  };
  // Members may come in any order by name, or as an array in declared order, and each nested value
  // may choose its form independently: the instant is {"utc_micros":1} or [1]. `keys_unknown` may
  // be left out in both forms and is then false. In a key's array the order is key, kind, then,
  // now, so ["k","gone",null,"x"] has no `then` and a `now` of "x".
  const std::vector<Case> cases = {
      {"{" + kCounts + R"(,"keys":[]})", expected_restatement({})},
      {"{" + kCounts + R"(,"keys":[],"keys_unknown":true})", expected_restatement({}, true)},
      {R"({"keys":[{"key":"k1","kind":"new"},{"key":"k2","kind":"changed","then":"1","now":null}],)" +
           kCounts + "}",
       expected_restatement({{"k1", KeyChange::New, std::nullopt, std::nullopt},
                             {"k2", KeyChange::Changed, "1", std::nullopt}})},
      {"{" + kCounts + R"(,"keys":[["k","gone",null,"x"]]})",
       expected_restatement({{"k", KeyChange::Gone, std::nullopt, "x"}})},
      {"{" + kCounts + R"(,"keys":[{"key":"k","kind":{"coverage_removed":null}}]})",
       expected_restatement({{"k", KeyChange::CoverageRemoved, std::nullopt, std::nullopt}})},
      {R"(["s",{"utc_micros":1},["reporting_date","2024-01-31"],"a",1,2,3,4,[]])",
       expected_restatement({})},
      {R"(["s",[1],{"date":"2024-01-31","by":"reporting_date"},"a",1,2,3,4,[],true])",
       expected_restatement({}, true)},
  };
  for (const auto& c : cases) {
    auto got = restated(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << outcome(got);
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.expected) << c.text;
  }
}

// The reader does not compare the counts with the keys or remove repeats: `gone` is 0 here
// although two keys are gone, and both entries for "a" stay. 18446744073709551615 is the largest
// unsigned 64-bit value and must arrive unchanged.
TEST(ReadRestatement, TakesCountsAsWritten) {
  auto got = restated(
      R"({"source":"s","instant":{"utc_micros":1},"asked":["declared_moment","m"],"against":"a",)"
      R"("changed":18446744073709551615,"new":0,"gone":0,"coverage_removed":0,)"
      R"("keys":[{"key":"a","kind":"gone"},{"key":"a","kind":"gone"}]})");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  EXPECT_EQ((*got)->changed, 18446744073709551615u);
  EXPECT_EQ((*got)->keys.size(), 2u);
  EXPECT_EQ((*got)->asked, Asked{Asked::DeclaredMoment{"m"}});
}

class RestatementErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(RestatementErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(restated(GetParam().text)), GetParam().expected);
}

// The columns depend on the length of kCounts, which is 155 characters: with its two braces the
// text ends at column 157, where the missing `keys` is reported. Any change to kCounts moves the
// expected columns of the cases built on it. In the array form `keys_unknown` is the only element
// that may be left out, so 9 or 10 elements read, 8 are too few, and an eleventh is reported as
// trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestatementErrors,
    ::testing::Values(
        DocCase{"number", "5",
                "invalid type: integer `5`, expected struct Restatement at line 1 column 1"},
        DocCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        DocCase{"keys_null", "{" + kCounts + R"(,"keys":null})",
                "invalid type: null, expected a sequence at line 1 column 168"},
        DocCase{"keys_missing", "{" + kCounts + "}", "missing field `keys` at line 1 column 157"},
        DocCase{"source_missing", R"({"keys":[]})", "missing field `source` at line 1 column 11"},
        DocCase{"changed_twice", "{" + kCounts + R"(,"changed":1,"keys":[]})",
                "duplicate field `changed` at line 1 column 166"},
        DocCase{
            "array_too_short", R"(["s",{"utc_micros":1},["reporting_date","d"],"a",1,2,3,4])",
            "invalid length 8, expected struct Restatement with 10 elements at line 1 column 57"},
        DocCase{"array_too_long",
                R"(["s",{"utc_micros":1},["reporting_date","d"],"a",1,2,3,4,[],true,1])",
                "trailing characters at line 1 column 66"},
        DocCase{
            "key_array_too_short", "{" + kCounts + R"(,"keys":[["k","gone",null]]})",
            "invalid length 3, expected struct RestatedKey with 4 elements at line 1 column 182"},
        DocCase{"key_missing", "{" + kCounts + R"(,"keys":[{"kind":"gone"}]})",
                "missing field `key` at line 1 column 180"},
        DocCase{"key_not_a_record", "{" + kCounts + R"(,"keys":["k"]})",
                "invalid type: string \"k\", expected struct RestatedKey at line 1 column 168"},
        DocCase{"kind_capitalised", "{" + kCounts + R"(,"keys":[{"key":"k","kind":"Gone"}]})",
                "unknown variant `Gone`, expected one of `changed`, `new`, `gone`, "
                "`coverage_removed` at line 1 column "
                "189"},
        DocCase{"kind_unit_with_a_number",
                "{" + kCounts + R"(,"keys":[{"key":"k","kind":{"gone":1}}]})",
                "invalid type: integer `1`, expected unit variant at line 1 column 192"},
        // Only the attestation list's parsed copy takes an empty object for null.
        DocCase{"kind_unit_with_a_map",
                "{" + kCounts + R"(,"keys":[{"key":"k","kind":{"gone":{}}}]})",
                "invalid type: map, expected unit variant at line 1 column 191"},
        DocCase{
            "asked_by_a_number",
            R"({"source":"s","instant":{"utc_micros":1},"asked":{"by":2,"moment":"m"},"against":"a",)"
            R"("changed":0,"new":0,"gone":0,"coverage_removed":0,"keys":[]})",
            "invalid type: integer `2`, expected variant identifier at line 1 column 56"},
        DocCase{"changed_negative", "{" + std::string(R"("changed":-1)") + "}",
                "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        DocCase{"new_fraction", "{" + std::string(R"("new":1.5)") + "}",
                "invalid type: floating point `1.5`, expected u64 at line 1 column 10"}),
    pelcro::testing::CaseName{});

// Both paths must agree on the same members, including `now`, which is left out here, so a change
// to one path has to keep the other in step.
TEST(ReadRestatement, AttestationCopyReadsTheSameAsTheRunRecord) {
  const std::string members = kCounts + R"(,"keys":[{"key":"k","kind":"gone","then":"7"}])";
  auto from_run = restated("{" + members + "}");
  auto from_list = restated_attestation(members);
  ASSERT_TRUE(from_run.has_value() && from_run->has_value()) << outcome(from_run);
  ASSERT_TRUE(from_list.has_value()) << outcome(from_list);
  ASSERT_EQ(from_list->size(), 1u);
  // std::get throws if the attestation is of another kind, which would also fail the test.
  EXPECT_EQ(std::get<Restatement>((*from_list)[0].value), **from_run);
}

// Both forms are refused when read straight from text, as the cases above show. Variant positions
// count from 0, so 2 is the third, `declared_moment`.
TEST(ReadRestatement, AttestationCopyTakesTheTwoFurtherForms) {
  // "by" as the variant's position, and a KeyChange member holding an empty object.
  auto got = restated_attestation(
      R"("source":"s","instant":{"utc_micros":1},"asked":{"by":2,"moment":"m"},"against":"a",)"
      R"("changed":0,"new":0,"gone":0,"coverage_removed":0,"keys":[{"key":"k","kind":{"gone":{}}}])");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  const auto& r = std::get<Restatement>((*got)[0].value);
  EXPECT_EQ(r.asked, Asked{Asked::DeclaredMoment{"m"}});
  EXPECT_EQ(r.keys.at(0).kind, KeyChange::Gone);

  // Even the copy wants exactly one member in the kind's object, and only an empty value in it.
  // These faults are found after the whole attestation has been read, so each column is that of
  // the list's closing bracket, one past the attestation: 208 for {}, 207 for the one character
  // shorter 3.
  EXPECT_EQ(outcome(restated_attestation(kCounts + R"(,"keys":[{"key":"k","kind":{}}])")),
            "invalid value: map, expected map with a single key at line 1 column 208");
  EXPECT_EQ(outcome(restated_attestation(kCounts + R"(,"keys":[{"key":"k","kind":3}])")),
            "invalid type: integer `3`, expected string or map at line 1 column 207");
  EXPECT_EQ(outcome(restated_attestation(kCounts + R"(,"keys":[{"key":"k","kind":{"gone":1}}])")),
            "invalid type: integer `1`, expected unit variant at line 1 column 216");
}

TEST(ReadAsked, ReadsEachVariantInBothForms) {
  struct Case {
    std::string text;
    Asked expected;
  };
  // `by` need not come first, and a member that belongs to another variant, such as `moment`
  // beside a reporting date, is ignored. Dates are kept as text and not checked against the
  // calendar, so "2024-13-45" reads.
  const std::vector<Case> cases = {
      {R"({"by":"reporting_date","date":"d"})", {Asked::ReportingDate{"d"}}},
      {R"({"date":"d","by":"reporting_date"})", {Asked::ReportingDate{"d"}}},
      {R"({"by":"reporting_date","date":"d","moment":"m"})", {Asked::ReportingDate{"d"}}},
      {R"({"by":"declared_date","date":"2024-13-45"})", {Asked::DeclaredDate{"2024-13-45"}}},
      {R"(["declared_moment","whenever"])", {Asked::DeclaredMoment{"whenever"}}},
  };
  for (const auto& c : cases) {
    auto got = read_text<Asked>(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << outcome(got);
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

class AskedErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(AskedErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_text<Asked>(GetParam().text)), GetParam().expected);
}

// A fault in `by` is reported where it stands: the second `by` at column 27, the end of its name.
// Faults in the other members show up only once the object has been read to its end, so the second
// `date` gives column 45, the closing brace. In the array form the reported length leaves out the
// variant's name: ["declared_date"] has length 0 and ["declared_date","a","b"] length 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskedErrors,
    ::testing::Values(
        DocCase{"moment_missing", R"({"by":"declared_moment","date":"d"})",
                "missing field `moment` at line 1 column 35"},
        DocCase{"by_twice", R"({"by":"reporting_date","by":"reporting_date","date":"d"})",
                "duplicate field `by` at line 1 column 27"},
        DocCase{"date_twice", R"({"by":"reporting_date","date":"d","date":"e"})",
                "duplicate field `date` at line 1 column 45"},
        DocCase{"by_missing", R"({"date":"d"})", "missing field `by` at line 1 column 12"},
        DocCase{"empty_array", R"([])", "missing field `by` at line 1 column 2"},
        DocCase{"declared_date_without_date", R"(["declared_date"])",
                "invalid length 0, expected struct variant Asked::DeclaredDate with 1 element at "
                "line 1 column 17"},
        DocCase{"declared_date_with_two", R"(["declared_date","a","b"])",
                "invalid length 2, expected 1 element in sequence at line 1 column 25"},
        DocCase{"text_alone", R"("reporting_date")",
                "invalid type: string \"reporting_date\", expected internally tagged enum Asked at "
                "line 1 column 16"},
        DocCase{
            "by_capitalised", R"({"by":"Reporting_date","date":"d"})",
            "unknown variant `Reporting_date`, expected one of `reporting_date`, `declared_date`, "
            "`declared_moment` at line 1 column 22"},
        DocCase{"date_a_number", R"({"by":"reporting_date","date":5})",
                "invalid type: integer `5`, expected a string at line 1 column 32"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::staging
