/*
 * Checks that a window report is read the same from each form it may be stored in: an object, a
 * positional array, a member inside a larger document, and an entry in an attestation list. A
 * shared object text and a shared array text are read and compared with one hand-built report, and
 * the error cases are made by adding to those texts or cutting them. Expected errors are whole
 * messages with line and column, so changing the shared texts shifts the columns expected of texts
 * built from them.
 */
#include "staging/window_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "staging/attestation.hpp"
#include "staging/document_values.hpp"
#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::DocCase;
using testing::outcome;
using testing::read_text;

// Every member but `declaration`, `resolved` and `earliest_from`.
const std::string kRequired =
    R"("key":["id"],"instant":{"utc_micros":-1},"asked":{"by":"declared_date","date":"2024-03-31"},)"
    R"j("zone":"UTC","precision":"day","window":"[a,b)","table_rows":10,"slice_rows":8,"keys":7,)j"
    R"("overlaps":{"count":1,"keys":["k1"]},"gaps":{"count":0,"keys":[]},"invalid_count":3,)"
    R"("invalid":[{"key":"k2","why":"bad"}],"flag_disagrees":[2,["k3","k4"]],"future":false,)"
    R"("pushed":["p"],"filter_on_window":[])";

// The same values by position, with the three optional members filled in. The inner values swap
// forms too: `overlaps` is an array here and an object above, `flag_disagrees` the other way
// round. The `j` delimiter is needed because the window text ends in a parenthesis followed by a
// quote, which would close a plain raw string.
const std::string kArray =
    R"j(["decl",["id"],{"utc_micros":-1},["declared_date","2024-03-31"],"UTC","day","[a,b)",10,8,7,)j"
    R"([1,["k1"]],[0,[]],3,[["k2",null,null,"bad"]],{"count":2,"keys":["k3","k4"]},)"
    R"(["rule",4,[1,["k5"]]],"2024-01-01",false,["p"],[]])";

// Members that are not set here rely on the defaults of WindowReport, which is what the tests of
// absent members compare against. `invalid_count` is 3 with one entry listed, so a count is taken
// as stored and not checked against its list.
WindowReport expected_report() {
  WindowReport w;
  w.key = {"id"};
  w.instant = Instant{-1};
  w.asked = Asked{Asked::DeclaredDate{"2024-03-31"}};
  w.zone = "UTC";
  w.precision = "day";
  w.window = "[a,b)";
  w.table_rows = 10;
  w.slice_rows = 8;
  w.keys = 7;
  w.overlaps = {1, {"k1"}};
  w.gaps = {0, {}};
  w.invalid_count = 3;
  w.invalid = {Invalid{"k2", std::nullopt, std::nullopt, "bad"}};
  w.flag_disagrees = {2, {"k3", "k4"}};
  w.pushed = {"p"};
  return w;
}

TEST(ReadWindowReport, DefaultsAndOptionalsWhenAbsent) {
  auto got = read_text<WindowReport>("{" + kRequired + "}");
  ASSERT_TRUE(got.has_value()) << outcome(got);
  EXPECT_EQ(*got, expected_report());
  EXPECT_EQ(got->declaration, "");
  EXPECT_FALSE(got->resolved.has_value());
  EXPECT_FALSE(got->earliest_from.has_value());

  // For these two optionals null means the same as absent. "Key" differs from `key` in case, so it
  // is an unknown member and is skipped, number and all.
  auto nulls = read_text<WindowReport>("{" + kRequired +
                                       R"(,"resolved":null,"earliest_from":null,"Key":1})");
  ASSERT_TRUE(nulls.has_value()) << outcome(nulls);
  EXPECT_EQ(*nulls, expected_report());
}

TEST(ReadWindowReport, ArrayFormReadsAsTheObjectForm) {
  auto from_array = read_text<WindowReport>(kArray);
  ASSERT_TRUE(from_array.has_value()) << outcome(from_array);
  auto w = expected_report();
  w.declaration = "decl";
  w.resolved = Resolved{"rule", 4, {1, {"k5"}}};
  w.earliest_from = "2024-01-01";
  EXPECT_EQ(*from_array, w);
  // `resolved` has its members in another order than the array form, so objects are read by name,
  // not by position.
  auto from_object = read_text<WindowReport>(
      "{" + kRequired +
      R"(,"declaration":"decl","resolved":{"keys":{"count":1,"keys":["k5"]},"rule":"rule",)"
      R"("rows_removed":4},"earliest_from":"2024-01-01"})");
  ASSERT_TRUE(from_object.has_value()) << outcome(from_object);
  EXPECT_EQ(*from_object, *from_array);
}

