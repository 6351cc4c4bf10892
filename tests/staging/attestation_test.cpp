/*
 * Checks how a list of attestations is read from JSON: each element gives its kind and members, by
 * name or by position, and becomes one alternative of a variant. One fault anywhere refuses the
 * list as a whole, with a message and position that are compared exactly. The element's kind is
 * read from the text itself, its other members from a parsed copy of the element, which explains
 * both the positions in the error table and why an origin's variant may be given by number. The
 * last tests call the kind and origin readers on their own to pin down that difference.
 */
#include "staging/attestation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::DocCase;
using testing::outcome;

using A = Attestation;

// A function that returns a value cannot use ASSERT_TRUE, so a failed read is recorded here and an
// empty list returned. Callers must check the size before they index the result.
std::vector<Attestation> read_ok(const std::string& text) {
  auto got = read_attestations(text);
  EXPECT_TRUE(got.has_value()) << text << ": " << outcome(got);
  return got ? *got : std::vector<Attestation>{};
}

TEST(ReadAttestations, ReadsKindsInEitherForm) {
  struct Case {
    std::string text;
    Attestation expected;
  };
  // By name the order is free: `rows` before `bytes` still gives Scanned{10, 3}, while the array
  // form must follow the declared order, bytes first. Members that the kind does not have, like
  // `note`, are skipped, as is the `from` of a declared origin. For a read point, `moment` absent
  // and null are the same, but the array form needs a null in its place. For pruning, `columns`
  // absent and `columns` empty differ: no value against an empty vector. The lowest total is
  // -2^127, built by a shift since C++ has no literal that wide.
  const std::vector<Case> cases = {
      {R"({"kind":"row_count","rows":5})", {A::RowCount{5}}},
      {R"(["row_count",5])", {A::RowCount{5}}},
      {R"({"rows":5,"kind":"row_count","note":[1]})", {A::RowCount{5}}},
      {R"({"kind":"row_count","rows":18446744073709551615})", {A::RowCount{18446744073709551615u}}},
      {R"({"kind":"scanned","rows":3,"bytes":10})", {A::Scanned{10, 3}}},
      {R"(["scanned",10,3])", {A::Scanned{10, 3}}},
      {R"({"kind":"control_total","column":"amount","total":{"units":12345,"scale":2}})",
       {A::ControlTotal{{"amount"}, Decimal{12345, 2}}}},
      {R"({"kind":"control_total","column":"amount","total":[12345,2]})",
       {A::ControlTotal{{"amount"}, Decimal{12345, 2}}}},
      {R"({"kind":"control_total","column":"c","total":{"scale":0,"units":-170141183460469231731687303715884105728}})",
       {A::ControlTotal{{"c"}, Decimal{static_cast<Int128>(static_cast<UInt128>(1) << 127), 0}}}},
      {R"({"kind":"envelope_lines_skipped","above":4294967295,"below":0})",
       {A::EnvelopeLinesSkipped{4294967295u, 0}}},
      {R"({"kind":"snapshot","id":"s1"})", {A::Snapshot{{"s1"}}}},
      {R"({"kind":"volume_scanned","bytes":7})", {A::VolumeScanned{7}}},
      {R"({"kind":"encoding","name":"utf-8","origin":{"by":"declared","from":"ignored"}})",
       {A::Encoding{"utf-8", {Origin::Declared{}}}}},
      {R"({"kind":"delimiter","delimiter":";","origin":{"by":1,"from":"sniffing"}})",
       {A::Delimiter{";", {Origin::Inferred{"sniffing"}}}}},
      {R"({"kind":"scale","column":"c","scale":255,"origin":["inferred","values"]})",
       {A::Scale{{"c"}, 255, {Origin::Inferred{"values"}}}}},
      {R"({"kind":"control_check","fact":"f","measure":"m","stated":"1.0","actual":[10,1],)"
       R"("tolerance":{"units":0,"scale":0},"origin":["declared"]})",
       {A::ControlCheck{"f", "m", "1.0", Decimal{10, 1}, Decimal{0, 0}, {Origin::Declared{}}}}},
      {R"({"kind":"hidden_read","rows":["1-3"],"columns":[]})", {A::HiddenRead{{"1-3"}, {}}}},
      {R"({"kind":"merged","ranges":["A1:B2"],"rule":"r"})", {A::Merged{{"A1:B2"}, "r"}}},
      {R"({"kind":"grain","path":"p","propagated":["x"]})", {A::Grain{"p", {"x"}}}},
      {R"({"kind":"collected","location":"l","name":"n","collection":-5})",
       {A::Collected{"l", "n", -5}}},
      {R"({"kind":"read_point","asked":"a","snapshot":"s","committed":{"utc_micros":2},"schema":"x",)"
       R"("renamed":[["a","b",-3]],"retyped":[["c","int","text"]]})",
       {A::ReadPoint{
           "a", std::nullopt, {"s"}, Instant{2}, "x", {{"a", "b", -3}}, {{"c", "int", "text"}}}}},
      {R"({"kind":"read_point","asked":"a","moment":null,"snapshot":"s","committed":[2],"schema":"x",)"
       R"("renamed":[],"retyped":[]})",
       {A::ReadPoint{"a", std::nullopt, {"s"}, Instant{2}, "x", {}, {}}}},
      {R"(["read_point","a",{"utc_micros":1},"s",[2],"x",[],[]])",
       {A::ReadPoint{"a", Instant{1}, {"s"}, Instant{2}, "x", {}, {}}}},
      {R"({"kind":"pruning","files_in_snapshot":1,"files_eliminated":2,"files_opened":3,"bytes_in_snapshot":4,)"
       R"("bytes_read":5,"pushed":[],"not_pushed":["n"]})",
       {A::Pruning{1, 2, 3, 4, 5, {}, {"n"}, std::nullopt}}},
      {R"({"kind":"pruning","files_in_snapshot":1,"files_eliminated":2,"files_opened":3,"bytes_in_snapshot":4,)"
       R"("bytes_read":5,"pushed":[],"not_pushed":[],"columns":[]})",
       {A::Pruning{1, 2, 3, 4, 5, {}, {}, std::vector<std::string>{}}}},
      {R"({"kind":"converted","column":"c","from":"text","to":"date"})",
       {A::Converted{{"c"}, "text", "date"}}},
  };
  for (const auto& c : cases) {
    // The newline after the closing bracket is part of the check: blanks after the list are not
    // trailing characters.
    auto list = read_ok("[" + c.text + "]\n");
    // Stops the test before list[0] is touched, as read_ok gives an empty list on failure.
    ASSERT_EQ(list.size(), 1u) << c.text;
    EXPECT_EQ(list[0], c.expected) << c.text;
  }
}

