/*
 * Pins the texts and codes by which a reconciliation reason is shown and looked up. The code tests
 * check that number, name and label table agree and that lookup forgives nothing. The
 * parameterized suite passes one ItemReason per case through explain_reason and compares each
 * field of the explanation with literal text. The last two tests cover the parts such explanations
 * rest on: the wording of a single cell value and the code that belongs to each kind of reason.
 */
#include "values/reason.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/reason_codes.hpp"
#include "value_printers.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pelcro {
namespace {

using namespace reasons;

// Ties three tables together by position: entry i of the name list must be code number i + 1 and
// entry i of the label table. Inserting or moving a code in just one of them fails here.
TEST(ReasonCodes, NameNumberAndLabelAgree) {
  const auto& names = testing::kReasonCodes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Numbers start at 1 because 0 is ReasonCode::none, so the first name belongs to code 1.
    const auto code = static_cast<ReasonCode>(i + 1);
    EXPECT_EQ(reason_code_from_name(names[i]), code);
    EXPECT_EQ(reason_code_from_number(static_cast<std::uint8_t>(i + 1)), code);
    EXPECT_EQ(reason_name(code), names[i]);
    EXPECT_EQ(kReasonLabels[i].code, names[i]);
  }
  // The loop compares names and codes only, so one label and one tag are checked against literal
  // text.
  EXPECT_EQ(reason_label(ReasonCode::counterpart_outside_window), "Outside date window");
  EXPECT_EQ(reason_tag(ReasonCode::no_counterpart), "NO CPT");
  EXPECT_EQ(reason_code_from_number(0), ReasonCode::none);
  // A number that belongs to no code gives none, not an enum value without a name. The name of
  // none is in turn the empty string.
  EXPECT_EQ(reason_code_from_number(16), ReasonCode::none);
  EXPECT_EQ(reason_name(ReasonCode::none), "");
}

// Wrong case, a space on either side, the empty string and a mere prefix ("value") all give none:
// the lookup neither trims, folds case nor completes.
TEST(ReasonCodes, LookupIsExact) {
  for (const std::string name :
       {"Value_differs", " value_differs", "value_differs ", "", "VALUE_DIFFERS", "value"}) {
    EXPECT_EQ(reason_code_from_name(name), ReasonCode::none) << name;
  }
  // The exact spelling must still be found, or a lookup that refuses everything would pass the
  // loop above.
  EXPECT_EQ(reason_code_from_name("value_differs"), ReasonCode::value_differs);
}

// One reason and the full explanation expected for it. The name tells the cases apart in failure
// output.
struct ExplainCase {
  std::string name;
  ItemReason reason;
  std::string code;
  std::string label;
  std::string tag;
  // No value means the kind has no detail, which differs from an empty one: Matched expects no
  // value, while a MissingKey without columns expects "".
  std::optional<std::string> detail;
  std::string sentence;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of a dump of the struct's bytes.
void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.name; }

class ExplainReason : public ::testing::TestWithParam<ExplainCase> {};

// Each field has its own EXPECT, so a single failing run shows every field that is off, not just
// the first.
TEST_P(ExplainReason, WordsDetailAndSentence) {
  const ExplainCase& c = GetParam();
  const ReasonExplanation got = explain_reason(c.reason);
  EXPECT_EQ(got.code, c.code);
  EXPECT_EQ(got.label, c.label);
  EXPECT_EQ(got.tag, c.tag);
  EXPECT_EQ(got.detail, c.detail);
  EXPECT_EQ(got.sentence, c.sentence);
}

// The expected detail of kinds that have none; a default-constructed optional holds no value.
const std::optional<std::string> kNone;