TEST(ReadWindowReport, LeavesTheReaderJustAfterTheValue) {
  // As inside "run.json": the report is one member's value among others.
  const std::string text = R"({"report":{)" + kRequired + R"(},"after":1})";
  doc::Reader r(text);
  std::optional<WindowReport> report;
  auto s = r.read_object("struct AsOfRead", [&](std::string_view key) -> doc::Status {
    // The callback has to consume the value of each member, wanted or not, or the reader would
    // take that value for the next member.
    if (key != "report") return r.skip();
    auto w = read_window_report(r);
    if (!w) return std::unexpected(w.error());
    report = std::move(*w);
    return {};
  });
  ASSERT_TRUE(s.has_value()) << s.error().text();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, expected_report());
  // Succeeds only if nothing is left over, so the report's reader stopped at its own closing brace
  // and `after` was read as usual.
  EXPECT_TRUE(r.finish().has_value());
}

TEST(ReadWindowReport, WindowAttestationReadsToTheSameReport) {
  auto list = read_attestations(R"([{"kind":"window",)" + kRequired + "}]");
  ASSERT_TRUE(list.has_value()) << outcome(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(std::get<WindowReport>((*list)[0].value), expected_report());
  // The repeated key ends at column 410, but the error is placed at 418, the last character of the
  // text. The same fault in a report read directly is placed at the key itself, as in the
  // `resolved_twice` case.
  EXPECT_EQ(outcome(read_attestations(R"([{"kind":"window",)" + kRequired + R"(,"zone":"UTC"}])")),
            "duplicate field `zone` at line 1 column 418");
}

// Numbers start at 1 and follow the order of the array form: `declaration` comes first, `keys`
// tenth. Neither case nor a trailing space is forgiven.
TEST(WindowReportField, NamesTheTwentyMembersByteForByte) {
  EXPECT_EQ(window_report_field("declaration"), 1u);
  EXPECT_EQ(window_report_field("keys"), 10u);
  EXPECT_EQ(window_report_field("filter_on_window"), 20u);
  EXPECT_EQ(window_report_field("Key"), std::nullopt);
  EXPECT_EQ(window_report_field("key "), std::nullopt);
}

// Puts `extra` after a full set of required members, so that the fault can only come from `extra`.
std::string with(const std::string& extra) { return "{" + kRequired + "," + extra + "}"; }

class WindowReportErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(WindowReportErrors, FailWithTheReadersMessageAndPosition) {
  EXPECT_EQ(outcome(read_text<WindowReport>(GetParam().text)), GetParam().expected);
}

// A bad value is reported where it is met, so most texts leave out the other required members. A
// missing member is noticed at the closing brace: column 14 for `{"zone":"UTC"}`. An empty array
// is said to have length 1, not 0, because `declaration`, the first element, may be absent and
// `key` is the first one required. Surplus elements are reported as trailing characters at the
// extra value itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowReportErrors,
    ::testing::Values(
        DocCase{"declaration_null", with(R"("declaration":null)"),
                "invalid type: null, expected a string at line 1 column 405"},
        DocCase{"resolved_twice", with(R"("resolved":null,"resolved":null)"),
                "duplicate field `resolved` at line 1 column 413"},
        DocCase{"earliest_from_twice", with(R"("earliest_from":"a","earliest_from":null)"),
                "duplicate field `earliest_from` at line 1 column 422"},
        DocCase{"key_missing", R"({"zone":"UTC"})", "missing field `key` at line 1 column 14"},
        DocCase{"key_misspelt", R"({"Key":["id"],"key ":[]})",
                "missing field `key` at line 1 column 24"},
        DocCase{"table_rows_negative", R"({"table_rows":-1})",
                "invalid value: integer `-1`, expected u64 at line 1 column 16"},
        DocCase{"table_rows_fraction", R"({"table_rows":1.0})",
                "invalid type: floating point `1.0`, expected u64 at line 1 column 17"},
        DocCase{"pushed_null", R"({"pushed":null})",
                "invalid type: null, expected a sequence at line 1 column 14"},
        DocCase{"invalid_null", R"({"invalid":null})",
                "invalid type: null, expected a sequence at line 1 column 15"},
        DocCase{"future_a_number", R"({"future":1})",
                "invalid type: integer `1`, expected a boolean at line 1 column 11"},
        DocCase{"overlaps_as_text", R"({"overlaps":"x"})",
                "invalid type: string \"x\", expected struct Listed at line 1 column 15"},
        DocCase{"overlap_too_short", R"({"overlaps":[1]})",
                "invalid length 1, expected struct Listed with 2 elements at line 1 column 15"},
        DocCase{"invalid_too_short", R"({"invalid":[["k",null,null]]})",
                "invalid length 3, expected struct Invalid with 4 elements at line 1 column 27"},
        DocCase{"invalid_key_missing", R"({"invalid":[{"why":"w"}]})",
                "missing field `key` at line 1 column 23"},
        DocCase{"resolved_too_short", R"({"resolved":["r",1]})",
                "invalid length 2, expected struct Resolved with 3 elements at line 1 column 19"},
        DocCase{"instant_as_text", R"({"instant":"2024-01-01T00:00:00Z"})",
                "invalid type: string \"2024-01-01T00:00:00Z\", expected struct Instant at line 1 "
                "column 33"},
        DocCase{"utc_micros_twice", R"({"instant":{"utc_micros":1,"utc_micros":2}})",
                "duplicate field `utc_micros` at line 1 column 39"},
        DocCase{"instant_empty_array", R"({"instant":[]})",
                "invalid length 0, expected struct Instant with 1 element at line 1 column 13"},
        DocCase{"instant_too_long", R"({"instant":[1,2]})",
                "trailing characters at line 1 column 15"},
        DocCase{"number", "5",
                "invalid type: integer `5`, expected struct WindowReport at line 1 column 1"},
        DocCase{
            "empty_array", "[]",
            "invalid length 1, expected struct WindowReport with 20 elements at line 1 column 2"},
        DocCase{"array_too_short", kArray.substr(0, kArray.rfind(",[]")) + "]",
                "invalid length 19, expected struct WindowReport with 20 elements at line 1 column "
                "214"},
        DocCase{"array_too_long", kArray.substr(0, kArray.size() - 1) + ",1]",
                "trailing characters at line 1 column 218"}),
    pelcro::testing::CaseName{});

