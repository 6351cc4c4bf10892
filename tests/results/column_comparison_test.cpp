/*
 * Checks how stored comparison results are turned back into typed, explained values. A test builds
 * a match plan, often changes its first compared column, and passes it with an optional
 * column_result row and the two item rows to compare_rule_column; the ColumnComparison that comes
 * back holds the cells, the reason, units, tolerance, signs, scales and delta. The stored outcome
 * decides the reason, while the plan and the cells supply the details. The last section does the
 * same for group totals through compare_balance, whose errors also say whether the stored results
 * contradict themselves.
 */
#include "results/column_comparison.hpp"

#include <gtest/gtest.h>

#include "page_group_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::results {
namespace {

using namespace testing;

// ---- window_value -------------------------------------------------------------------------

struct WindowCase {
  std::string name;
  run::Kind::Variant kind;
  // No value stands for a null cell, which is different from an empty text.
  std::optional<std::string> cell;
  // One of four forms: null as monostate, text, a Decimal of unscaled digits and scale, or a
  // CellDate counted in days.
  CellValue expected;
};
// Lets GoogleTest print a case by name; it has to be in the same namespace as the struct to be
// found. The other PrintTo functions below serve the same end.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowValue : public ::testing::TestWithParam<WindowCase> {};

// The kind is a wish, not a guarantee: a cell that doesn't parse as its declared kind comes back
// as its own text, so nothing is lost and no error arises.
TEST_P(WindowValue, TypesTheCellAsItsKindDeclares) {
  EXPECT_EQ(window_value(GetParam().kind, GetParam().cell), GetParam().expected);
}

constexpr auto kText = run::Kind::Variant::text;
constexpr auto kDecimal = run::Kind::Variant::decimal;
constexpr auto kDate = run::Kind::Variant::date;

// "-12.50" gives Decimal{-1250, 2}, so the trailing zero is kept in the scale. Dates count days
// from 1970-01-01: the day after is 1 and the day before is -1. 2024-02-29 is 19782, that is 19723
// days to the start of 2024 plus 31 for January and 28 in February. Dates must have the exact form
// YYYY-MM-DD and exist in the calendar, so 1900-02-29 stays text while 2000-02-29 is a date.
INSTANTIATE_TEST_SUITE_P(
    Cells, WindowValue,
    ::testing::Values(
        WindowCase{"NullOfAnyKind", kDate, std::nullopt, std::monostate{}},
        WindowCase{"TextAsItIs", kText, " 12.5 ", std::string(" 12.5 ")},
        WindowCase{"DecimalThatParses", kDecimal, "-12.50", Decimal{-1250, 2}},
        WindowCase{"DecimalThatDoesNotStaysText", kDecimal, "12,50", std::string("12,50")},
        WindowCase{"DecimalWithAnExponentStaysText", kDecimal, "1e3", std::string("1e3")},
        WindowCase{"Date", kDate, "1970-01-02", CellDate{1}},
        WindowCase{"DateBefore1970", kDate, "1969-12-31", CellDate{-1}},
        WindowCase{"LeapDay2024", kDate, "2024-02-29", CellDate{19782}},
        WindowCase{"LeapDay2000", kDate, "2000-02-29", CellDate{11016}},
        WindowCase{"February30StaysText", kDate, "2024-02-30", std::string("2024-02-30")},
        WindowCase{"LeapDayOf1900StaysText", kDate, "1900-02-29", std::string("1900-02-29")},
        WindowCase{"OneDigitMonthStaysText", kDate, "2024-1-05", std::string("2024-1-05")},
        WindowCase{"SlashesStayText", kDate, "2024/01/05", std::string("2024/01/05")},
        WindowCase{"LongerTextStaysText", kDate, "2024-01-05T00", std::string("2024-01-05T00")},
        WindowCase{"Month13StaysText", kDate, "2024-13-01", std::string("2024-13-01")}),
    pelcro::testing::CaseName{});

// ---- compare_rule_column ------------------------------------------------------------------

const ItemRow kLeft{{"amount", "10.00"}, {"currency", "EUR"}};
// Differs from kLeft in the amount alone, by 0.50. The pair is the default for compared(), so a
// test that names no rows still has two unequal amounts.
const ItemRow kRight{{"amount", "10.50"}, {"currency", "EUR"}};

// Unwraps compare_rule_column for tests that expect success. A null result means no column_result
// row, and a null left or right means that side has no item.
ColumnComparison compared(const run::MatchPlan& plan, const run::Compared& c,
                          const ColumnResult* result, const ItemRow* left = &kLeft,
                          const ItemRow* right = &kRight) {
  auto out = compare_rule_column(plan, c, result, left, right);
  // An EXPECT and not an ASSERT, because ASSERT can't be used in a function that returns a value.
  // On failure the error text is reported and the caller goes on with an empty comparison.
  EXPECT_TRUE(out) << (out ? "" : out.error().text);
  return out ? *out : ColumnComparison{};
}

struct WhyCase {
  std::string name;
  std::optional<std::uint8_t> outcome;  // none: no column_result row
  // Null when there is no left item. The rows pointed to are constants of this namespace, so they
  // outlive the cases.
  const ItemRow* left;
  Why expected;
};
void PrintTo(const WhyCase& c, std::ostream* os) { *os << c.name; }

class WhyOfAColumn : public ::testing::TestWithParam<WhyCase> {};

// The column is present but null, which differs from having no left item; both are tried for
// outcome 5.
const ItemRow kNullLeft{{"amount", std::nullopt}};

// The right item is kRight throughout, so the reason depends on the stored outcome and, for
// outcome 5, on the left cell.
TEST_P(WhyOfAColumn, ComesFromTheStoredOutcome) {
  const run::MatchPlan plan = plan_of({amount_column()});
  const WhyCase& c = GetParam();
  // Holds the row so that the pointer passed below stays valid during the call; left empty, it
  // leads to a null pointer.
  std::optional<ColumnResult> result;
  if (c.outcome) result = column_result(1, "amount", *c.outcome);
  EXPECT_EQ(compared(plan, plan.compared[0], result ? &*result : nullptr, c.left).why, c.expected);
}

// The amounts are 10.00 and 10.50 in the first row, yet without a stored row the reason is Equal:
// cells are not compared again. Outcomes 2, 3 and 6 all read as Differs, and an unknown code such
// as 7 falls back to Equal. For outcome 5 the side with a value is named: left if its cell has
// one, right if that cell is null or the item is absent.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WhyOfAColumn,
    ::testing::Values(
        WhyCase{"NoRowIsEqual", std::nullopt, &kLeft, whys::Equal{}},
        WhyCase{"Zero", 0, &kLeft, whys::Equal{}},
        WhyCase{"One", 1, &kLeft, whys::WithinTolerance{}},
        WhyCase{"Two", 2, &kLeft, whys::Differs{}},
        WhyCase{"ThreeUnitsDiffer", 3, &kLeft, whys::Differs{}},
        WhyCase{"Six", 6, &kLeft, whys::Differs{}},
        WhyCase{"QualifierWithoutAGroupNamesItself", 4, &kLeft, whys::Qualifier{"amount"}},
        WhyCase{"OneSidedOnTheLeft", 5, &kLeft, whys::OneSided{Side::left}},
        WhyCase{"OneSidedOnTheRightWhenTheLeftIsNull", 5, &kNullLeft, whys::OneSided{Side::right}},
        WhyCase{"OneSidedOnTheRightWhenTheLeftIsAbsent", 5, nullptr, whys::OneSided{Side::right}},
        WhyCase{"AnyOtherCodeIsEqual", 7, &kLeft, whys::Equal{}}),
    pelcro::testing::CaseName{});

