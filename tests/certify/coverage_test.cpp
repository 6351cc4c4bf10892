/*
 * Checks how a close's coverage is written as JSON, read back from stored text and served again. A
 * sample built in memory goes through coverage_json, and its text, or an altered copy, goes
 * through decode_coverage, which yields either the JSON to answer or an error compared down to its
 * wording and column. Later cases ask is_answer_form whether a text already has the writer's exact
 * bytes, and hold stored_close_answer to what decode_coverage gives, on success and on failure.
 * Many of those cases search for literal fragments of the written sample, so changing a sample
 * value can break them.
 */
#include "certify/coverage.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/compact_json.hpp"

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

using nlohmann::json;

// Two rows that differ in which optional fields are set: `late` has no certifier, separation or
// reason, while `done` has no days_overdue. Between them the tests see both a value and a null for
// these fields.
Coverage sample() {
  Coverage c;
  c.period = "2026-01";
  c.label = "January";
  c.kind = "month";
  c.first_day = "2026-01-01";
  c.last_day = "2026-01-31";
  c.as_of = "2026-02-10";
  c.in_scope = 2;
  // The counts add up to in_scope (1 + 1 + 0 = 2), though the reader does not require it. They are
  // listed here out of key order, while the written object has certified, not_due, overdue; the
  // zero entry is written too.
  c.counts = {{"overdue", 1}, {"certified", 1}, {"not_due", 0}};
  Row late;
  late.code = "1000";
  late.name = "Cash · EUR";
  // The leading space is deliberate data: it must survive the round trip, and it explains the
  // double space in `barred` below.
  late.owner = " ann";
  late.risk = "high";
  late.level = "balance";
  late.frequency = "monthly";
  late.recon = "bank";
  late.due = "2026-02-05";
  late.category = "overdue";
  // A negative value shows that this field is signed, unlike `runs`.
  late.days_overdue = -3;
  // The largest unsigned 32-bit value. One more, 4294967296, is the beyond_32_bits case further
  // down.
  late.runs = 4'294'967'295;
  late.submitted_by = "bo";
  late.barred = "its owner  ann is not a known person";
  // Starting from a copy, `done` keeps the due date, submitter, run count and `barred` text of
  // `late`; only the fields set below differ.
  Row done = late;
  done.code = "2000";
  done.category = "certified";
  done.days_overdue.reset();
  done.certified_by = "cy";
  done.automatic = true;
  done.separation = "self";
  done.reason = "";
  c.accounts = {late, done};
  c.expected = {{"location", "bank-sftp", "statement file", "2026-01-05"},
                {"corpus", "bank", "statement 7 · account 1234-00", "between statement 6 and 8"}};
  c.all_certified = false;
  return c;
}