TEST(ReadWindowReport, CountsSpanSixtyFourBits) {
  // Replaces the 2 digits of `table_rows` and leaves the comma. The search depends on "10,"
  // appearing there first in the shared text.
  auto largest = read_text<WindowReport>(
      "{" + std::string(kRequired).replace(kRequired.find("10,"), 2, "18446744073709551615") + "}");
  ASSERT_TRUE(largest.has_value()) << outcome(largest);
  EXPECT_EQ(largest->table_rows, 18446744073709551615u);
  // One past the largest is a number beyond 64 bits, refused as of the wrong type.
  auto beyond = outcome(read_text<WindowReport>(R"({"slice_rows":18446744073709551616})"));
  // Only the two ends are compared, which leaves open how the number is printed as floating point.
  // Column 34 is its last digit.
  EXPECT_TRUE(beyond.starts_with("invalid type: floating point")) << beyond;
  EXPECT_TRUE(beyond.ends_with(", expected u64 at line 1 column 34")) << beyond;
}

TEST(ReadInstant, TakesTheObjectOrOneElementArray) {
  struct Case {
    std::string text;
    std::int64_t micros;
  };
  // The inputs cover a negative value, the one-element array, an unknown member that is skipped,
  // and the smallest 64-bit value.
  for (const Case& c : std::vector<Case>{{R"({"utc_micros":-1})", -1},
                                         {"[5]", 5},
                                         {R"({"utc_micros":7,"zone":"x"})", 7},
                                         {R"({"utc_micros":-9223372036854775808})", INT64_MIN}}) {
    auto got = doc::read_document(c.text, [](doc::Reader& r) { return read_instant(r); });
    ASSERT_TRUE(got.has_value()) << c.text << ": " << outcome(got);
    EXPECT_EQ(got->utc_micros, c.micros);
  }
  // One past the largest signed value still fits an unsigned 64-bit integer, so it is refused as
  // an invalid value and printed in full, unlike the count above that is beyond 64 bits and
  // refused as the wrong type.
  auto too_big = doc::read_document(R"({"utc_micros":9223372036854775808})",
                                    [](doc::Reader& r) { return read_instant(r); });
  EXPECT_EQ(outcome(too_big),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33");
}

}  // namespace
}  // namespace pelcro::staging
