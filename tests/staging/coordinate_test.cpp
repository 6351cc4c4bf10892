/*
 * Checks the JSON readers for coordinates and for column shapes. Each reader has a table of good
 * documents compared as whole values and a parameterised suite of bad ones compared by error text,
 * position included. The hash helpers build the same 32 bytes once as JSON and once as a Hash32,
 * so a parsed digest can be compared with a value that never went through the reader. Good cases
 * assert success before dereferencing, since the result holds either a value or an error.
 */
#include "staging/coordinate.hpp"

#include <gtest/gtest.h>

#include <string>

#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::DocCase;
using testing::outcome;

// A JSON array of n bytes 0, 1, 2, ...
std::string hash_json(int n) {
  std::string out = "[";
  // Elements after the first get a leading comma, so n = 3 gives [0,1,2]. The sizes used here stay
  // at 33 or below, so every element fits in a byte.
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
  return out + "]";
}

const std::string kHash = hash_json(32);

// The binary twin of kHash: byte i holds i, from 0 to 31. Changing one without the other breaks
// every case that carries a hash.
Hash32 hash_value() {
  Hash32 h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i);
  return h;
}

TEST(ReadCoordinate, ReadsEachShape) {
  struct Case {
    std::string text;
    Coordinate expected;
  };
  // Unlike a change report, a coordinate may also be an array with its shape first. In the
  // positional form of positions the outer array holds the range, the next one its partitions, and
  // the innermost is partition, start, end. The tag may come last, for the shape and for the slice
  // kind alike, and unknown members are skipped even when they hold nested values. Range bounds
  // are not compared with each other: start 9 with end 2 is read as written, and start may be the
  // largest unsigned 64-bit value. Trailing newline, tab, space and carriage return are all
  // accepted.
  const std::vector<Case> cases = {
      {R"({"shape":"content","hash":)" + kHash + "}", {Coordinate::Content{hash_value()}}},
      {R"({"hash":)" + kHash + R"(,"shape":"content"})", {Coordinate::Content{hash_value()}}},
      {R"(["content",)" + kHash + "]", {Coordinate::Content{hash_value()}}},
      {R"({"shape":"corpus","ingested":"set-1","extra":[1,{"a":2}]})",
       {Coordinate::Corpus{{"set-1"}}}},
      {R"({"shape":"positions","range":{"partitions":[]}})", {Coordinate::Positions{}}},
      {R"({"shape":"positions","range":{"partitions":[{"end":2,"partition":7,"start":9}]}})",
       {Coordinate::Positions{{{{7, 9, 2}}}}}},
      {R"(["positions",[[[1,18446744073709551615,3]]]])",
       {Coordinate::Positions{{{{1, 18446744073709551615u, 3}}}}}},
      {R"({"shape":"snapshot","id":"snap 1"})", {Coordinate::Snapshot{"snap 1"}}},
      {R"({"shape":"as_of","instant":{"utc_micros":-1},"slice":{"kind":"pending"}})",
       {Coordinate::AsOf{Instant{-1}, {SliceFingerprint::Pending{}}}}},
      {R"({"slice":{"extra":1,"kind":"unavailable"},"shape":"as_of","instant":[5]})",
       {Coordinate::AsOf{Instant{5}, {SliceFingerprint::Unavailable{}}}}},
      {R"({"shape":"as_of","instant":{"utc_micros":0},"slice":{"kind":"digest","hash":)" + kHash +
           "}}",
       {Coordinate::AsOf{Instant{0}, {SliceFingerprint::Digest{hash_value()}}}}},
      {"{\"shape\":\"snapshot\",\"id\":\"x\"}\n\t \r", {Coordinate::Snapshot{"x"}}},
  };
  for (const auto& c : cases) {
    auto got = read_coordinate(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << outcome(got);
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

class CoordinateErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(CoordinateErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_coordinate(GetParam().text)), GetParam().expected);
}

// Faults in a member's value, and a repeated `id`, are reported at the end of the outer object,
// while a repeated `shape` fails at once, on the second key at column 27. For the byte cases,
// substr(2) drops the leading "[0" so that the new first element keeps the count at 32 and only
// its range is wrong. Too few and too many hash elements have different messages. In the nesting
// cases 36 characters precede the arrays, so column 36 + 128 = 164 is the 128th opening bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinateErrors,
    ::testing::Values(
        DocCase{"hash_of_31", R"({"shape":"content","hash":)" + hash_json(31) + "}",
                "invalid length 31, expected an array of length 32 at line 1 column 111"},
        DocCase{"hash_of_33", R"({"shape":"content","hash":)" + hash_json(33) + "}",
                "invalid length 33, expected 32 elements in sequence at line 1 column 117"},
        DocCase{"hash_byte_256",
                R"({"shape":"content","hash":[256)" + hash_json(32).substr(2) + "}",
                "invalid value: integer `256`, expected u8 at line 1 column 116"},
        DocCase{"hash_byte_negative",
                R"({"shape":"content","hash":[-1)" + hash_json(32).substr(2) + "}",
                "invalid value: integer `-1`, expected u8 at line 1 column 115"},
        DocCase{
            "hash_as_text", R"({"shape":"content","hash":"000102"})",
            "invalid type: string \"000102\", expected an array of length 32 at line 1 column 35"},
        DocCase{"shape_capitalised", R"({"shape":"Content","hash":[]})",
                "unknown variant `Content`, expected one of `content`, `corpus`, `positions`, "
                "`snapshot`, "
                "`as_of` at line 1 column 18"},
        DocCase{"shape_missing", R"({"id":"x"})", "missing field `shape` at line 1 column 10"},
        DocCase{"id_missing", R"({"shape":"snapshot"})", "missing field `id` at line 1 column 20"},
        DocCase{"id_twice", R"({"shape":"snapshot","id":"a","id":"b"})",
                "duplicate field `id` at line 1 column 38"},
        DocCase{"shape_twice", R"({"shape":"snapshot","shape":"snapshot","id":"a"})",
                "duplicate field `shape` at line 1 column 27"},
        DocCase{
            "start_negative",
            R"({"shape":"positions","range":{"partitions":[{"partition":1,"start":-1,"end":2}]}})",
            "invalid value: integer `-1`, expected u64 at line 1 column 81"},
        DocCase{
            "start_fraction",
            R"({"shape":"positions","range":{"partitions":[{"partition":1,"start":1.0,"end":2}]}})",
            "invalid type: floating point `1.0`, expected u64 at line 1 column 82"},
        DocCase{"digest_hash_missing",
                R"({"shape":"as_of","instant":{"utc_micros":1},"slice":{"kind":"digest"}})",
                "missing field `hash` at line 1 column 70"},
        DocCase{"instant_a_number", R"({"shape":"as_of","instant":5,"slice":{"kind":"pending"}})",
                "invalid type: integer `5`, expected struct Instant at line 1 column 56"},
        DocCase{"instant_empty", R"({"shape":"as_of","instant":{},"slice":{"kind":"pending"}})",
                "missing field `utc_micros` at line 1 column 57"},
        DocCase{"id_null", R"({"shape":"snapshot","id":null})",
                "invalid type: null, expected a string at line 1 column 30"},
        DocCase{"trailing_value", R"({"shape":"snapshot","id":"x"} {})",
                "trailing characters at line 1 column 31"},
        DocCase{"trailing_word", R"({"shape":"snapshot","id":"x"}x)",
                "trailing characters at line 1 column 30"},
        DocCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        // The object and 128 arrays inside it pass the limit of 128 levels.
        DocCase{"nesting_past_128",
                R"({"shape":"snapshot","id":"x","deep":)" + std::string(128, '[') +
                    std::string(128, ']') + "}",
                "recursion limit exceeded at line 1 column 164"},
        DocCase{"nesting_of_127",
                R"({"shape":"snapshot","id":"x","deep":)" + std::string(127, '[') +
                    std::string(127, ']') + "}",
                "ok"}),
    pelcro::testing::CaseName{});