// Three compared columns, the first of them in group 0. Members and qualifying hold positions in
// plan.compared, and group is a position in plan.groups. Qualifying is {1, 0}, out of numeric
// order on purpose, so taking the first listed gives currency while taking the lowest would give
// amount.
run::MatchPlan grouped_plan() {
  run::MatchPlan plan = plan_of({amount_column(), text_column("currency"), text_column("memo")});
  plan.compared[0].group = 0;
  plan.groups = {run::GroupPlan{.name = "money", .members = {0, 1}, .qualifying = {1, 0}}};
  return plan;
}

// Outcome 4 on amount leads to group 0, whose first qualifying position is 1, and so to currency.
TEST(ColumnComparison, AQualifierIsTheFirstQualifyingColumnOfTheGroup) {
  const run::MatchPlan plan = grouped_plan();
  const ColumnResult result = column_result(1, "amount", 4);
  EXPECT_EQ(compared(plan, plan.compared[0], &result).why, Why(whys::Qualifier{"currency"}));
}

// With nothing listed as qualifying, the fallback is the same as for a column outside a group.
TEST(ColumnComparison, AGroupWithoutQualifyingColumnsNamesTheColumnItself) {
  run::MatchPlan plan = grouped_plan();
  plan.groups[0].qualifying.clear();
  const ColumnResult result = column_result(1, "amount", 4);
  EXPECT_EQ(compared(plan, plan.compared[0], &result).why, Why(whys::Qualifier{"amount"}));
}