TEST(ReadAttestations, KeepsTheListsOrderAndRepeats) {
  auto list = read_ok(
      R"([{"kind":"row_count","rows":1},["volume_scanned",2],{"kind":"row_count","rows":1}])");
  ASSERT_EQ(list.size(), 3u);
  // kind() is the position among the kinds, counted from 0 in the order of kKinds below, so
  // `volume_scanned` is 4.
  EXPECT_EQ(list[0].kind(), 0u);
  EXPECT_EQ(list[1].kind(), 4u);
  // Equal attestations are kept twice, in their places; nothing is merged.
  EXPECT_EQ(list[2], list[0]);
  EXPECT_TRUE(read_ok(" [ ] ").empty());
}

// The names stand in the order of the variant's positions, from `row_count` at 0 to `converted` at
// 21. A new kind has to be added at the matching place, or the messages and the numbers expected
// in these tests no longer agree.
const std::string kKinds =
    "`row_count`, `control_total`, `envelope_lines_skipped`, `snapshot`, `volume_scanned`, "
    "`scanned`, "
    "`encoding`, `delimiter`, `scale`, `control_check`, `hidden_read`, `merged`, `grain`, "
    "`collected`, "
    "`ingested`, `window`, `restated`, `messages`, `findings`, `read_point`, `pruning`, "
    "`converted`";

