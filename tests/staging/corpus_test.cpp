/*
 * Checks the readers for corpus reports, ingested sets and message positions, both directly
 * through read_text and inside an attestation list. The corpus tests share one report body,
 * kReport, kept without its outer braces so that a test can append members or put a `kind` in
 * front. The error cases edit that body through replaced, so a change to its text shifts the
 * columns they expect.
 */
#include "staging/corpus.hpp"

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

// A corpus report without `from`, `to` and `lifecycle`.
const std::string kReport =
    R"("files":2,"messages":5,"bytes":900,"by_type":{"b":1,"B":2,"ba":3,"b":4},"states":{},"accounts":1,)"
    R"("rows":5,"grains":{},"paths":{"/x":{"occurrences":3,"recognised":true}},"definitions":{},)"
    R"("profiles":{"p":"v"},"controls":{"passed":1,"failed":0,"none":2})";

TEST(ReadCorpusReport, MapsKeepTheLastValueAndOrderKeysByBytes) {
  auto got = read_text<CorpusReport>("{" + kReport + "}");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  // Copying the map into a vector makes its iteration order part of the comparison. Uppercase B
  // sorts before b, and the repeated key b keeps 4, not 1. Only map keys may repeat like this; a
  // repeated field of the report itself is an error.
  std::vector<std::pair<std::string, std::uint64_t>> by_type(got->by_type.begin(),
                                                             got->by_type.end());
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"B", 2}, {"b", 4}, {"ba", 3}};
  EXPECT_EQ(by_type, expected);
  EXPECT_EQ(got->paths.at("/x"), (PathCount{3, true}));
  EXPECT_EQ(got->controls, (ControlCounts{1, 0, 2}));
  EXPECT_FALSE(got->from || got->to || got->lifecycle);
}

TEST(ReadCorpusReport, MessagesAttestationReadsTheSameReport) {
  // The lifecycle is given as an array, so its five values are matched by position.
  const std::string members =
      kReport + R"(,"from":null,"to":"2024-02-01","lifecycle":["id","ref","fn",["AMD"],[]])";
  auto direct = read_text<CorpusReport>("{" + members + "}");
  auto list = read_attestations(R"([{"kind":"messages",)" + members + "}]");
  ASSERT_TRUE(direct.has_value()) << outcome(direct);
  ASSERT_TRUE(list.has_value()) << outcome(list);
  // Equality with the direct read shows that the extra `kind` member leaves no trace in the
  // report. std::get throws if the attestation holds another alternative.
  EXPECT_EQ(std::get<CorpusReport>(list->at(0).value), *direct);
  EXPECT_EQ(direct->to, "2024-02-01");
  EXPECT_EQ(direct->lifecycle, (Lifecycle{"id", "ref", "fn", {"AMD"}, {}}));
}

TEST(ReadIngested, ReadsMembersInAnyOrder) {
  // The second entry puts `set` near the end and shuffles the members of its changed file, while
  // its failed file is a positional pair. The expected values therefore follow field order: path
  // p, ingested i, now n.
  auto list = read_attestations(
      R"([{"kind":"ingested","set":"s1","read":[],"failed":[],"changed":[],"removed":[]},)"
      R"({"kind":"ingested","removed":["gone"],"changed":[{"now":"n","path":"p","ingested":"i"}],)"
      R"("failed":[["f","unreadable"]],"read":["a"],"set":"s2","other":1}])");
  ASSERT_TRUE(list.has_value()) << outcome(list);
  EXPECT_EQ(std::get<Ingested>(list->at(0).value), (Ingested{{"s1"}, {}, {}, {}, {}}));
  EXPECT_EQ(std::get<Ingested>(list->at(1).value),
            (Ingested{{"s2"}, {"a"}, {{"f", "unreadable"}}, {{"p", "i", "n"}}, {"gone"}}));
}

TEST(ReadAt, SkipsOtherMembers) {
  // Message 0 is a valid position, and `line` is skipped as unknown.
  auto got = read_text<At>(R"({"message":0,"file":"a.xml","line":3})");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  EXPECT_EQ(*got, (At{"a.xml", 0}));
}

class CorpusErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(CorpusErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_text<CorpusReport>(GetParam().text)), GetParam().expected);
}

// Wraps kReport in braces and swaps the first match of `from`. That text must occur in the report:
// otherwise find returns npos and replace throws std::out_of_range.
std::string replaced(std::string_view from, std::string_view to) {
  std::string text = "{" + kReport + "}";
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A bad value is reported where it ends, not at the end of the object: in {"files":-1 the last
// digit is column 11. A missing field is reported at the closing brace of the object that lacks
// it, which is column 150 for the path entry and 208 for the report. A repeated field fails on its
// second key, and a short lifecycle at its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorpusErrors,
    ::testing::Values(
        DocCase{"controls_missing", replaced(R"(,"controls":{"passed":1,"failed":0,"none":2})", ""),
                "missing field `controls` at line 1 column 208"},
        DocCase{"states_null", replaced(R"("states":{})", R"("states":null)"),
                "invalid type: null, expected a map at line 1 column 86"},
        DocCase{"files_negative", replaced(R"("files":2)", R"("files":-1)"),
                "invalid value: integer `-1`, expected u64 at line 1 column 11"},
        DocCase{"files_fraction", replaced(R"("files":2)", R"("files":2.5)"),
                "invalid type: floating point `2.5`, expected u64 at line 1 column 12"},
        DocCase{"files_as_text", replaced(R"("files":2)", R"("files":"2")"),
                "invalid type: string \"2\", expected u64 at line 1 column 12"},
        DocCase{"recognised_a_number", replaced(R"("recognised":true)", R"("recognised":1)"),
                "invalid type: integer `1`, expected a boolean at line 1 column 164"},
        DocCase{"recognised_missing", replaced(R"(,"recognised":true)", ""),
                "missing field `recognised` at line 1 column 150"},
        DocCase{"files_twice", replaced(R"("files":2)", R"("files":2,"files":3)"),
                "duplicate field `files` at line 1 column 18"},
        DocCase{
            "lifecycle_too_short", "{" + kReport + R"(,"lifecycle":["id","ref","fn",[]]})",
            "invalid length 4, expected struct Lifecycle with 5 elements at line 1 column 284"}),
    pelcro::testing::CaseName{});

TEST(ReadCorpusReport, CountsTakeTheWholeUnsignedRange) {
  // This is 2^64 - 1, the largest count, which a reader going through a signed or floating type
  // would lose.
  auto got = read_text<CorpusReport>(replaced(R"("files":2)", R"("files":18446744073709551615)"));
  ASSERT_TRUE(got.has_value()) << outcome(got);
  EXPECT_EQ(got->files, 18446744073709551615u);
  // A number written with an exponent counts as floating point even when it is whole, so 1e3 is
  // refused and echoed as 1000.0.
  auto exponent = outcome(read_text<CorpusReport>(replaced(R"("files":2)", R"("files":1e3)")));
  EXPECT_EQ(exponent, "invalid type: floating point `1000.0`, expected u64 at line 1 column 12");
}

TEST(ReadAt, RefusesAMissingOrTextMessage) {
  EXPECT_EQ(outcome(read_text<At>(R"({"file":"a"})")),
            "missing field `message` at line 1 column 12");
  EXPECT_EQ(outcome(read_text<At>(R"({"file":"a","message":"1"})")),
            "invalid type: string \"1\", expected u64 at line 1 column 25");
}

}  // namespace
}  // namespace pelcro::staging