// Numbers are written from units and scale: FanOut{25, 1} reads 2.5, and a difference of {-1234,
// 2} reads -12.34. Day offsets carry a sign even at zero (+0), and the lowest 32-bit offset and
// the highest window print in full. The four tolerance cases cover both limits, either one alone
// and neither, which reads "none". AbsentAtInstant{-1} lies one microsecond before 1970 and so
// reads 23:59:59 of the day before.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExplainReason,
    ::testing::Values(
        ExplainCase{"Matched", Matched{}, "matched", "Matched", "MATCHED", kNone, "Matched."},
        ExplainCase{"NoCounterpart", NoCounterpart{}, "no_counterpart", "No counterpart", "NO CPT",
                    kNone, "No item on the other side has this key."},
        ExplainCase{"ExcludedByFilter", ExcludedByFilter{"amount > 0"}, "excluded_by_filter",
                    "Excluded by filter", "EXCLUDED", "amount > 0",
                    "Set aside by the run's filter (amount > 0)."},
        ExplainCase{"Unmappable", Unmappable{"r2", "suspense"}, "unmappable", "No mapping rule",
                    "UNMAPPED", "r2: suspense",
                    "No mapping rule covered this row: rule r2 put it in suspense."},
        ExplainCase{"MissingKeyTwoColumns", MissingKey{{"iban", "ref"}}, "missing_key",
                    "Key missing", "NO KEY", "iban, ref", "The key has no value in iban, ref."},
        ExplainCase{"MissingKeyNoColumns", MissingKey{}, "missing_key", "Key missing", "NO KEY", "",
                    "The key has no value in ."},
        ExplainCase{"Cycle", SupersessionConflict{Conflict::cycle}, "supersession_conflict",
                    "Supersession conflict", "CONFLICT", "cycle",
                    "The records supersede each other in a cycle conflict."},
        ExplainCase{"Contested", SupersessionConflict{Conflict::contested}, "supersession_conflict",
                    "Supersession conflict", "CONFLICT", "contested",
                    "The records supersede each other in a contested conflict."},
        ExplainCase{"UnresolvedReference", UnresolvedReference{std::string("INV-7"), "invoice"},
                    "unresolved_reference", "Unresolved reference", "UNRESOLVED",
                    "invoice → “INV-7”", "invoice refers to “INV-7”, which never arrived."},
        ExplainCase{"DuplicateKey", DuplicateKey{3}, "duplicate_key", "Duplicate key", "DUP KEY",
                    "appears 3 times", "The key appears 3 times on one side."},
        ExplainCase{"FanOut", FanOut{Decimal{25, 1}, "orders"}, "fan_out", "Fan-out", "FAN-OUT",
                    "orders ×2.5", "The linkage orders multiplied this row, 2.5 rows per value."},
        ExplainCase{"FanOutNotRecorded", FanOut{}, "fan_out", "Fan-out", "FAN-OUT",
                    "linkage not recorded",
                    "A linkage multiplied this row; the run's results do not record which one."},
        ExplainCase{"AbsentAtInstant", AbsentAtInstant{Instant{-1}}, "absent_at_instant",
                    "Absent at the instant", "ABSENT AT", "1969-12-31T23:59:59Z",
                    "No row for this key is valid at 1969-12-31T23:59:59Z."},
        ExplainCase{"WindowBefore", CounterpartOutsideWindow{-2, 1}, "counterpart_outside_window",
                    "Outside date window", "DATE WINDOW", "-2 days · window ±1",
                    "The counterpart is -2 days away; the window is ±1 days."},
        ExplainCase{"WindowAfter", CounterpartOutsideWindow{3, 2}, "counterpart_outside_window",
                    "Outside date window", "DATE WINDOW", "+3 days · window ±2",
                    "The counterpart is +3 days away; the window is ±2 days."},
        ExplainCase{"WindowZero", CounterpartOutsideWindow{0, 0}, "counterpart_outside_window",
                    "Outside date window", "DATE WINDOW", "+0 days · window ±0",
                    "The counterpart is +0 days away; the window is ±0 days."},
        ExplainCase{"WindowLowest",
                    CounterpartOutsideWindow{std::numeric_limits<std::int32_t>::min(), 4294967295u},
                    "counterpart_outside_window", "Outside date window", "DATE WINDOW",
                    "-2147483648 days · window ±4294967295",
                    "The counterpart is -2147483648 days away; the window is ±4294967295 days."},
        ExplainCase{"Ambiguous", Ambiguous{3, false}, "ambiguous", "Ambiguous", "AMBIGUOUS",
                    "3 candidates", "3 candidates were considered and none won."},
        ExplainCase{"AmbiguousCapped", Ambiguous{3, true}, "ambiguous", "Ambiguous", "AMBIGUOUS",
                    "3 candidates, capped",
                    "3 candidates were considered and none won; the candidate cap was reached."},
        ExplainCase{"OneSided", ComparisonGroupOneSided{"g1", Side::right},
                    "comparison_group_one_sided", "One-sided comparison group", "ONE-SIDED",
                    "g1 · right only",
                    "The comparison group g1 has members on the right side only."},
        ExplainCase{"ValueDiffers", ValueDiffers{std::monostate{}, std::string("EUR"), "currency"},
                    "value_differs", "Value differs", "DIFFERS", "currency",
                    "currency differs: absent on the left, “EUR” on the right."},
        ExplainCase{
            "ToleranceBoth",
            CounterpartOutsideTolerance{Decimal{1, 2}, Decimal{5, 3}, Decimal{-1234, 2}, "amount"},
            "counterpart_outside_tolerance", "Outside tolerance", "TOLERANCE", "amount Δ -12.34",
            "amount differs by -12.34, beyond the tolerance of 0.01 or 0.005 relative."},
        ExplainCase{
            "ToleranceAbsolute",
            CounterpartOutsideTolerance{Decimal{1, 2}, std::nullopt, Decimal{3, 2}, "amount"},
            "counterpart_outside_tolerance", "Outside tolerance", "TOLERANCE", "amount Δ 0.03",
            "amount differs by 0.03, beyond the tolerance of 0.01."},
        ExplainCase{
            "ToleranceRelative",
            CounterpartOutsideTolerance{std::nullopt, Decimal{5, 3}, Decimal{3, 2}, "amount"},
            "counterpart_outside_tolerance", "Outside tolerance", "TOLERANCE", "amount Δ 0.03",
            "amount differs by 0.03, beyond the tolerance of 0.005 relative."},
        ExplainCase{
            "ToleranceNone",
            CounterpartOutsideTolerance{std::nullopt, std::nullopt, Decimal{3, 2}, "amount"},
            "counterpart_outside_tolerance", "Outside tolerance", "TOLERANCE", "amount Δ 0.03",
            "amount differs by 0.03, beyond the tolerance of none."}),
    testing::CaseName{});

