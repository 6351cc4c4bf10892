/*
 * Checks read_change_report by parsing JSON text and comparing the result with a hand-built
 * ChangeReport or with the exact error text. Good documents go through one table that compares
 * whole values. Bad ones are DocCase parameters, where outcome turns the result into text, so both
 * the wording and the reported position are pinned.
 */
#include "staging/change_report.hpp"

#include <gtest/gtest.h>

#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::DocCase;
using testing::outcome;

TEST(ReadChangeReport, ReadsEachVariantByName) {
  struct Case {
    std::string text;
    ChangeReport expected;
  };
  // The `by` member picks the variant wherever it stands in the object. Unknown members such as
  // `extra` are skipped and trailing newlines are accepted. Independent holds the previous count
  // first, so `rows` 5 and `previous_rows` 4 must become {4, 5, false}.
  const std::vector<Case> cases = {
      {R"({"by":"key","key":["id"],"added":1,"removed":2,"changed":3,"duplicate_keys":4,"null_keys":5})",
       {ChangeReport::Key{{"id"}, 1, 2, 3, 4, 5}}},
      {R"({"removed":2,"by":"content","added":1})", {ChangeReport::Content{1, 2}}},
      {R"({"by":"appended","added":3,"extra":true})", {ChangeReport::Appended{3}}},
      {R"({"rows":5,"by":"independent","previous_rows":4,"identical":false})"
       "\n\n",
       {ChangeReport::Independent{4, 5, false}}},
  };
  for (const auto& c : cases) {
    auto got = read_change_report(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << outcome(got);
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

class ChangeReportErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(ChangeReportErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_change_report(GetParam().text)), GetParam().expected);
}

// Most columns here are the closing brace, because a member's fault shows only once the whole
// object is read: `-1` ends at column 27 of its text, yet the error says 28. An unknown `by` is
// refused sooner, at the closing quote of its value, column 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeReportErrors,
    ::testing::Values(DocCase{"by_missing", "{}", "missing field `by` at line 1 column 2"},
                      DocCase{"content_removed_missing", R"({"by":"content","added":1})",
                              "missing field `removed` at line 1 column 26"},
                      DocCase{"added_negative", R"({"by":"appended","added":-1})",
                              "invalid value: integer `-1`, expected u64 at line 1 column 28"},
                      DocCase{"added_twice", R"({"by":"appended","added":1,"added":2})",
                              "duplicate field `added` at line 1 column 37"},
                      DocCase{"by_capitalised", R"({"by":"Appended","added":1})",
                              "unknown variant `Appended`, expected one of `key`, `content`, "
                              "`appended`, `independent` at line 1 "
                              "column 16"},
                      DocCase{"identical_a_number",
                              R"({"by":"independent","previous_rows":1,"rows":1,"identical":1})",
                              "invalid type: integer `1`, expected a boolean at line 1 column 61"},
                      DocCase{"trailing_value", R"({"by":"appended","added":1}{})",
                              "trailing characters at line 1 column 28"},
                      // A report is read by member name only, its variant's members too.
                      DocCase{"array_form", R"(["appended",3])",
                              "invalid type: sequence, expected internally tagged enum "
                              "ChangeReport at line 1 column 0"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::staging