// A bad position in the plan comes back as an error with a text, not as an out-of-range read. The
// text gives both the position and the size it was checked against.
TEST(ColumnComparison, PlanPositionsOutOfRangeAreFaults) {
  run::MatchPlan plan = grouped_plan();
  const ColumnResult result = column_result(1, "amount", 4);
  plan.groups[0].qualifying = {9};
  auto out = compare_rule_column(plan, plan.compared[0], &result, &kLeft, &kRight);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "comparison group money names compared column 9 of a plan with 3");
  // Qualifying still holds the bad 9, so this also shows that the group's position is checked
  // before anything inside the group is read.
  plan.compared[0].group = 4;
  out = compare_rule_column(plan, plan.compared[0], &result, &kLeft, &kRight);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "column amount names comparison group 4 of a plan with 1");
  // Another outcome does not look at the group at all.
  const ColumnResult differs = column_result(1, "amount", 2);
  EXPECT_TRUE(compare_rule_column(plan, plan.compared[0], &differs, &kLeft, &kRight));
}

// Separates two kinds of absence: without an item the side has no value at all, while an item that
// lacks the column gives a null cell.
TEST(ColumnComparison, ValuesAreTypedAndAbsentWithoutAnItem) {
  const run::MatchPlan plan = plan_of({amount_column()});
  const ColumnComparison c = compared(plan, plan.compared[0], nullptr, &kLeft, nullptr);
  EXPECT_EQ(c.left, CellValue(Decimal{1000, 2}));
  EXPECT_FALSE(c.right.has_value());
  const ItemRow missing{{"other", "1"}};
  EXPECT_EQ(compared(plan, plan.compared[0], nullptr, &missing).left, CellValue(std::monostate{}));
}

// ---- units ------------------------------------------------------------------------------

run::UnitSource single() { return {run::UnitSource::Single{}}; }
// The unit is a text written in the plan, so no cell is needed to know it.
run::UnitSource fixed(std::string unit) { return {run::UnitSource::Fixed{std::move(unit)}}; }
// The name is what units are compared and reported by; the column is where the item's cell is
// read. They are kept apart so that a test can change one without the other.
run::UnitSource unit_column(std::string name, std::string column) {
  return {run::UnitSource::Column{std::move(name), std::move(column)}};
}

// One pair of unit sources with the rows they read from. The outcome is part of the case because
// it can overrule what the units say.
struct UnitsCase {
  std::string name;
  run::UnitSource left;
  run::UnitSource right;
  ItemRow left_cells;
  ItemRow right_cells;
  std::uint8_t outcome;
  bool agree;
};
void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

class UnitsOfAColumn : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(UnitsOfAColumn, AgreeAsTheirSourcesDo) {
  const UnitsCase& c = GetParam();
  run::MatchPlan plan = plan_of({amount_column()});
  plan.compared[0].unit = run::SidePair<run::UnitSource>{c.left, c.right};
  const ColumnResult result = column_result(1, "amount", c.outcome);
  const ColumnComparison out =
      compared(plan, plan.compared[0], &result, &c.left_cells, &c.right_cells);
  // Units are optional in the result and are read on the next line, so the test has to stop here
  // if they are absent.
  ASSERT_TRUE(out.units.has_value());
  EXPECT_EQ(out.units->agree, c.agree);
}

const ItemRow kEur{{"amount", "1"}, {"cur", "EUR"}};
const ItemRow kUsd{{"amount", "1"}, {"cur", "USD"}};
// A unit cell that is null on both sides counts as agreement in the table below.
const ItemRow kNoUnit{{"amount", "1"}, {"cur", std::nullopt}};

