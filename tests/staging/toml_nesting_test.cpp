// The nesting of a TOML text, measured before the library parses (and could overflow its stack
// on) a key or header of tens of thousands of parts.
#include "staging/toml_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

#include "staging/locations.hpp"
#include "staging_test_support.hpp"
#include "support/case_name.hpp"

namespace pelcro::staging {
namespace {

struct NestingCase {
  std::string name;
  std::string text;
  std::string expected;  // "ok" or the fault's whole text, with the bound 3
};

// Found by GoogleTest through argument-dependent lookup; it prints the short name in place of a
// multi-line TOML text.
void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

// Flattens the optional fault, so that a passing text and a refused one are compared as strings in
// one table.
std::string measured(std::string_view text, std::size_t bound) {
  auto fault = toml_nesting_fault(text, bound);
  return fault ? fault->text() : "ok";
}

class TomlNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(TomlNesting, CountsKeyPartsHeadersAndInlineValues) {
  EXPECT_EQ(measured(GetParam().text, 3), GetParam().expected) << GetParam().text;
}

// The 3 in this text has to agree with the bound passed in the test above.
const std::string kDeep = "keys and values nested more than 3 deep";

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlNesting,
    ::testing::Values(
        NestingCase{"a key of three parts", "a.b.c = 1\n", "ok"},
        NestingCase{"a key of four parts", "a.b.c.d = 1\n", kDeep + " at line 1 column 6"},
        NestingCase{"a header of three parts", "[a.b.c]\n", "ok"},
        NestingCase{"a header of four parts", "[a . b . c . d]\n", kDeep + " at line 1 column 12"},
        NestingCase{"an array of tables one level more", "[[a.b]]\n", "ok"},
        NestingCase{"an array of tables of three parts", "[[a.b.c]]\n",
                    kDeep + " at line 1 column 6"},
        NestingCase{"a key below a header", "[a.b]\nc = 1\n", "ok"},
        NestingCase{"a dotted key below a header", "[a.b]\nc.d = 1\n",
                    kDeep + " at line 2 column 2"},
        NestingCase{"a new header starts again", "[a.b]\nc = 1\n[d]\ne.f = 1\n", "ok"},
        NestingCase{"arrays in a value", "a = [[1], [2], [3]]\n", "ok"},
        NestingCase{"arrays three deep", "a = [[[1]]]\n", kDeep + " at line 1 column 7"},
        NestingCase{"arrays over lines", "a = [\n  [\n    # ]]]\n    [1]]]\n",
                    kDeep + " at line 4 column 5"},
        NestingCase{"inline tables", "a = {b = {c = 1}}\n", "ok"},
        NestingCase{"a dotted key in an inline table", "a = {b.c = {d = 1}}\n",
                    kDeep + " at line 1 column 12"},
        NestingCase{"tables in an array", "a = [{b = 1}, {c.d = 1}]\n",
                    kDeep + " at line 1 column 17"},
        NestingCase{"quoted parts hold no dots", "\"a.b.c.d\".e = 'f.g.h'\n", "ok"},
        NestingCase{"quoted parts count as parts", "'x'.y.\"z\".w = 1\n",
                    kDeep + " at line 1 column 10"},
        NestingCase{"strings hold no brackets", "a = [\"[[[[{{\\\"\", '[[[']\n", "ok"},
        NestingCase{"multi-line strings", "a = \"\"\"\n[[[[\n\"\"\"\"\"\nb = '''\n{{{{.'''\n",
                    "ok"},
        NestingCase{"comments count nothing", "a = 1 # [[[[a.b.c.d\n# [x.y.z.w]\n", "ok"},
        NestingCase{"numbers' points are no parts",
                    "a = [1.5, 2.5, 3.5, 4.5, 1979-05-27T00:32:00.999]\n", "ok"},
        NestingCase{"columns count characters", "\xc3\xa9.a.b.c = 1\n",
                    kDeep + " at line 1 column 6"}),
    pelcro::testing::CaseName{});

// Joins `n` copies with dots, so parts("a", 3) is "a.a.a". It expects `n` to be at least 1, as the
// first copy is always there.
std::string parts(const std::string& part, std::size_t n) {
  std::string key = part;
  for (std::size_t i = 1; i < n; ++i) key += "." + part;
  return key;
}

// The real bound: a real file reaches 3; the library overflows an 8 MiB stack past some 10^4
// parts (10^5 optimised). A refused file gives no locations and the close goes on.
TEST(TomlNestingBound, ShapesPastTheBoundAreRefusedBeforeParsing) {
  const std::string deep = "keys and values nested more than 64 deep at line 1 column ";
  // Exactly 64 parts pass the nesting check, so the error comes from the later step that wants
  // `location` to be a list.
  EXPECT_EQ(testing::outcome(parse_locations(parts("location", 64) + " = 1\n")),
            "invalid type: map, expected a sequence at line 1 column 1");
  // Each "location." is 9 characters, so the 64th dot, which opens level 65, is at 64 * 9 = 576.
  EXPECT_EQ(testing::outcome(parse_locations(parts("location", 65) + " = 1\n")), deep + "576");
  const std::string huge = parts("a", 50'000);
  EXPECT_EQ(testing::outcome(parse_locations(huge + " = 1\n")), deep + "128");
  EXPECT_EQ(testing::outcome(parse_locations("[" + huge + "]\n")), deep + "129");
  // The double bracket uses up one level, so the 63rd dot is already too many: 2 + 63 * 2 = 128.
  EXPECT_EQ(testing::outcome(parse_locations("[[" + huge + "]]\n")), deep + "128");
  // `location`, the bracket and the brace make 3 levels, so the 62nd dot opens level 65: 13 + 62 *
  // 2 = 137.
  EXPECT_EQ(testing::outcome(parse_locations("location = [{" + huge + " = 1}]\n")), deep + "137");
  const std::string arrays = "location = " + std::string(300, '[') + std::string(300, ']') + "\n";
  // The key is level 1, so the 64th bracket is refused, at 11 + 64 = 75.
  EXPECT_EQ(testing::outcome(parse_locations(arrays)), deep + "75");
  std::string tables = "location = ";
  for (int i = 0; i < 300; ++i) tables += "{a = ";
  tables += "1" + std::string(300, '}') + "\n";
  // Each "{a = " is 5 characters, so the 64th brace is at 11 + 63 * 5 + 1 = 327.
  EXPECT_EQ(testing::outcome(parse_locations(tables)), deep + "327");
}

}  // namespace
}  // namespace pelcro::staging
