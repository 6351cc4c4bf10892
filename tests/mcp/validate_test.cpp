/*
 * Feeds schemas and values, written as JSON text, to validate_arguments and checks that it accepts
 * them or returns one exact message. A table drives most of this: a row is parsed, validated under
 * a path and compared word for word, so both the wording and the order in which keywords are
 * checked are fixed here. The plain tests after the table call json_type_matches and json_equal
 * directly, where signed, unsigned, fractional and longer than 64-bit numbers must be kept apart.
 */
#include "mcp/validate.hpp"

#include "common/json_value.hpp"
#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pelcro::mcp {
namespace {

using nlohmann::json;

// One row of the table. Schema and value stay as text until the test runs, so a row shows exactly
// how a number was written: 5.0 parses as a fraction and 5 as an integer, and the validator tells
// them apart.
struct Case {
  const char* name;
  const char* schema;
  std::string value;
  // Prefix of the message, as in "limit must be ...". When it is empty the value is the whole
  // argument object: a failure of the value itself says "the arguments", and a member is named by
  // its key alone.
  std::string path;
  std::string expected;  // empty: the value is valid
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ValidateArguments : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateArguments, GivesTheFirstFailure) {
  const Case& c = GetParam();
  // json::parse throws on malformed text, so a typing slip in a row fails that row instead of
  // passing as a refusal by the validator.
  const auto result = validate_arguments(json::parse(c.schema), json::parse(c.value), c.path);
  if (c.expected.empty()) {
    // The streamed part is evaluated only when the expectation fails, so error() is not read from
    // a result that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    // Must be an ASSERT: it leaves the test before the next line reads error() from a result that
    // has none.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// Far longer than the maxLength of 1.5 in the row that uses it, so that row passes only if a
// fractional limit is ignored and not rounded.
const std::string e200(200, 'x');

// Repeats a whole string, which the std::string(count, char) constructor can't do for "é", a
// character of two bytes in UTF-8. repeat("é", 200) is thus 400 bytes but 200 characters, which a
// maxLength of 200 must accept. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Rows that break two keywords at once fix the order of checks: type before const, enum before
// length, maxItems before uniqueItems, uniqueItems before items, required before
// additionalProperties. For [1,1] with uniqueItems and an item minimum of 5, the duplicate is
// reported and not items[0]. Keywords of an unusable form, such as an enum that is no list, are
// skipped, but a type of unusable form matches nothing. Properties are visited in sorted key
// order, so {"b":1,"a":2} reports a, and the list of known arguments reads "limit, run" although
// the schema has run first.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ValidateArguments,
    ::testing::Values(
        Case{"non-object schema accepts", "true", "[1]", "", ""},
        Case{"empty schema accepts", "{}", "null", "", ""},
        Case{"null arguments", R"({"type":"object"})", "null", "",
             R"(the arguments must be of type "object")"},
        Case{"type list written as list", R"({"type":["integer","null"]})", R"("x")", "x",
             R"(x must be of type ["integer","null"])"},
        Case{"type list accepts null", R"({"type":["integer","null"]})", "null", "x", ""},
        Case{"type list skips non-text", R"({"type":[1,"string"]})", R"("a")", "x", ""},
        Case{"type of other form matches nothing", R"({"type":7})", "7", "x",
             "x must be of type 7"},
        Case{"number is no type", R"({"type":"number"})", "7", "x",
             R"(x must be of type "number")"},
        Case{"fraction is no integer", R"({"type":"integer"})", "5.0", "limit",
             R"(limit must be of type "integer")"},
        Case{"beyond signed 64 bits is no integer", R"({"type":"integer"})", "18446744073709551615",
             "n", R"(n must be of type "integer")"},
        Case{"lowest signed integer", R"({"type":"integer","minimum":0})", "-9223372036854775808",
             "n", "n must be at least 0"},
        Case{"type comes before const", R"({"type":"boolean","const":false})", "0", "applied",
             R"(applied must be of type "boolean")"},
        Case{"const", R"({"const":false})", "true", "applied", "applied must be false"},
        Case{"const integer is no fraction", R"({"const":1})", "1.0", "n", "n must be 1"},
        Case{"enum is case-sensitive", R"({"type":"string","enum":["pending","presented"]})",
             R"("Presented")", "state", R"(state must be one of ["pending","presented"])"},
        Case{"enum accepts a member", R"({"enum":["pending","presented"]})", R"("presented")",
             "state", ""},
        Case{"empty enum refuses all", R"({"enum":[]})", "1", "x", "x must be one of []"},
        Case{"enum that is no list is not applied", R"({"enum":"a"})", R"("b")", "x", ""},
        Case{"enum before length", R"({"enum":["a"],"minLength":5})", R"("b")", "x",
             R"(x must be one of ["a"])"},
        Case{"characters, not bytes", R"({"maxLength":200})", "\"" + repeat("é", 200) + "\"",
             "reason", ""},
        Case{"one character over", R"({"maxLength":200})", "\"" + repeat("é", 201) + "\"", "reason",
             "reason must be at most 200 characters"},
        Case{"empty text", R"({"minLength":1,"maxLength":64})", R"("")", "reason",
             "reason must be at least 1 characters"},
        Case{"negative length not applied", R"({"minLength":-1,"maxLength":1.5})",
             "\"" + e200 + "\"", "x", ""},
        Case{"maximum met", R"({"minimum":1,"maximum":50})", "50", "limit", ""},
        Case{"above maximum", R"({"minimum":1,"maximum":50})", "51", "limit",
             "limit must be at most 50"},
        Case{"below minimum", R"({"minimum":1,"maximum":50})", "0", "limit",
             "limit must be at least 1"},
        Case{"fractions get no bound check", R"({"minimum":1})", "0.5", "x", ""},
        Case{"huge integers get no bound check", R"({"maximum":1})", "18446744073709551615", "x",
             ""},
        Case{"fractional bound not applied", R"({"minimum":1.5})", "1", "x", ""},
        Case{"too few items", R"({"minItems":2})", "[1]", "items",
             "items must hold at least 2 items"},
        Case{"too many items", R"({"maxItems":2,"uniqueItems":true})", "[1,1,1]", "items",
             "items must hold at most 2 items"},
        Case{"an item twice", R"({"uniqueItems":true})", "[1,2,1]", "items",
             "items must not name an item twice"},
        Case{"integer and fraction differ", R"({"uniqueItems":true})", "[1,1.0]", "items", ""},
        Case{"objects compared by members", R"({"uniqueItems":true})", R"([{"a":[1]},{"a":[1]}])",
             "x", "x must not name an item twice"},
        Case{"uniqueItems only when true", R"({"uniqueItems":1})", "[1,1]", "items", ""},
        Case{"unique before items", R"({"uniqueItems":true,"items":{"minimum":5}})", "[1,1]",
             "items", "items must not name an item twice"},
        Case{"element named by index", R"({"items":{"type":"integer","minimum":0}})", "[0,-1]",
             "items", "items[1] must be at least 0"},
        Case{"top-level list elements", R"({"items":{"type":"string"}})", "[1]", "",
             R"(the arguments[0] must be of type "string")"},
        Case{"member inside an element", R"({"items":{"properties":{"x":{"type":"string"}}}})",
             R"([{"x":1}])", "items", R"(items[0].x must be of type "string")"},
        Case{"missing key named alone", R"({"properties":{"o":{"required":["k"]}}})", R"({"o":{}})",
             "", "k is required"},
        Case{
            "required before extra",
            R"({"properties":{"run":{},"limit":{}},"required":["run"],"additionalProperties":false})",
            R"({"verbose":true})", "", "run is required"},
        Case{"required in listed order", R"({"required":["run","item"]})", "{}", "",
             "run is required"},
        Case{"required skips non-text", R"({"required":[1,"run"]})", "{}", "", "run is required"},
        Case{
            "extra member names the arguments",
            R"({"properties":{"run":{},"limit":{}},"required":["run"],"additionalProperties":false})",
            R"({"run":"r","verbose":true})", "",
            "“verbose” is not an argument of this tool; its arguments are limit, run"},
        Case{"no arguments at all", R"({"properties":{},"additionalProperties":false})",
             R"({"a":1})", "", "“a” is not an argument of this tool; its arguments are none"},
        Case{"a long extra member is shown cut at 200 characters",
             R"({"properties":{},"additionalProperties":false})",
             "{\"" + std::string(250, 'k') + "\":1}", "",
             "“" + std::string(200, 'k') +
                 "” is not an argument of this tool; its arguments are none"},
        Case{"extra accepted when open", R"({"properties":{}})", R"({"a":1})", "", ""},
        Case{"first failing key in sorted order",
             R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}}})", R"({"b":1,"a":2})",
             "", R"(a must be of type "string")"},
        Case{"nested member joined by a full stop",
             R"({"properties":{"o":{"properties":{"k":{"type":"string"}}}}})", R"({"o":{"k":1}})",
             "top", R"(top.o.k must be of type "string")"}),
    pelcro::testing::CaseName{});