// Agreement needs the same kind of source on both sides. Fixed units then compare their texts, and
// column units compare both name and cell, so currency and money disagree although both read EUR
// from cur. Outcome 3 means disagreement even for two fixed EUR units.
INSTANTIATE_TEST_SUITE_P(
    Sources, UnitsOfAColumn,
    ::testing::Values(
        UnitsCase{"SingleAndSingle", single(), single(), kEur, kEur, 0, true},
        UnitsCase{"FixedWithTheSameText", fixed("EUR"), fixed("EUR"), kEur, kEur, 0, true},
        UnitsCase{"FixedWithOtherTexts", fixed("EUR"), fixed("USD"), kEur, kEur, 0, false},
        UnitsCase{"SingleAndFixed", single(), fixed("EUR"), kEur, kEur, 0, false},
        UnitsCase{"ColumnsWithEqualValues", unit_column("currency", "cur"),
                  unit_column("currency", "cur"), kEur, kEur, 0, true},
        UnitsCase{"ColumnsWithOtherValues", unit_column("currency", "cur"),
                  unit_column("currency", "cur"), kEur, kUsd, 0, false},
        UnitsCase{"ColumnsBothWithoutAValue", unit_column("currency", "cur"),
                  unit_column("currency", "cur"), kNoUnit, kNoUnit, 0, true},
        UnitsCase{"ColumnsOfOtherNames", unit_column("currency", "cur"),
                  unit_column("money", "cur"), kEur, kEur, 0, false},
        UnitsCase{"OutcomeThreeDisagreesWhateverTheUnits", fixed("EUR"), fixed("EUR"), kEur, kEur,
                  3, false}),
    pelcro::testing::CaseName{});

// side_rule picks the source of the requested side and fills in the cell if the source is a
// column.
TEST(ColumnComparison, AColumnUnitTakesTheItemsCell) {
  run::MatchPlan plan = plan_of({amount_column()});
  plan.compared[0].unit =
      run::SidePair<run::UnitSource>{unit_column("currency", "cur"), fixed("EUR")};
  // The cell is looked up under cur, but the result carries the name currency.
  EXPECT_EQ(side_rule(plan.compared[0], Side::left, &kUsd),
            SideUnit(side_units::Column{"currency", "USD"}));
  // Without an item the unit still names its column, just with no value.
  EXPECT_EQ(side_rule(plan.compared[0], Side::left, nullptr),
            SideUnit(side_units::Column{"currency", std::nullopt}));
  // The row says USD, but a fixed unit ignores the row.
  EXPECT_EQ(side_rule(plan.compared[0], Side::right, &kUsd), SideUnit(side_units::Fixed{"EUR"}));
  // A column that declares no unit gives no side unit, which differs from declaring a single one.
  EXPECT_FALSE(side_rule(amount_column(), Side::left, &kUsd).has_value());
}

// ---- tolerances -------------------------------------------------------------------------

struct ToleranceCase {
  std::string name;
  // Changes the compared column after the test has given it EUR bounds, so a case may add units,
  // set a window or remove the tolerance altogether.
  std::function<void(run::Compared&)> shape;
  std::optional<std::uint8_t> governed;  // none: no column_result row
  // Empty when no tolerance is expected, which is not the same as a tolerance with empty bounds.
  std::optional<AppliedTolerance> expected;
};
void PrintTo(const ToleranceCase& c, std::ostream* os) { *os << c.name; }

class ToleranceOfAColumn : public ::testing::TestWithParam<ToleranceCase> {};

// The rule key tells a reader where in the rules the bounds were declared, so it must change with
// the bounds that were picked.
TEST_P(ToleranceOfAColumn, IsFoundUnderItsRuleKey) {
  const ToleranceCase& c = GetParam();
  run::MatchPlan plan = plan_of({amount_column()});
  // Present in all cases, so those that expect the default also prove that the EUR bounds are not
  // picked without a EUR unit. The arrow relies on amount_column() declaring a tolerance.
  plan.compared[0].tolerance->by_unit["EUR"] = run::Bounds{Decimal{5, 2}, Decimal{1, 3}};
  c.shape(plan.compared[0]);
  std::optional<ColumnResult> result;
  // The outcome stays 2 and only the last argument varies: it says which of the two bounds
  // governed.
  if (c.governed) result = column_result(1, "amount", 2, std::nullopt, std::nullopt, *c.governed);
  EXPECT_EQ(compared(plan, plan.compared[0], result ? &*result : nullptr, &kEur, &kEur).tolerance,
            c.expected);
}