// Checks the wording of a single cell, as seen inside sentences such as the one for ValueDiffers,
// where a missing left value reads "absent" and the right one “EUR”.
TEST(ReasonValueText, WritesEveryKindOfCell) {
  struct Case {
    CellValue value;
    std::string text;
  };
  // Text is put in curly quotes, so an empty string (“”) can't be mistaken for a missing value
  // (absent). A decimal is padded with zeros up to its scale: {-5, 3} becomes -0.005. Integers get
  // no thousands separators, and an instant loses its fraction of a second, so 999,999
  // microseconds still reads as second 0.
  const std::vector<Case> cases{
      {std::monostate{}, "absent"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {std::int64_t{1234567}, "1234567"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {Decimal{-5, 3}, "-0.005"},
      {std::string("EUR"), "“EUR”"},
      {std::string(), "“”"},
      {CellDate{0}, "1970-01-01"},
      {CellDate{-1}, "1969-12-31"},
      // Far days whose midnight no 64-bit count of microseconds holds.
      {CellDate{std::numeric_limits<std::int32_t>::max()}, "5881580-07-11"},
      {CellDate{std::numeric_limits<std::int32_t>::min()}, "-5877641-06-23"},
      {Instant{999'999}, "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason_value_text(c.value), c.text);
}

// The code depends on which kind the ItemReason holds, not on its contents, so default-constructed
// payloads are enough here.
TEST(ReasonCode, FollowsTheKind) {
  EXPECT_EQ(reason_code(ItemReason{Matched{}}), ReasonCode::matched);
  EXPECT_EQ(reason_code(ItemReason{AbsentAtInstant{}}), ReasonCode::absent_at_instant);
  EXPECT_EQ(reason_code(ItemReason{CounterpartOutsideTolerance{}}),
            ReasonCode::counterpart_outside_tolerance);
}

}  // namespace
}  // namespace pelcro