// Covers the type names the validator knows. "number" is not among them, so it matches nothing,
// not even 1, and names are case-sensitive.
TEST(JsonTypeMatches, KnowsTheSixNames) {
  EXPECT_TRUE(json_type_matches("null", json(nullptr)));
  EXPECT_TRUE(json_type_matches("boolean", json(false)));
  EXPECT_TRUE(json_type_matches("integer", json(-3)));
  // Stored as unsigned, yet it is the highest signed 64-bit value, so it counts as an integer. The
  // next line adds one and falls outside: the value decides, not the storage type.
  EXPECT_TRUE(json_type_matches("integer", json(9223372036854775807ULL)));
  EXPECT_FALSE(json_type_matches("integer", json(9223372036854775808ULL)));
  EXPECT_TRUE(json_type_matches("string", json("")));
  EXPECT_TRUE(json_type_matches("array", json::array()));
  EXPECT_TRUE(json_type_matches("object", json::object()));
  EXPECT_FALSE(json_type_matches("number", json(1)));
  EXPECT_FALSE(json_type_matches("Object", json::object()));
}

// A plain TEST may share the suite name with the fixture above, because the table's tests are
// registered under the prefix Keywords/.
TEST(ValidateArguments, AnIntegerBeyond64BitsIsANumberOutsideTheIntegerType) {
  const json big = written_integer("123456789012345678901234567890");
  EXPECT_FALSE(json_type_matches("integer", big));
  EXPECT_FALSE(json_type_matches("string", big));
  EXPECT_FALSE(json_type_matches("array", big));
  const auto typed = validate_arguments(json::parse(R"({"type":"integer"})"), big, "n");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), R"(n must be of type "integer")");
  // As a number it gets no bound check, as an integer above the signed 64-bit range gets none.
  EXPECT_TRUE(
      validate_arguments(json::parse(R"({"maximum":1,"minLength":50,"minItems":3})"), big, "n"));
  // The big number sits under m while the schema describes only n, so no rule applies to it and
  // the missing n is not required.
  EXPECT_TRUE(validate_arguments(json::parse(R"({"properties":{"n":{"type":["object","null"]}}})"),
                                 json{{"m", big}}, ""));
  EXPECT_TRUE(json_equal(big, written_integer("123456789012345678901234567890")));
  // Only the last digit differs. Converted to double, both numbers would round to the same value,
  // so this holds only if the digits themselves are compared.
  EXPECT_FALSE(json_equal(big, written_integer("123456789012345678901234567891")));
  // A double close to the big integer is still a fraction to json_equal. The next line swaps the
  // operands, since the special case must be recognised on either side.
  EXPECT_FALSE(json_equal(big, json(1.2345678901234568e+29)));
  EXPECT_FALSE(json_equal(json(1.2345678901234568e+29), big));
  EXPECT_FALSE(json_equal(big, json("123456789012345678901234567890")));
  // The two equal numbers are built separately and have 1 between them, so the duplicate must be
  // found by value and among elements that are not neighbours.
  const auto unique = validate_arguments(
      json::parse(R"({"uniqueItems":true})"),
      json::array({big, 1, written_integer("123456789012345678901234567890")}), "xs");
  ASSERT_FALSE(unique);
  EXPECT_EQ(unique.error(), "xs must not name an item twice");
}

// json_equal is stricter than the library's own ==, which converts between number types before it
// compares and so takes 1 and 1.0 as equal.
TEST(JsonEqual, IntegersByValueWhateverTheirWidth) {
  EXPECT_TRUE(json_equal(json(5), json(5U)));
  // Both have the same 64 bits, so a comparison that cast one to the other's type would wrongly
  // call them equal.
  EXPECT_FALSE(json_equal(json(-1), json(18446744073709551615ULL)));
  EXPECT_FALSE(json_equal(json(1), json(1.0)));
  EXPECT_TRUE(json_equal(json(1.5), json(1.5)));
  EXPECT_FALSE(json_equal(json("1"), json(1)));
  // Same size and same value under different keys: keys must be compared too.
  EXPECT_FALSE(json_equal(json::parse(R"({"a":1})"), json::parse(R"({"b":1})")));
}

}  // namespace
}  // namespace pelcro::mcp