// Equality of JSON values is looser than equality of text, since nlohmann compares 2 and 2.0 as
// equal. Comparing the dumps as well catches a number that came back in another form.
TEST(Coverage, WhatIsWrittenReadsBackUnchanged) {
  const json written = coverage_json(sample());
  auto read = decode_coverage(written.dump());
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(*read, written);
  EXPECT_EQ(read->dump(), written.dump());
  EXPECT_EQ((*read)["accounts"][0]["days_overdue"], -3);
  EXPECT_EQ((*read)["accounts"][0]["runs"], 4'294'967'295u);
}

// The sizes 11, 17 and 4 are the field counts of the whole, a row and an expected entry. A new
// field must raise them here and also extend the positional texts and the length messages below.
TEST(Coverage, EveryFieldIsWrittenAnAbsentOneAsNull) {
  const json written = coverage_json(sample());
  EXPECT_EQ(written.size(), 11u);
  ASSERT_EQ(written["accounts"].size(), 2u);
  for (const json& row : written["accounts"]) EXPECT_EQ(row.size(), 17u);
  for (const json& entry : written["expected"]) EXPECT_EQ(entry.size(), 4u);
  const json& late = written["accounts"][0];
  EXPECT_TRUE(late["certified_by"].is_null());
  EXPECT_TRUE(late["separation"].is_null());
  EXPECT_TRUE(late["reason"].is_null());
  EXPECT_EQ(late["days_overdue"], -3);
  EXPECT_EQ(written["counts"], json({{"certified", 1}, {"not_due", 0}, {"overdue", 1}}));
  // nlohmann's default object keeps its keys sorted, so `accounts` leads the document and
  // `automatic` leads a row, whatever order the fields were set in.
  EXPECT_EQ(written.dump().substr(0, 30), R"({"accounts":[{"automatic":fals)");
}

TEST(Coverage, EveryFormOfAStoredCloseReadsAsTheWriterWritesIt) {
  const json written = coverage_json(sample());
  // The rows in the array form, in their fields' order; keys the writer does not know added.
  json stored = written;
  stored["note"] = {{"kept", "out"}};
  stored["expected"][0]["extra"] = 1;
  for (json& row : stored["accounts"]) {
    // The array form carries no names, so position alone decides the field. This key list must
    // follow the reader's field order, not the alphabetical order of the written object.
    json fields = json::array();
    for (const char* key : {"code", "name", "owner", "risk", "level", "frequency", "recon", "due",
                            "category", "days_overdue", "runs", "submitted_by", "certified_by",
                            "automatic", "separation", "reason", "barred"}) {
      fields.push_back(row[key]);
    }
    row = std::move(fields);
  }
  // Puts the second row back into object form, so that one `accounts` array mixes both forms, and
  // gives it an unknown key that must vanish on reading.
  stored["accounts"][1] = written["accounts"][1];
  stored["accounts"][1]["extra"] = "kept out";
  auto read = decode_coverage(stored.dump());
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(read->dump(), written.dump());
}

// A row with its ten required fields only; the seven optional ones are left out. It must end in
// its closing brace, because one case below cuts off that last character to append another key.
const std::string kRow =
    R"({"code":"1","name":"n","owner":"o","risk":"high","level":"balance","frequency":"monthly",)"
    R"("recon":"r","category":"open","runs":2,"automatic":false})";

// Wraps row text in an otherwise complete document. The text before the rows is 156 characters
// long, so a row starts at column 157, and the columns expected below shift if this prefix is
// edited.
std::string coverage_with_rows(std::string_view rows) {
  return R"({"period":"p","label":"l","kind":"month","first_day":"2026-01-01",)"
         R"("last_day":"2026-01-31","as_of":"2026-02-01","in_scope":1,"counts":{"open":1},)"
         R"("accounts":[)" +
         std::string(rows) + R"(],"expected":[],"all_certified":false})";
}

class CoverageReadTest : public ::testing::TestWithParam<DocumentCase> {};

// Accepted texts give "ok", refused ones their full error message, so one comparison covers both.
TEST_P(CoverageReadTest, AcceptsWhatTheWriterWritesAndMore) {
  EXPECT_EQ(outcome(decode_coverage(GetParam().text)), GetParam().expected);
}

// The column is where reading stopped, not where the faulty value began. For negative_runs,
// `{"runs":-1` is 10 characters after the 156 of the prefix, hence 166; for code_twice the second
// key ends 18 characters in, hence 174. A bad value or a repeated key is reported as soon as it is
// met, before any missing field, which is why those rows can be so short. A missing field shows
// only once its object closes.
INSTANTIATE_TEST_SUITE_P(
    Documents, CoverageReadTest,
    ::testing::Values(
        DocumentCase{"row_with_optionals_absent", coverage_with_rows(kRow), "ok"},
        DocumentCase{
            "reversed_keys",
            R"({"all_certified":true,"expected":[{"when":"w","expected":"e","input":"i","source":"s"}],)"
            R"("accounts":[],"counts":{},"in_scope":0,"as_of":"a","last_day":"l","first_day":"f",)"
            R"("kind":"k","label":"l","period":"p"})",
            "ok"},
        DocumentCase{
            "unknown_keys_at_every_level",
            R"({"note":{"x":[1]},"period":"p","label":"l","kind":"k","first_day":"f","last_day":"l",)"
            R"("as_of":"a","in_scope":0,"counts":{},"accounts":[)" +
                kRow.substr(0, kRow.size() - 1) +
                R"(,"extra":null}],"expected":[{"source":"s","input":"i","expected":"e","when":"w","x":1}],)"
                R"("all_certified":false})",
            "ok"},
        DocumentCase{"positional",
                     R"(["p","l","month","f","l","a",0,{},[],[["s","i","e","w"]],false])", "ok"},
        DocumentCase{
            "positional_too_short", R"(["p","l","month","f","l","a",0,{},[],[]])",
            "invalid length 10, expected struct Coverage with 11 elements at line 1 column 40"},
        DocumentCase{"row_positional_too_short", coverage_with_rows(R"(["1","n","o","high"])"),
                     "invalid length 4, expected struct Row with 17 elements at line 1 column 176"},
        DocumentCase{
            "row_without_runs",
            coverage_with_rows(
                R"({"code":"1","name":"n","owner":"o","risk":"high","level":"balance",)"
                R"("frequency":"monthly","recon":"r","category":"open","automatic":false})"),
            "missing field `runs` at line 1 column 293"},
        DocumentCase{"negative_runs", coverage_with_rows(R"({"runs":-1})"),
                     "invalid value: integer `-1`, expected u32 at line 1 column 166"},
        DocumentCase{"code_twice", coverage_with_rows(R"({"code":"1","code":"2"})"),
                     "duplicate field `code` at line 1 column 174"},
        DocumentCase{"in_scope_beyond_32_bits", R"({"period":"p","in_scope":4294967296})",
                     "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        DocumentCase{"count_not_an_integer", R"({"counts":{"open":"1"}})",
                     "invalid type: string \"1\", expected u32 at line 1 column 21"},
        DocumentCase{"expected_as_text", R"({"expected":["x"]})",
                     "invalid type: string \"x\", expected struct Expected at line 1 column 16"},
        DocumentCase{"required_text_null", R"({"period":null})",
                     "invalid type: null, expected a string at line 1 column 14"},
        DocumentCase{
            "empty_array", "[]",
            "invalid length 0, expected struct Coverage with 11 elements at line 1 column 2"},
        DocumentCase{"a_number", "7",
                     "invalid type: integer `7`, expected struct Coverage at line 1 column 1"},
        DocumentCase{"text_after_it", coverage_with_rows("") + "x",
                     "trailing characters at line 1 column 195"}),
    CaseName{});

TEST(Coverage, ARowWithoutItsOptionalFieldsIsWrittenWithNulls) {
  auto read = decode_coverage(coverage_with_rows(kRow));
  ASSERT_TRUE(read) << outcome(read);
  // The row is const, and nlohmann leaves reading an absent key of a const object undefined, so
  // the loop asserts that the key is present before looking at its value.
  const json row = (*read)["accounts"][0];
  for (const char* key :
       {"due", "days_overdue", "submitted_by", "certified_by", "separation", "reason", "barred"}) {
    ASSERT_TRUE(row.contains(key)) << key;
    EXPECT_TRUE(row[key].is_null()) << key;
  }
}

// A repeated count key is not an error: `open` is given as 1 and then 2, and the last one stands.
// A repeated struct field, as in code_twice above, is refused. The scope of 9 with no accounts
// also passes.
TEST(Coverage, AnswersOnlyWhatItHoldsWithoutItsUnknownKeys) {
  auto read = decode_coverage(
      R"({"period":"p","label":"l","kind":"week","first_day":"x","last_day":"y","as_of":"z",)"
      R"("in_scope":9,"counts":{"open":1,"open":2,"made_up":3},"accounts":[],"expected":[],)"
      R"("all_certified":true,"note":"kept out"})");
  ASSERT_TRUE(read) << outcome(read);
  const json& written = *read;
  EXPECT_FALSE(written.contains("note"));
  // Neither side judges the content: the counts are answered as stored.
  EXPECT_EQ(written["counts"], json({{"made_up", 3}, {"open", 2}}));
  EXPECT_EQ(written["in_scope"], 9);
  EXPECT_EQ(written["kind"], "week");
}

// A stored close in the answer's form is served as it stands; any text that differs from that
// form is read into the answer instead. Either way the answer is what decode_coverage reads.
struct FormCase {
  const char* name;
  std::string text;
  // True when the text must equal the writer's output byte for byte. False says nothing about
  // whether the text can be read: an added space still reads, a number beyond 32 bits does not.
  bool answer_form;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter, so a
// failure names the case instead of printing the whole document.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Built on the first call and shared by reference afterwards; `edited` copies it before changing
// anything.
const std::string& written_sample() {
  static const std::string text = compact_json(coverage_json(sample()));
  return text;
}

// The written sample with its first `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string text = written_sample();
  const std::size_t at = text.find(from);
  // A fragment that is no longer in the sample fails here by name. The check below then skips the
  // replacement, since std::string::replace throws when given npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class AnswerFormTest : public ::testing::TestWithParam<FormCase> {};

// The shortcut must not be observable: stored_close_answer has to succeed or fail together with
// decode_coverage, with the same error text or the same JSON.
TEST_P(AnswerFormTest, IsServedAsItStandsOnlyWhenItIsTheAnswersBytes) {
  const FormCase& c = GetParam();
  EXPECT_EQ(is_answer_form(c.text), c.answer_form);
  auto served = stored_close_answer(c.text);
  auto read = decode_coverage(c.text);
  // Fatal, because the lines below take the error or the value from both results on the strength
  // of checking `read` alone.
  ASSERT_EQ(served.has_value(), read.has_value()) << outcome(served) << " / " << outcome(read);
  if (!read) {
    EXPECT_EQ(served.error().text(), read.error().text());
    return;
  }
  EXPECT_EQ(compact_json(*served), compact_json(*read));
  // For a text in answer form the output must also equal the input itself, which shows that
  // serving it untouched loses nothing.
  if (c.answer_form) {
    EXPECT_EQ(compact_json(*served), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AnswerFormTest,
    ::testing::Values(
        FormCase{"as_written", written_sample(), true},
        FormCase{"empty", compact_json(coverage_json(Coverage{})), true},
        FormCase{"control_escaped_as_written",
                 edited(R"("recon":"bank")", R"("recon":"b\u001fk\t\"\\")"), true},
        FormCase{"white_space_after_a_colon", edited(R"("code":)", R"("code": )"), false},
        FormCase{"white_space_after_it", written_sample() + " ", false},
        FormCase{"solidus_escaped", edited("bank-sftp", R"(bank\/sftp)"), false},
        FormCase{"character_escaped", edited("Cash · EUR", R"(Cash \u00b7 EUR)"), false},
        FormCase{"control_escape_in_capitals", edited(R"("recon":"bank")", R"("recon":"b\u001Fk")"),
                 false},
        FormCase{"tab_escaped_long", edited(R"("recon":"bank")", R"("recon":"b\u0009k")"), false},
        FormCase{"keys_out_of_order",
                 edited(R"("automatic":false,"barred":"its owner  ann is not a known person")",
                        R"("barred":"its owner  ann is not a known person","automatic":false)"),
                 false},
        FormCase{"unknown_key", edited(R"("period":"2026-01")", R"("period":"2026-01","zz":1)"),
                 false},
        FormCase{"optional_key_left_out", edited(R"("reason":null,)", ""), false},
        FormCase{"count_repeated", edited(R"("not_due":0)", R"("certified":5)"), false},
        FormCase{"counts_out_of_order",
                 edited(R"({"certified":1,"not_due":0)", R"({"not_due":0,"certified":1)"), false},
        FormCase{"count_key_escaped", edited(R"("not_due":0)", R"("not\u005fdue":0)"), false},
        FormCase{"fraction", edited(R"("in_scope":2)", R"("in_scope":2.0)"), false},
        FormCase{"exponent", edited(R"("in_scope":2)", R"("in_scope":2e0)"), false},
        FormCase{"minus_zero", edited(R"("days_overdue":-3)", R"("days_overdue":-0)"), false},
        FormCase{"leading_zero", edited(R"("in_scope":2)", R"("in_scope":02)"), false},
        FormCase{"beyond_32_bits", edited("4294967295", "4294967296"), false},
        FormCase{"least_64_bit_integer",
                 edited(R"("days_overdue":-3)", R"("days_overdue":-9223372036854775808)"), false},
        FormCase{"text_for_a_number", edited(R"("in_scope":2)", R"("in_scope":"2")"), false},
        FormCase{"null_for_a_text", edited(R"("recon":"bank")", R"("recon":null)"), false},
        FormCase{"cut_short", written_sample().substr(0, written_sample().size() - 1), false}),
    CaseName{});

// A text is passed over eight bytes at a time: an escape, a raw control character or a quote
// ends the run wherever it stands in the word.
TEST(AnswerForm, ATextIsJudgedTheSameWhereverItsEscapeStands) {
  struct Inner {
    std::string bytes;
    bool answer_form;
  };
  // The writer's own escapes and the two UTF-8 bytes of `·` keep the answer form. Raw control
  // characters, an escaped solidus, a capital hex digit and a bare quote, which closes the text
  // early, do not.
  const std::vector<Inner> inners = {{R"(\")", true},     {R"(\\)", true},
                                     {R"(\u001f)", true}, {R"(\n)", true},
                                     {"\xC2\xB7", true},  {std::string(1, '\x01'), false},
                                     {"\x1f", false},     {R"(\/)", false},
                                     {R"(")", false},     {R"(\u001F)", false}};
  for (const Inner& inner : inners) {
    // Prefixes of 0 to 17 bytes put the tested bytes at each of the eight offsets in a word at
    // least twice, including across a word boundary: with 7 before, a two-byte escape has its
    // backslash in one word and its second character in the next. The 17 bytes after it leave
    // whole words still to be passed over once it has been handled.
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string value = std::string(before, 'a') + inner.bytes + std::string(17, 'b');
      const std::string text = edited(R"("recon":"bank")", R"("recon":")" + value + "\"");
      EXPECT_EQ(is_answer_form(text), inner.answer_form) << before << " before " << inner.bytes;
    }
  }
}

}  // namespace
}  // namespace pelcro::certify::testing