// A first bound of 0.01 and no second one, the same as amount_column() declares by default.
const run::Bounds kDefault{Decimal{1, 2}, std::nullopt};
// 0.05 and 0.001, which must stay equal to the bounds that the test adds under EUR.
const run::Bounds kEurBounds{Decimal{5, 2}, Decimal{1, 3}};

// The left unit selects the bounds, and the key then ends in by_unit and that unit. Stored codes 1
// and 2 become Governed::one and two; 7, or no row at all, becomes other. In the window case the
// tolerance is still declared, yet the window wins: 3 days become Decimal{3, 0} under
// amount.window.
INSTANTIATE_TEST_SUITE_P(
    Rules, ToleranceOfAColumn,
    ::testing::Values(
        ToleranceCase{"DefaultWithoutUnits", [](run::Compared&) {}, 1,
                      AppliedTolerance{kDefault, "amount.tolerance", Governed::one}},
        ToleranceCase{"ByTheLeftFixedUnit",
                      [](run::Compared& c) {
                        // The right unit is USD, which has no bounds, so finding the EUR bounds
                        // shows that the left side is asked.
                        c.unit = run::SidePair<run::UnitSource>{fixed("EUR"), fixed("USD")};
                      },
                      2,
                      AppliedTolerance{kEurBounds, "amount.tolerance.by_unit.EUR", Governed::two}},
        ToleranceCase{
            "ByTheLeftColumnUnitsValue",
            [](run::Compared& c) {
              // The key is looked up by the cell's value, EUR in kEur, and not by the unit's name,
              // currency.
              c.unit = run::SidePair<run::UnitSource>{unit_column("currency", "cur"), single()};
            },
            7, AppliedTolerance{kEurBounds, "amount.tolerance.by_unit.EUR", Governed::other}},
        ToleranceCase{"AUnitWithoutBoundsTakesTheDefault",
                      [](run::Compared& c) {
                        // GBP is not in by_unit, so the key has no unit part.
                        c.unit = run::SidePair<run::UnitSource>{fixed("GBP"), fixed("GBP")};
                      },
                      std::nullopt,
                      AppliedTolerance{kDefault, "amount.tolerance", Governed::other}},
        ToleranceCase{"ASingleUnitTakesTheDefault",
                      [](run::Compared& c) {
                        c.unit = run::SidePair<run::UnitSource>{single(), single()};
                      },
                      1, AppliedTolerance{kDefault, "amount.tolerance", Governed::one}},
        ToleranceCase{"AWindowOfDays", [](run::Compared& c) { c.window = 3; }, 1,
                      AppliedTolerance{run::Bounds{Decimal{3, 0}, std::nullopt}, "amount.window",
                                       Governed::one}},
        ToleranceCase{"NoTolerance", [](run::Compared& c) { c.tolerance.reset(); }, 1,
                      std::nullopt}),
    pelcro::testing::CaseName{});

// ---- signs, scales and deltas -------------------------------------------------------------

run::SignSource direction(std::string column) {
  // The sign comes from another column, whose cell is matched against two lists of codes, here D
  // and C.
  return {run::SignSource::Direction{std::move(column), {"D"}, {"C"}}};
}
// The amount carries its own sign, so there is no separate amount as read to report.
run::SignSource by_value() { return {run::SignSource::Value{}}; }

TEST(ColumnComparison, AnAmountAsReadComesFromItsOrigAndDirection) {
  run::MatchPlan plan = plan_of({amount_column()});
  plan.compared[0].sign = run::SidePair<run::SignSource>{direction("dc"), by_value()};
  const ItemRow left{{"amount", "-10.00"}, {"amount__orig", "10.00"}, {"dc", "D"}};
  const ItemRow left_without_direction{{"amount", "-10.00"}, {"amount__orig", "10.00"}};
  const ItemRow left_unreadable{{"amount", "-10.00"}, {"amount__orig", "ten"}, {"dc", "D"}};
  const ColumnComparison c = compared(plan, plan.compared[0], nullptr, &left, &kRight);
  ASSERT_TRUE(c.signs.has_value());
  EXPECT_EQ(c.signs->left, (AmountAsRead{Decimal{1000, 2}, "dc", std::string("D")}));
  // The right side takes its sign from the value, so it stays empty while signs as a whole is
  // present for the left.
  EXPECT_FALSE(c.signs->right.has_value());
  // A missing direction cell becomes null and does not suppress the amount.
  EXPECT_EQ(amount_as_read(plan.compared[0], Side::left, &left_without_direction)->direction,
            CellValue(std::monostate{}));
  EXPECT_FALSE(amount_as_read(plan.compared[0], Side::left, nullptr).has_value());
  // "ten" is no decimal, so the left side gives nothing, and the right side gives nothing either.
  EXPECT_FALSE(
      compared(plan, plan.compared[0], nullptr, &left_unreadable, &kRight).signs.has_value())
      << "no side gives an amount: no signs";
}