// Scale counts only for a decimal. On the date column 256 would not fit in 8 bits, yet it is
// ignored and the scale stays 0, whereas the same number on a decimal is an error in the suite
// below.
TEST(ReadColumnShapes, ReadsKindsAndSkipsUnknownMembers) {
  auto got = read_column_shapes(
      R"([{"name":"a","type":"text","note":1},{"type":"decimal","scale":2,"name":"b"},)"
      R"({"name":"c","type":"date","scale":256},{"name":"d","type":"timestamp"}])");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  const std::vector<ColumnShape> expected = {{"a", {ColumnType::Text, 0}},
                                             {"b", {ColumnType::Decimal, 2}},
                                             {"c", {ColumnType::Date, 0}},
                                             {"d", {ColumnType::Timestamp, 0}}};
  EXPECT_EQ(*got, expected);
  // An empty list is a valid result and not an error, with whitespace allowed on both sides.
  auto empty = read_column_shapes(" [] \n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

class ColumnShapeErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(ColumnShapeErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_column_shapes(GetParam().text)), GetParam().expected);
}

// Faults in `type` and `scale`, and missing members, surface after the entry has been read, one
// column past its closing brace. With a missing decimal scale the brace is column 30 and the error
// says 31. A repeated `name` is caught on the second key itself, at column 19, while a repeated
// `type` waits until column 42. An entry must be an object, so the pair form fails where its array
// starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnShapeErrors,
    ::testing::Values(
        DocCase{"map", R"({"name":"a","type":"text"})",
                "invalid type: map, expected a sequence at line 1 column 0"},
        DocCase{"pair", R"([["a","text"]])",
                "invalid type: sequence, expected struct ColumnShape at line 1 column 1"},
        DocCase{"decimal_scale_missing", R"([{"name":"a","type":"decimal"}])",
                "missing field `scale` at line 1 column 31"},
        DocCase{"scale_past_8_bits", R"([{"name":"a","type":"decimal","scale":256}])",
                "invalid value: integer `256`, expected u8 at line 1 column 43"},
        // The name is checked before the kind.
        DocCase{"name_missing", R"([{"scale":1}])", "missing field `name` at line 1 column 13"},
        DocCase{"type_missing", R"([{"name":"a"}])", "missing field `type` at line 1 column 14"},
        DocCase{"name_twice", R"([{"name":"a","name":"b","type":"text"}])",
                "duplicate field `name` at line 1 column 19"},
        DocCase{"type_twice", R"([{"name":"a","type":"text","type":"date"}])",
                "duplicate field `type` at line 1 column 42"},
        DocCase{"type_capitalised", R"([{"name":"a","type":"Text"}])",
                "unknown variant `Text`, expected one of `text`, `decimal`, `date`, `timestamp` at "
                "line 1 column 28"},
        DocCase{"trailing_value", R"([] [])", "trailing characters at line 1 column 4"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::staging
