/*
 * Checks how a group read from the results is turned into the texts a reviewer sees, and then into
 * JSON. The small formatters for cells, thousandths, tolerances, units and derivations are tested
 * first; `compare_item_fields` is then tested on hand-built `GroupRow` values, and
 * `comparison_json` on what that returns. No file or store is needed. A recurring rule is that an
 * absent value stays `std::nullopt`, and becomes null in the JSON, instead of turning into an
 * empty text.
 */
#include "review/comparison.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_name.hpp"

namespace pelcro::review {
namespace {

using nlohmann::json;
using testing::CaseName;

// `text` is optional because a null cell and an empty text cell must stay distinguishable: the
// first gives no text, the second gives "".
struct CellCase {
  std::string name;
  CellValue value;
  std::optional<std::string> text;
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class CellTextTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellTextTest, WritesEachKindOfCell) {
  EXPECT_EQ(cell_text(GetParam().value), GetParam().text);
}

// `Decimal` holds an unscaled integer and a scale, so -1234 at scale 2 is -12.34, and 5 at scale 2
// needs a padding zero to read 0.05. `CellDate` counts days from 1970-01-01 and may be negative.
// `Instant` counts microseconds: the .123456 s left over in the example is not written.
INSTANTIATE_TEST_SUITE_P(Cells, CellTextTest,
                         ::testing::Values(CellCase{"null", std::monostate{}, std::nullopt},
                                           CellCase{"true", true, "true"},
                                           CellCase{"false", false, "false"},
                                           CellCase{"negative_integer", std::int64_t{-42}, "-42"},
                                           CellCase{"decimal", Decimal{-1234, 2}, "-12.34"},
                                           CellCase{"small_decimal", Decimal{5, 2}, "0.05"},
                                           CellCase{"text", std::string("INV 7"), "INV 7"},
                                           CellCase{"empty_text", std::string(), ""},
                                           CellCase{"day_zero", CellDate{0}, "1970-01-01"},
                                           CellCase{"day_before_1970", CellDate{-1}, "1969-12-31"},
                                           CellCase{"timestamp", Instant{1'700'000'000'123'456},
                                                    "2023-11-14T22:13:20Z"}),
                         CaseName{});

// `number` is a plain value rather than a count of thousandths; the function under test does the
// scaling and the rounding.
struct NumberCase {
  std::string name;
  double number;
  std::string text;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class SignedThousandthsTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SignedThousandthsTest, RoundsHalvesAwayFromZeroWithAnAsciiMinus) {
  EXPECT_EQ(signed_thousandths(GetParam().number), GetParam().text);
}

// The sign is decided after rounding: -0.0004 is -0.4 thousandths, which rounds to 0 and loses its
// minus, while -0.0005 is exactly a half and rounds away from zero to -0.001. A number too large
// for 32 bits is held at the limit, so 1e12 gives 2147483647 thousandths, written 2147483.647.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SignedThousandthsTest,
    ::testing::Values(NumberCase{"cut", 0.8734, "0.873"}, NumberCase{"quarter", -0.25, "-0.250"},
                      NumberCase{"one", 1, "1.000"}, NumberCase{"minus_one", -1, "-1.000"},
                      NumberCase{"tiny_negative", -0.0004, "0.000"},
                      NumberCase{"half_away", -0.0005, "-0.001"},
                      NumberCase{"half_up", 0.0125, "0.013"}, NumberCase{"zero", 0, "0.000"},
                      NumberCase{"beyond_32_bits", 1e12, "2147483.647"}),
    CaseName{});

// Takes an integer that already counts thousandths, as a contribution's similarity does, so there
// is nothing to round. The three digits are padded, and the whole part may exceed 1.
TEST(Thousandths, AreWholePartPointAndThreeDigits) {
  EXPECT_EQ(thousandths(873), "0.873");
  EXPECT_EQ(thousandths(1000), "1.000");
  EXPECT_EQ(thousandths(0), "0.000");
  EXPECT_EQ(thousandths(65535), "65.535");
}

// One tolerance is changed step by step through the four combinations of bounds. With neither
// bound set the text says "none" but still names the rule, so a reader can see which rule applied.
TEST(ToleranceText, NamesTheAbsolutePartFirstThenTheRule) {
  results::AppliedTolerance t{.bounds = {Decimal{1, 2}, std::nullopt}, .rule = "amount"};
  EXPECT_EQ(tolerance_text(t), "absolute 0.01 (rule amount)");
  t.bounds.relative = Decimal{5, 1};
  EXPECT_EQ(tolerance_text(t), "absolute 0.01 or relative 0.5 (rule amount)");
  t.bounds.absolute.reset();
  EXPECT_EQ(tolerance_text(t), "relative 0.5 (rule amount)");
  t.bounds.relative.reset();
  t.rule = "amount.by_unit.EUR";
  EXPECT_EQ(tolerance_text(t), "none (rule amount.by_unit.EUR)");
}

// A unit column without a value is worded with the column's name, so that a missing unit is not
// mistaken for a side that has a single unit.
TEST(UnitText, SaysWhereTheUnitCameFrom) {
  EXPECT_EQ(unit_text(results::side_units::Single{}), "single unit");
  EXPECT_EQ(unit_text(results::side_units::Fixed{"EUR"}), "EUR");
  EXPECT_EQ(unit_text(results::side_units::Column{"currency", "USD"}), "USD");
  EXPECT_EQ(unit_text(results::side_units::Column{"currency", std::nullopt}),
            "no unit in currency");
}

// With no evidence the amount was taken as it stood. Otherwise the text shows the amount as read,
// before its direction was applied. A null direction leaves nothing after "= ", so the trailing
// space in the last expectation is intended.
TEST(DerivationText, GivesTheAmountAsReadWithItsDirection) {
  EXPECT_EQ(derivation_text(std::nullopt), "as given");
  EXPECT_EQ(derivation_text(results::AmountAsRead{Decimal{1250, 2}, "dc", std::string("D")}),
            "12.50 from dc = D");
  EXPECT_EQ(derivation_text(results::AmountAsRead{Decimal{7, 0}, "dc", std::monostate{}}),
            "7 from dc = ");
}

// Builds a column that has a left value and no right one, whatever reason it is given. The tests
// can thus vary the reason alone and see what depends on it.
results::ColumnComparison column(results::Why why) {
  return {.column = "amount",
          .why = std::move(why),
          .left = CellValue{Decimal{1250, 2}},
          .right = std::nullopt};
}

// The wording follows the reason and not the values: the one-sided column says "present on the
// right side only" although `column` filled in just the left. The first three outcomes speak for
// themselves, so they carry no `why`.
TEST(CompareItemFields, WordsEachOutcomeAndWhyOnlyWhenNotCompared) {
  results::GroupRow row;
  row.columns = {column(results::whys::Equal{}), column(results::whys::WithinTolerance{}),
                 column(results::whys::Differs{}), column(results::whys::OneSided{Side::right}),
                 column(results::whys::Qualifier{"currency"})};
  const ItemComparison c = compare_item_fields(row);
  ASSERT_EQ(c.columns.size(), 5u);
  const std::vector<std::pair<std::string, std::optional<std::string>>> words = {
      {"equal", std::nullopt},
      {"within_tolerance", std::nullopt},
      {"differs", std::nullopt},
      {"not_compared", "present on the right side only"},
      {"not_compared", "its qualifier currency differs"}};
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(c.columns[i].outcome, words[i].first) << i;
    EXPECT_EQ(c.columns[i].why, words[i].second) << i;
    EXPECT_EQ(c.columns[i].left, "12.50");
    // No item on the right and no value: both none.
    EXPECT_EQ(c.columns[i].right, std::nullopt);
  }
}

// The left side is a stored null, an empty `CellValue`, and the right side has no item at all.
// Both come out as `std::nullopt`, so the texts alone do not tell these cases apart. Evidence that
// the row lacks stays absent as well.
TEST(CompareItemFields, ANullValueAndAnAbsentSideAreBothNone) {
  results::GroupRow row;
  row.columns = {{.column = "memo",
                  .why = results::whys::Equal{},
                  .left = CellValue{},
                  .right = std::nullopt}};
  const ItemComparison c = compare_item_fields(row);
  EXPECT_EQ(c.columns[0].left, std::nullopt);
  EXPECT_EQ(c.columns[0].right, std::nullopt);
  EXPECT_EQ(c.columns[0].delta, std::nullopt);
  EXPECT_EQ(c.columns[0].tolerance, std::nullopt);
  EXPECT_EQ(c.columns[0].units, std::nullopt);
  EXPECT_EQ(c.columns[0].signs, std::nullopt);
}

// The delta keeps its sign and scale, here 12.50 - 13.00 = -0.50, left minus right. Units and
// signs each join the left and right texts with a middle dot, and a side without evidence still
// gets its own wording instead of being dropped.
TEST(CompareItemFields, AColumnsDeltaToleranceScaleUnitsAndSigns) {
  results::GroupRow row;
  row.columns = {
      {.column = "amount",
       .why = results::whys::Differs{},
       .left = CellValue{Decimal{1250, 2}},
       .right = CellValue{Decimal{1300, 2}},
       .delta = Decimal{-50, 2},
       .tolerance = results::AppliedTolerance{.bounds = {Decimal{1, 2}, std::nullopt},
                                              .rule = "amount.tolerance"},
       .units = results::UnitsEvidence{results::side_units::Fixed{"EUR"},
                                       results::side_units::Column{"ccy", std::nullopt}, false},
       .signs =
           results::SignsEvidence{results::AmountAsRead{Decimal{1250, 2}, "dc", std::string("C")},
                                  std::nullopt},
       .compared_scale = 2}};
  const ItemComparison compared = compare_item_fields(row);
  const ComparedColumn& c = compared.columns[0];
  EXPECT_EQ(c.delta, "-0.50");
  EXPECT_EQ(c.tolerance, "absolute 0.01 (rule amount.tolerance)");
  EXPECT_EQ(c.compared_scale, 2);
  EXPECT_EQ(c.units, "EUR · no unit in ccy");
  EXPECT_EQ(c.signs, "12.50 from dc = C · as given");
}

// Keys, balances and carried values are not sorted. The last member of a carried value is the side
// as a number, 0 for left and 1 for right. `key_text` leaves out a key without a value, so the
// null memo adds no dangling separator, while the `keys` list still contains it.
TEST(CompareItemFields, KeysBalancesAndCarriedValuesKeepTheRowsOrder) {
  results::GroupRow row;
  row.keys = {{"reference", std::string("INV-7")}, {"booked", CellDate{0}}, {"memo", CellValue{}}};
  row.balances = {{.column = "amount",
                   .unit = results::side_units::Column{"ccy", "EUR"},
                   .tolerance = {.bounds = {}, .rule = "amount"},
                   .left_total = Decimal{10000, 2},
                   .right_total = Decimal{9950, 2},
                   .nett = Decimal{50, 2},
                   .within = false,
                   .comparison_scale = 2}};
  row.carried = {{"memo", "one", "fee", 0}, {"branch", "same", std::nullopt, 1}};
  const ItemComparison c = compare_item_fields(row);
  EXPECT_EQ(c.keys, (std::vector<KeyText>{
                        {"reference", "INV-7"}, {"booked", "1970-01-01"}, {"memo", std::nullopt}}));
  EXPECT_EQ(key_text(c), "INV-7 · 1970-01-01");
  EXPECT_EQ(c.balances, (std::vector<BalanceLine>{{"amount", "EUR", "100.00", "99.50", "0.50",
                                                   false, "none (rule amount)"}}));
  EXPECT_EQ(c.carried, (std::vector<CarriedText>{{"left", "memo", "one", "fee"},
                                                 {"right", "branch", "same", std::nullopt}}));
}

// The same row is changed step by step, and `second_pass` stays set after it is switched on. A
// manual group therefore shows that its kind outranks the flag.
TEST(CompareItemFields, ProvenanceNamesThePassAndNoRule) {
  results::GroupRow row;
  row.kind = results::GroupKind::exact;
  row.method = "exact-and-tolerance";
  row.engine_version = "engine 4.2";
  ItemComparison c = compare_item_fields(row);
  EXPECT_EQ(c.pass, "first — exact and tolerance");
  EXPECT_EQ(c.rule, std::nullopt);
  EXPECT_EQ(c.method, "exact-and-tolerance");
  EXPECT_EQ(c.version, "engine 4.2");

  row.second_pass = true;
  EXPECT_EQ(compare_item_fields(row).pass, "second");
  row.kind = results::GroupKind::manual;
  EXPECT_EQ(compare_item_fields(row).pass, "manual");

  // An item a decision made has no method and no version of the results.
  row.kind = results::GroupKind::other;
  // The row still holds its method and engine version, so it is the origin that blanks them and
  // gives the pass "manual" for a group of kind `other`.
  c = compare_item_fields(row, ItemOrigin::decision);
  EXPECT_EQ(c.pass, "manual");
  EXPECT_EQ(c.method, std::nullopt);
  EXPECT_EQ(c.version, std::nullopt);
}

// Thresholds on their own produce no score; the candidate does. The contribution of -0.0005 comes
// out as -0.001 because it goes through the same rounding as `signed_thousandths`, and the
// similarity of 873 is read as thousandths. The missing right span stays absent beside the left
// one.
TEST(CompareItemFields, AScoreOnlyWithACandidate) {
  results::GroupRow row;
  row.thresholds = {{0.9, 0.7}};
  EXPECT_EQ(compare_item_fields(row).score, std::nullopt);

  row.candidate = results::CandidateView{
      .contributions = {{.field = "reference",
                         .level = "similar",
                         .marker = std::nullopt,
                         .span_left = "0:4",
                         .value_left = "INV7",
                         .value_right = "INV-7",
                         .contribution = -0.0005,
                         .similarity = 873,
                         .outside_charset = true},
                        {.field = "memo", .marker = "empty", .contribution = 0.25}},
      .score = -1};
  row.standing = results::standings::Referred{-1};
  row.referred = true;
  const ItemComparison c = compare_item_fields(row);
  ASSERT_TRUE(c.score);
  EXPECT_EQ(c.score->total, "-1.000");
  // The scale and base captions use the typographic minus U+2212, while computed numbers such as
  // the total use the ASCII hyphen. Comparing the two kinds of text directly would fail.
  EXPECT_EQ(c.score->scale, "scale \u22121.000 to +1.000");
  EXPECT_EQ(c.score->base, "base: \u22121 every field disagrees, +1 every field agrees exactly");
  EXPECT_EQ(c.score->thresholds, (std::array<std::string, 2>{"0.900", "0.700"}));
  EXPECT_TRUE(c.score->referred);
  ASSERT_EQ(c.score->fields.size(), 2u);
  EXPECT_EQ(c.score->fields[0], (ScoreField{"reference", "similar", "0.873", "-0.001", std::nullopt,
                                            "0:4", std::nullopt, "INV7", "INV-7", true}));
  // Without a level the word is empty; without a similarity it reads 0.000; the marker is excluded.
  EXPECT_EQ(c.score->fields[1].level, "");
  EXPECT_EQ(c.score->fields[1].similarity, "0.000");
  EXPECT_EQ(c.score->fields[1].excluded, "empty");
  EXPECT_EQ(c.score->fields[1].contribution, "0.250");

  // In this step and the next the score's flag agrees with `row.referred`, even where the standing
  // alone, being matched, would not suggest a referral.
  row.standing = results::standings::Break{};
  row.referred = false;
  EXPECT_FALSE(compare_item_fields(row).score->referred);
  // A matched group one of whose second-pass items says "refer" was referred.
  row.standing = results::standings::Matched{};
  row.referred = true;
  EXPECT_TRUE(compare_item_fields(row).score->referred);
}

// A default row keeps its keys, so whoever reads the JSON need not test whether one exists.
// `json::array()` is spelled out because a default `json` is null, which would not equal an empty
// list. The method and version are empty texts here, not null, since the item does not come from a
// decision.
TEST(ComparisonJson, EmptyListsAreListsAndAbsentValuesNull) {
  const json evidence = comparison_json(compare_item_fields(results::GroupRow{}));
  EXPECT_EQ(evidence, (json{{"keys", json::array()},
                            {"columns", json::array()},
                            {"balances", json::array()},
                            {"provenance",
                             {{"pass", "first — exact and tolerance"},
                              {"rule", nullptr},
                              {"method", ""},
                              {"version", ""}}},
                            {"score", nullptr},
                            {"carried", json::array()}}));
}

// The expected pairs use `json::array` explicitly: nlohmann's initializer lists turn a list of
// two-element entries that start with a string into an object, and ["reference", "INV-7"] would
// become a key and its value. The column, in contrast, is an object that writes out its absent
// members as null.
TEST(ComparisonJson, PairsKeysAndCarriedValuesAsArrays) {
  results::GroupRow row;
  row.keys = {{"reference", std::string("INV-7")}, {"memo", CellValue{}}};
  row.carried = {{"memo", "one", std::nullopt, 1}};
  row.columns = {column(results::whys::OneSided{Side::left})};
  const json evidence = comparison_json(compare_item_fields(row));
  EXPECT_EQ(evidence["keys"],
            (json::array({json::array({"reference", "INV-7"}), json::array({"memo", nullptr})})));
  EXPECT_EQ(evidence["carried"], (json::array({json::array({"right", "memo", "one", nullptr})})));
  EXPECT_EQ(evidence["columns"][0], (json{{"column", "amount"},
                                          {"outcome", "not_compared"},
                                          {"why", "present on the left side only"},
                                          {"left", "12.50"},
                                          {"right", nullptr},
                                          {"delta", nullptr},
                                          {"tolerance", nullptr},
                                          {"compared_scale", nullptr},
                                          {"units", nullptr},
                                          {"signs", nullptr}}));
}

}  // namespace
}  // namespace pelcro::review