TEST(ColumnComparison, ScalesAndDeltas) {
  run::MatchPlan plan = plan_of({amount_column()});
  // A reference into the plan, so the changes to c.kind below also change the column that the plan
  // holds.
  run::Compared& c = plan.compared[0];
  // Left scale 2 and right scale 3: the compared scale is the larger, so neither amount loses
  // digits.
  c.kind = {decimal_kind(2), decimal_kind(3)};
  // A delta of -50 at scale 2 is -0.50, which is 10.00 less 10.50. It is returned at its stored
  // scale of 2, not at the compared scale of 3.
  const ColumnResult stored = column_result(1, "amount", 2, Int128{-50}, std::uint8_t{2});
  ColumnComparison out = compared(plan, c, &stored);
  EXPECT_EQ(out.compared_scale, std::optional<std::uint8_t>(3));
  EXPECT_EQ(out.left_scale, 2);
  EXPECT_EQ(out.right_scale, 3);
  EXPECT_EQ(out.delta, std::optional<Decimal>(Decimal{-50, 2}));

  // Digits without a scale have no definite value, so no delta is given.
  const ColumnResult without_scale = column_result(1, "amount", 2, Int128{-50}, std::nullopt);
  EXPECT_FALSE(compared(plan, c, &without_scale).delta.has_value());
  EXPECT_EQ(compared(plan, c, nullptr).delta, std::optional<Decimal>(Decimal{0, 3}))
      << "no row: 0 at the compared scale";
  // The cell stays text, and the zero that a missing row would otherwise mean is withheld.
  const ItemRow text_right{{"amount", "n/a"}};
  EXPECT_FALSE(compared(plan, c, nullptr, &kLeft, &text_right).delta.has_value());

  // A kind's scale may pass 38: it is carried as declared, never rescaled.
  c.kind = {decimal_kind(40), decimal_kind(2)};
  out = compared(plan, c, nullptr);
  EXPECT_EQ(out.compared_scale, std::optional<std::uint8_t>(40));
  EXPECT_EQ(out.delta, std::optional<Decimal>(Decimal{0, 40}));

  // A compared scale needs decimals on both sides.
  c.kind = {decimal_kind(2), text_kind()};
  EXPECT_FALSE(compared(plan, c, nullptr).compared_scale.has_value());
}

// ---- balances ---------------------------------------------------------------------------

MeasureBalance balance(std::uint8_t scale, std::uint8_t left_scale, std::uint8_t right_scale) {
  // A left total of 1050 at scale 2 and a right total of 10500 at scale 3 are both 10.50. The
  // digits are fixed and the scales are not, so with scales of 2 and 2 the same digits mean 10.50
  // and 105.00.
  return MeasureBalance{.group_id = 3,
                        .column = "amount",
                        .unit = "EUR",
                        .scale = scale,
                        .left_total = 1050,
                        .left_scale = left_scale,
                        .right_total = 10500,
                        .right_scale = right_scale,
                        .nett = std::nullopt,
                        .outcome = 2,
                        .governed = 2};
}

// Totals are brought to the stored scale: 1050 at scale 2 becomes 10500 at scale 3, and the right
// total is there already.
TEST(BalanceComparison, TotalsAtTheComparisonScale) {
  auto out = compare_balance(amount_column(), balance(3, 2, 3), Side::left);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->left_total, (Decimal{10500, 3}));
  EXPECT_EQ(out->right_total, (Decimal{10500, 3}));
  EXPECT_EQ(out->nett, (Decimal{0, 3})) << "a null nett is zero";
  EXPECT_EQ(out->comparison_scale, 3);
  // Stored outcome 2 means not within, although these totals are equal: the outcome is taken as
  // stored, not worked out again.
  EXPECT_FALSE(out->within);
  EXPECT_EQ(out->tolerance, (AppliedTolerance{kDefault, "amount.tolerance", Governed::two}));
  // The stored unit is EUR, but the column declares no unit source, so the unit is reported as
  // single.
  EXPECT_EQ(out->unit, SideUnit(side_units::Single{}));
}

