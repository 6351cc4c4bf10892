/*
 * Feeds JSON text to the Findings reader and checks both the values and the exact refusals. kEmpty
 * holds the members without braces, so a test can wrap them in a plain object, put a tag in front
 * of them, or cut one out with without(). The good texts are compared field by field, and the bad
 * ones run through the FindingsErrors table, where message and column must match to the letter.
 * Two texts also go through read_attestations, which hands back Findings inside a variant.
 */
#include "staging/findings.hpp"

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

// The braces are left out so that a caller can put members such as "kind" in front of these. The
// column in the charset_missing case depends on the length of this text: braced it has 128
// characters, and without "charset":[] and its comma 115.
const std::string kEmpty =
    R"("failed":[],"gaps":[],"discontinuities":[],"duplicates":[],"unresolved":[],"linked":0,)"
    R"("refused":[],"charset":[],"not_landed":0)";

TEST(ReadFindings, EmptyFindingsReadAsNothing) {
  auto got = read_text<Findings>("{" + kEmpty + "}");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  EXPECT_EQ(*got, Findings{});
}

TEST(ReadFindings, ReadsEveryRecordInBothForms) {
  // Records come as objects with keys in free order or as arrays in a fixed order. For a gap that
  // order is account, number, after, before, so the object with number 8, after 7 and before 9
  // equals {"A-2", 8, 7, 9}. The unknown key "extra" is skipped, even when given twice.
  auto got = read_text<Findings>(
      R"({"failed":[{"at":{"file":"f","message":1},"type":"t","what":"w"}],)"
      R"("gaps":[["A-1",4,3,5],{"before":9,"after":7,"number":8,"account":"A-2"},["A-1",4,3,5]],)"
      R"("discontinuities":[{"account":"A","number":2,"at":["f",2],"opening":"10.50","previous_closing":"10.5"}],)"
      R"("duplicates":[{"identity":"i","at":["f",3],"of":["f",3],"conflicting":false}],)"
      R"("unresolved":[[["f",4],"ref"]],"linked":18446744073709551615,)"
      R"("refused":[{"at":["f",5],"state":"s","detail":"d"}],"charset":[{"at":["f",6],"detail":"latin-1"}],)"
      R"("not_landed":2,"extra":1,"extra":2})");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  const std::vector<Gap> gaps = {{"A-1", 4, 3, 5}, {"A-2", 8, 7, 9}, {"A-1", 4, 3, 5}};
  // The repeated A-1 gap has to appear twice: the reader keeps duplicates and the order of the
  // text.
  EXPECT_EQ(got->gaps, gaps);
  EXPECT_EQ(got->failed, (std::vector<Failed>{{{"f", 1}, "t", "w"}}));
  // The amount stays text, so the trailing zero of 10.50 survives; a conversion to a number would
  // lose it.
  EXPECT_EQ(got->discontinuities.at(0).opening, "10.50");
  EXPECT_EQ(got->duplicates.at(0).at, got->duplicates.at(0).of);
  EXPECT_EQ(got->unresolved, (std::vector<Unresolved>{{{"f", 4}, "ref"}}));
  // This is the largest value of an unsigned 64-bit integer; one more is refused by the last test
  // of this suite.
  EXPECT_EQ(got->linked, 18446744073709551615u);
  EXPECT_EQ(got->charset, (std::vector<Note>{{{"f", 6}, "latin-1"}}));
}

TEST(ReadFindings, TwoFindingsAttestationsAreBothRead) {
  // The first attestation is an object tagged by "kind", the second an array whose first element
  // is the tag. In the array the values follow the order of kEmpty, so the gaps come right after
  // the failed list and the final 1 is not_landed.
  auto list = read_attestations(R"([{"kind":"findings",)" + kEmpty +
                                R"(},["findings",[],[["A",2,1,3]],[],[],[],0,[],[],1]])");
  ASSERT_TRUE(list.has_value()) << outcome(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(std::get<Findings>(list->at(0).value), Findings{});
  EXPECT_EQ(std::get<Findings>(list->at(1).value).gaps, (std::vector<Gap>{{"A", 2, 1, 3}}));
}

// Cuts one member and exactly one comma out of the empty findings, so the rest stays valid JSON.
// The member must be present, and its value may hold no comma or closing brace, since the first of
// these after the colon is taken as the end.
std::string without(std::string_view member) {
  std::string text = "{" + kEmpty + "}";
  auto at = text.find("\"" + std::string(member) + "\"");
  auto end = text.find_first_of(",}", text.find(':', at));
  // A member in the middle takes the comma after it along; the last one, not_landed, ends at the
  // brace and takes the comma before it instead.
  if (text[end] == ',') ++end;
  else if (text[at - 1] == ',') --at;
  text.erase(at, end - at);
  return text;
}

class FindingsErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(FindingsErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_text<Findings>(GetParam().text)), GetParam().expected);
}