class AttestationErrors : public ::testing::TestWithParam<DocCase> {};

// The result holds either the list or the error, so attestations read before the fault are not
// returned.
TEST_P(AttestationErrors, RefuseTheWholeList) {
  EXPECT_EQ(outcome(read_attestations(GetParam().text)), GetParam().expected);
}

// Faults in the kind are reported where they stand: "Row_count" ends at column 20, a second `kind`
// at 27. Faults in the other members come from the copy, after the element has been read to its
// end, and carry the column one past it. In [{"kind":"row_count"}] the element ends at 21, so the
// missing `rows` is at 22; the repeated `rows` is likewise at 40, not at the second name. Array
// lengths leave out the kind's name, so ["row_count",1,2] has length 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttestationErrors,
    ::testing::Values(
        DocCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        DocCase{"blanks", " \n ", "EOF while parsing a value at line 2 column 1"},
        DocCase{"null", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        DocCase{"map", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        DocCase{"trailing_word", "[] x", "trailing characters at line 1 column 4"},
        DocCase{"kind_as_text", R"(["row_count"])",
                "invalid type: string \"row_count\", expected internally tagged enum Attestation "
                "at line 1 column 12"},
        DocCase{"kind_capitalised", R"([{"kind":"Row_count","rows":5}])",
                "unknown variant `Row_count`, expected one of " + kKinds + " at line 1 column 20"},
        DocCase{"kind_with_a_space", R"([{"kind":"row_count ","rows":5}])",
                "unknown variant `row_count `, expected one of " + kKinds + " at line 1 column 21"},
        DocCase{"kind_a_number", R"([{"kind":0,"rows":5}])",
                "invalid type: integer `0`, expected variant identifier at line 1 column 10"},
        DocCase{"kind_null", R"([{"kind":null}])",
                "invalid type: null, expected variant identifier at line 1 column 13"},
        DocCase{"rows_missing", R"([{"kind":"row_count"}])",
                "missing field `rows` at line 1 column 22"},
        DocCase{"rows_twice", R"([{"kind":"row_count","rows":1,"rows":2}])",
                "duplicate field `rows` at line 1 column 40"},
        DocCase{"kind_twice", R"([{"kind":"row_count","kind":"row_count","rows":1}])",
                "duplicate field `kind` at line 1 column 27"},
        DocCase{"kind_missing", R"([{"rows":1}])", "missing field `kind` at line 1 column 11"},
        DocCase{"kind_missing_in_an_array", R"([[]])", "missing field `kind` at line 1 column 3"},
        DocCase{"row_count_without_rows", R"([["row_count"]])",
                "invalid length 0, expected struct variant Attestation::RowCount with 1 element at "
                "line 1 column 15"},
        DocCase{"row_count_with_two", R"([["row_count",1,2]])",
                "invalid length 2, expected 1 element in sequence at line 1 column 19"},
        DocCase{"control_check_too_short", R"([["control_check","f","m","s",[1,0],[1,0]]])",
                "invalid length 5, expected struct variant Attestation::ControlCheck with 6 "
                "elements at line 1 column 43"},
        DocCase{"rows_fraction", R"([{"kind":"row_count","rows":2.0}])",
                "invalid type: floating point `2.0`, expected u64 at line 1 column 33"},
        DocCase{"above_past_32_bits",
                R"([{"kind":"envelope_lines_skipped","above":4294967296,"below":0}])",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 64"},
        DocCase{"above_negative", R"([{"kind":"envelope_lines_skipped","above":-1,"below":0}])",
                "invalid value: integer `-1`, expected u32 at line 1 column 56"},
        DocCase{"scale_past_8_bits",
                R"([{"kind":"scale","column":"c","scale":256,"origin":"declared"}])",
                "invalid value: integer `256`, expected u8 at line 1 column 63"},
        DocCase{"origin_as_text", R"([{"kind":"encoding","name":"x","origin":"declared"}])",
                "invalid type: string \"declared\", expected internally tagged enum Origin at line "
                "1 column 52"},
        DocCase{
            "origin_by_a_number",
            R"([{"kind":"encoding","name":"x","origin":{"by":2,"from":"f"}}])",
            "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 61"},
        DocCase{
            "origin_by_capitalised",
            R"([{"kind":"encoding","name":"x","origin":{"by":"Declared"}}])",
            "unknown variant `Declared`, expected `declared` or `inferred` at line 1 column 59"},
        DocCase{"origin_by_a_boolean", R"([{"kind":"encoding","name":"x","origin":{"by":true}}])",
                "invalid type: boolean `true`, expected variant identifier at line 1 column 53"},
        DocCase{"origin_by_missing", R"([{"kind":"encoding","name":"x","origin":{"from":"f"}}])",
                "missing field `by` at line 1 column 54"},
        DocCase{"inferred_without_from",
                R"([{"kind":"encoding","name":"x","origin":{"by":"inferred"}}])",
                "missing field `from` at line 1 column 59"},
        DocCase{"declared_with_a_value",
                R"([{"kind":"encoding","name":"x","origin":["declared","x"]}])",
                "invalid length 1, expected 0 elements in sequence at line 1 column 58"},
        DocCase{"inferred_array_without_from",
                R"([{"kind":"encoding","name":"x","origin":["inferred"]}])",
                "invalid length 0, expected struct variant Origin::Inferred with 1 element at line "
                "1 column 54"},
        DocCase{"control_check_fact_missing", R"([{"kind":"control_check","measure":"m"}])",
                "missing field `fact` at line 1 column 40"},
        DocCase{"total_scale_missing",
                R"([{"kind":"control_total","column":"c","total":{"units":1}}])",
                "missing field `scale` at line 1 column 59"},
        DocCase{"total_scale_past_8_bits",
                R"([{"kind":"control_total","column":"c","total":{"units":1,"scale":256}}])",
                "invalid value: integer `256`, expected u8 at line 1 column 71"},
        DocCase{"total_array_too_short", R"([{"kind":"control_total","column":"c","total":[1]}])",
                "invalid length 1, expected struct Decimal with 2 elements at line 1 column 51"},
        DocCase{"total_array_too_long",
                R"([{"kind":"control_total","column":"c","total":[1,2,3]}])",
                "invalid length 3, expected struct Decimal with 2 elements at line 1 column 55"},
        DocCase{"total_as_text", R"([{"kind":"control_total","column":"c","total":"1.5"}])",
                "invalid type: string \"1.5\", expected struct Decimal at line 1 column 53"},
        DocCase{
            "read_point_committed_missing",
            R"([{"kind":"read_point","asked":"a","snapshot":"s","schema":"x","renamed":[],"retyped":[]}])",
            "missing field `committed` at line 1 column 89"},
        DocCase{"renamed_pair", R"([["read_point","a",null,"s",[2],"x",[["a","b"]],[]]])",
                "invalid length 2, expected a tuple of size 3 at line 1 column 52"},
        DocCase{"renamed_at_a_fraction",
                R"([["read_point","a",null,"s",[2],"x",[["a","b",1.5]],[]]])",
                "invalid type: floating point `1.5`, expected i64 at line 1 column 56"},
        DocCase{"renamed_at_a_text", R"([["read_point","a",null,"s",[2],"x",[["a","b","1"]],[]]])",
                "invalid type: string \"1\", expected i64 at line 1 column 56"},
        DocCase{"retyped_type_a_number",
                R"([["read_point","a",null,"s",[2],"x",[],[["a","b",3]]]])",
                "invalid type: integer `3`, expected a string at line 1 column 54"},
        DocCase{"retyped_not_a_triple", R"([["read_point","a",null,"s",[2],"x",[],["a"]]])",
                "invalid type: string \"a\", expected a tuple of size 3 at line 1 column 46"},
        DocCase{
            "collection_past_signed_64_bits",
            R"([{"kind":"collected","location":"l","name":"n","collection":9223372036854775808}])",
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 81"},
        // The third attestation spoils the list, although the first two read.
        DocCase{"third_rows_a_text", R"([["row_count",1],["row_count",2],["row_count","3"]])",
                "invalid type: string \"3\", expected u64 at line 1 column 51"}),
    pelcro::testing::CaseName{});

// Names must match exactly, with no folding of case: "findings" is 18 and "Findings" is refused.
// The error's text has no line or column here because the function sees only the name and not the
// document around it.
TEST(AttestationKind, MatchesTheNamesByteForByte) {
  EXPECT_EQ(attestation_kind("row_count"), 0u);
  EXPECT_EQ(attestation_kind("findings"), 18u);
  EXPECT_EQ(attestation_kind("converted"), 21u);
  auto refused = attestation_kind("Findings");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "unknown variant `Findings`, expected one of " + kKinds);
}

// The same JSON is read twice with opposite results. A reader over a parsed value accepts the
// variant's position, so 1 gives an inferred origin.
TEST(ReadOrigin, TakesTheVariantsNumberOnlyFromAParsedCopy) {
  auto parsed = doc::parse_value(R"({"by":1,"from":"x"})");
  ASSERT_TRUE(parsed.has_value());
  doc::Reader buffered(*parsed);
  auto origin = read_origin(buffered);
  ASSERT_TRUE(origin.has_value()) << outcome(origin);
  EXPECT_EQ(*origin, Origin{Origin::Inferred{"x"}});

  // A reader over text demands the name and refuses the same 1, at the column of that digit. Code
  // that changes from one kind of reader to the other therefore changes which documents are
  // accepted.
  auto from_text =
      doc::read_document(R"({"by":1,"from":"x"})", [](doc::Reader& r) { return read_origin(r); });
  EXPECT_EQ(outcome(from_text),
            "invalid type: integer `1`, expected variant identifier at line 1 column 7");
}

// All inputs go through a parsed value, so 0 and 1 are accepted beside the names. Numbers are
// refused in two ways: 2 is a possible index outside the range and gives an invalid value, whereas
// -1 and 1.5 cannot be an index at all and give an invalid type, as null and a list do.
TEST(OriginKind, MapsNamesAndPositions) {
  struct Case {
    std::string json;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {R"("declared")", "0"},
           {R"("inferred")", "1"},
           {"0", "0"},
           {"1", "1"},
           {R"("other")", "unknown variant `other`, expected `declared` or `inferred`"},
           {"2", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
           {"-1", "invalid type: integer `-1`, expected variant identifier"},
           {"1.5", "invalid type: floating point `1.5`, expected variant identifier"},
           {"null", "invalid type: null, expected variant identifier"},
           {"[]", "invalid type: sequence, expected variant identifier"},
       }) {
    auto parsed = doc::parse_value(c.json);
    ASSERT_TRUE(parsed.has_value()) << c.json;
    // The reader is placed directly on the value of `by`, without the object around it, so each
    // row tests the variant alone.
    doc::Reader r(*parsed);
    auto kind = origin_kind(r);
    // Success and failure are both turned into text, so that a single comparison serves every row:
    // "1" for an accepted `inferred`, the message for a refusal.
    std::string got = kind ? std::to_string(static_cast<int>(*kind)) : kind.error().text();
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

}  // namespace
}  // namespace pelcro::staging