// The larger of the totals' scales 2 and 3 is the comparison scale, so a stored scale of 4 fits
// neither total. This error is not marked inconsistent, unlike those in the table below.
TEST(BalanceComparison, AScaleAboveTheTotalsFailsNamingLeftTotal) {
  auto out = compare_balance(amount_column(), balance(4, 2, 3), Side::left);
  ASSERT_FALSE(out);
  EXPECT_FALSE(out.error().inconsistent);
  EXPECT_EQ(out.error().text,
            "left_total is at scale 4; a balance's totals are all at its comparison scale, 3");
}

// A stored balance that contradicts itself, with the exact text that should say so.
struct BalanceFaultCase {
  std::string name;
  MeasureBalance stored;
  std::string fault;
};
void PrintTo(const BalanceFaultCase& c, std::ostream* os) { *os << c.name; }

class InconsistentBalance : public ::testing::TestWithParam<BalanceFaultCase> {};

TEST_P(InconsistentBalance, IsAFaultOfTheResults) {
  // The unit source plays no part in these faults, so one column and one side serve all cases.
  auto out = compare_balance(amount_column(), GetParam().stored, Side::left);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().inconsistent);
  EXPECT_EQ(out.error().text, GetParam().fault);
}

// Taking 10 from scale 0 to scale 38 gives 10 to the power 39, a number of 40 digits. That is past
// the 38 digits of the decimal type and past a signed 128-bit integer too, so the overflow must be
// noticed before the multiplication is relied on.
MeasureBalance overflowing() {
  MeasureBalance b = balance(38, 0, 38);
  b.left_total = 10;
  return b;
}

// The second case sets all three scales to 39, so the stored scale is not below its totals and the
// upper limit alone can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Faults, InconsistentBalance,
    ::testing::Values(
        BalanceFaultCase{"ScaleBelowATotals", balance(1, 2, 1),
                         "its balance of amount is at scale 1, below its totals' scales 2 and 1"},
        BalanceFaultCase{"ScaleAbove38", balance(39, 39, 39),
                         "its balance of amount is at scale 39, above DECIMAL(38, s)"},
        BalanceFaultCase{"RescaledPast38Digits", overflowing(),
                         "its balance of amount has a total that does not fit DECIMAL(38, 38)"}),
    pelcro::testing::CaseName{});

// The nett of -9450 is 1050 less 10500, with everything at scale 2. A balance reports a tolerance
// even when none is declared: empty bounds under the plain column name, governed by other although
// the stored code is 2. A compared column has no tolerance in that case.
TEST(BalanceComparison, WithinAndTheToleranceWithoutADeclaredOne) {
  MeasureBalance b = balance(2, 2, 2);
  b.outcome = 1;
  b.nett = -9450;
  auto out = compare_balance(amount_column("amount", 2, std::nullopt), b, Side::left);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->within);
  EXPECT_EQ(out->nett, (Decimal{-9450, 2}));
  EXPECT_EQ(out->tolerance, (AppliedTolerance{run::Bounds{}, "amount", Governed::other}));
}

// The side argument says whose unit source the balance was grouped by. No item row exists for a
// total, so the unit's value comes from the balance itself.
TEST(BalanceComparison, TheUnitIsTheGroupingSidesSourceWithTheStoredUnit) {
  run::Compared c = amount_column();
  c.unit = run::SidePair<run::UnitSource>{fixed("EUR"), unit_column("currency", "cur")};
  c.tolerance->by_unit["EUR"] = kEurBounds;
  auto left = compare_balance(c, balance(2, 2, 2), Side::left);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->unit, SideUnit(side_units::Fixed{"EUR"}));
  EXPECT_EQ(left->tolerance.rule, "amount.tolerance.by_unit.EUR")
      << "the stored unit finds the bounds";
  auto right = compare_balance(c, balance(2, 2, 2), Side::right);
  ASSERT_TRUE(right);
  // The source gives the name currency and the balance gives the value EUR; the cur column is not
  // read.
  EXPECT_EQ(right->unit, SideUnit(side_units::Column{"currency", "EUR"}));
}

}  // namespace
}  // namespace pelcro::results