// The column tells where the reader stood when it gave up. A missing field shows at the closing
// brace: {"gaps":[],"Failed":[]} is 23 characters long, and "Failed" does not count as failed
// because case matters. A repeated field shows at the end of its second key, column 17. A wrong
// scalar shows at its last character, as null does at column 12, while a wrong map shows just
// before its opening brace, column 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindingsErrors,
    ::testing::Values(
        DocCase{"charset_missing", without("charset"),
                "missing field `charset` at line 1 column 115"},
        DocCase{"failed_capitalised", R"({"gaps":[],"Failed":[]})",
                "missing field `failed` at line 1 column 23"},
        DocCase{"gaps_twice", R"({"gaps":[],"gaps":[]})",
                "duplicate field `gaps` at line 1 column 17"},
        DocCase{"gaps_null", R"({"gaps":null})",
                "invalid type: null, expected a sequence at line 1 column 12"},
        DocCase{"gaps_map", R"({"gaps":{}})",
                "invalid type: map, expected a sequence at line 1 column 8"},
        DocCase{"gap_too_short", R"({"gaps":[["A",1,2]]})",
                "invalid length 3, expected struct Gap with 4 elements at line 1 column 18"},
        DocCase{"gap_too_long", R"({"gaps":[["A",1,2,3,4]]})",
                "trailing characters at line 1 column 21"},
        DocCase{"gap_as_text", R"({"gaps":["A"]})",
                "invalid type: string \"A\", expected struct Gap at line 1 column 12"},
        DocCase{"gap_number_negative", R"({"gaps":[{"account":"A","number":-1}]})",
                "invalid value: integer `-1`, expected u64 at line 1 column 35"},
        DocCase{"gap_number_fraction", R"({"gaps":[{"account":"A","number":2.0}]})",
                "invalid type: floating point `2.0`, expected u64 at line 1 column 36"},
        DocCase{"conflicting_a_number",
                R"({"duplicates":[{"identity":"i","at":["f",1],"of":["f",1],"conflicting":1}]})",
                "invalid type: integer `1`, expected a boolean at line 1 column 72"},
        DocCase{
            "conflicting_as_text",
            R"({"duplicates":[{"identity":"i","at":["f",1],"of":["f",1],"conflicting":"true"}]})",
            "invalid type: string \"true\", expected a boolean at line 1 column 77"},
        DocCase{"discontinuity_value_a_fraction",
                R"({"discontinuities":[["A",1,["f",1],10.5,"1"]]})",
                "invalid type: floating point `10.5`, expected a string at line 1 column 39"},
        DocCase{"failure_message_missing",
                R"({"failed":[{"at":{"file":"f"},"type":"t","what":"w"}]})",
                "missing field `message` at line 1 column 29"},
        DocCase{"failure_as_text", R"({"failed":[["f",1]]})",
                "invalid type: string \"f\", expected struct At at line 1 column 15"},
        DocCase{"note_too_short", R"({"charset":[[["f",1]]]})",
                "invalid length 1, expected struct Note with 2 elements at line 1 column 21"}),
    pelcro::testing::CaseName{});

TEST(ReadFindings, ACountOfTwoToTheSixtyFourFails) {
  // Two to the sixty-fourth does not fit u64, so the number is read as floating point and then
  // refused by type. Only the start and the end of the message are checked, which leaves the
  // printed form of the float open. Column 30 is the last digit: ten characters precede the twenty
  // digits.
  auto got = outcome(read_text<Findings>(R"({"linked":18446744073709551616})"));
  EXPECT_TRUE(got.starts_with("invalid type: floating point")) << got;
  EXPECT_TRUE(got.ends_with("expected u64 at line 1 column 30")) << got;
}

}  // namespace
}  // namespace pelcro::staging
