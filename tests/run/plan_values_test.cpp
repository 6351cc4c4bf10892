/*
 * Alters the first compared column or the policy's nett in a run record, reads it, and checks the
 * values built from the JSON: kinds, unit and sign sources, and tolerances. The three suites share
 * one fixture and reach the column through JSON pointer constants and a small accessor. They
 * exercise two ways of tagging a value: a kind carries its tag as a member beside its data, while
 * a source is a bare word or an object keyed by its tag. A separate test calls governing_bounds on
 * a plan built in code, without any JSON.
 */
#include "run/plan_values.hpp"

#include <gtest/gtest.h>

#include "run_test_support.hpp"

namespace pelcro::run::testing {
namespace {

// Adds nothing to its base; the separate type gives these cases a suite name of their own.
class PlanValueRecords : public RecordMutation {};
TEST_P(PlanValueRecords, Reads) { read_and_check(); }

// The compared column's left kind, unit, sign and tolerance, where the cases change them.
constexpr const char* kKind = "/plan/compared/0/kind/0";
constexpr const char* kUnit = "/plan/compared/0/unit";
constexpr const char* kSign = "/plan/compared/0/sign";
// A plain C string, so a case that goes deeper wraps it in std::string before appending a part
// such as /by_unit.
constexpr const char* kTolerance = "/plan/compared/0/tolerance";

// Gives the column that the pointers above address. The reference points into r, so it must not
// outlive the record, and the record must have at least one compared column.
const Compared& column(const RunRecord& r) { return r.plan.compared[0]; }

// Builds the check that a case runs later. The kind is captured by value because the parameter is
// gone by then, and a reference to it would dangle.
std::function<void(const RunRecord&)> left_kind_is(Kind kind) {
  return [kind](const RunRecord& r) { EXPECT_EQ(column(r).kind[0], kind); };
}

// Members may come in either order, so a scale can be met before the kind that gives it meaning,
// and its faults must read the same both ways: 256, one past the largest u8, gives one error text
// before or after the kind. The scale matters to decimal alone; text ignores whatever it holds and
// date needs none, and both read as scale 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlanValueRecords,
    ::testing::Values(
        MutationCase{"decimal with an extra member",
                     set(kKind, ojson::parse(R"({"kind":"decimal","scale":2,"x":[1]})")), "ok",
                     left_kind_is({Kind::Variant::decimal, 2})},
        MutationCase{"the scale before the kind",
                     set(kKind, ojson::parse(R"({"scale":7,"kind":"decimal"})")), "ok",
                     left_kind_is({Kind::Variant::decimal, 7})},
        MutationCase{"scale 255", set(kKind, ojson::parse(R"({"kind":"decimal","scale":255})")),
                     "ok", left_kind_is({Kind::Variant::decimal, 255})},
        MutationCase{"date", set(kKind, ojson::parse(R"({"kind":"date"})")), "ok",
                     left_kind_is({Kind::Variant::date, 0})},
        MutationCase{"text skips a scale of any form",
                     set(kKind, ojson::parse(R"({"scale":"x","kind":"text","scale":[]})")), "ok",
                     left_kind_is({Kind::Variant::text, 0})},
        MutationCase{"decimal without a scale", set(kKind, ojson::parse(R"({"kind":"decimal"})")),
                     "missing field `scale`"},
        MutationCase{"scale 256", set(kKind, ojson::parse(R"({"kind":"decimal","scale":256})")),
                     "invalid value: integer `256`, expected u8"},
        MutationCase{"scale 256 before the kind",
                     set(kKind, ojson::parse(R"({"scale":256,"kind":"decimal"})")),
                     "invalid value: integer `256`, expected u8"},
        MutationCase{"a scale as text before the kind",
                     set(kKind, ojson::parse(R"({"scale":"2","kind":"decimal"})")),
                     "invalid type: string \"2\", expected u8"},
        MutationCase{"two scales",
                     [](ojson& d) {
                       at(d, kKind) = ojson::parse(R"({"kind":"decimal","scale":2})");
                       // The second scale differs from the first, yet the later one does not win:
                       // a repeat inside a kind is an error, unlike a repeated unit in by_unit.
                       add_repeat(at(d, kKind), "scale", 3);
                     },
                     "duplicate field `scale`"},
        MutationCase{"two scales before the kind",
                     [](ojson& d) {
                       // Starts without a kind so that both scales come before it. The reader must
                       // still report the repeat, although it met them before knowing that they
                       // belong to a decimal.
                       at(d, kKind) = ojson::parse(R"({"scale":2})");
                       add_repeat(at(d, kKind), "scale", 3);
                       // This adds the first kind, not a second one, so the only repeat in the
                       // object is the scale.
                       add_repeat(at(d, kKind), "kind", "decimal");
                     },
                     "duplicate field `scale`"},
        MutationCase{"two kinds", repeat(kKind, "kind", "date"), "duplicate field `kind`"},
        MutationCase{"no kind", set(kKind, ojson::parse(R"({"scale":2})")), "missing field `kind`"},
        MutationCase{"a kind word in capitals",
                     set(kKind, ojson::parse(R"({"kind":"Decimal","scale":2})")),
                     "unknown variant `Decimal`, expected one of `text`, `decimal`, `date`"},
        MutationCase{"a kind as a bare word", set(kKind, "text"),
                     "invalid type: string \"text\", expected internally tagged enum Kind"},
        MutationCase{
            "one kind for a pair",
            set("/plan/compared/0/kind", ojson::array({ojson::parse(R"({"kind":"text"})")})),
            "invalid length 1, expected a tuple of size 2"}),
    CaseName{});

// Single and Value hold no data and may be written as a bare word or as an object holding null.
// Fixed and Direction do hold data and are refused as bare words. Tags are matched with their
// case, so `single` is unknown. Null in place of the whole pair means no unit, but a list of one
// source is an error.
INSTANTIATE_TEST_SUITE_P(
    Sources, PlanValueRecords,
    ::testing::Values(
        MutationCase{
            "Single in both forms", set(kUnit, ojson::parse(R"(["Single",{"Single":null}])")), "ok",
            [](const RunRecord& r) {
              // The left side came from the bare word and the right from the object; both must
              // give the same source.
              EXPECT_EQ(column(r).unit, (SidePair<UnitSource>{UnitSource{UnitSource::Single{}},
                                                              UnitSource{UnitSource::Single{}}}));
            }},
        MutationCase{
            "Fixed and Column",
            set(kUnit,
                ojson::parse(
                    R"([{"Fixed":"EUR"},{"Column":{"name":"currency","column":"ccy","x":1}}])")),
            "ok",
            [](const RunRecord& r) {
              // The undeclared x inside Column is passed over, and the two sides may use different
              // sources.
              EXPECT_EQ(column(r).unit,
                        (SidePair<UnitSource>{UnitSource{UnitSource::Fixed{"EUR"}},
                                              UnitSource{UnitSource::Column{"currency", "ccy"}}}));
            }},
        MutationCase{"Fixed alone", set(kUnit, ojson::parse(R"(["Fixed","Single"])")),
                     "invalid type: unit variant, expected newtype variant"},
        MutationCase{"Column without column",
                     set(kUnit, ojson::parse(R"([{"Column":{"name":"c"}},"Single"])")),
                     "missing field `column`"},
        MutationCase{"an unknown unit source", set(kUnit, ojson::parse(R"(["single","Single"])")),
                     "unknown variant `single`, expected one of `Single`, `Fixed`, `Column`"},
        MutationCase{"units null", set(kUnit, nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(column(r).unit); }},
        MutationCase{"one unit source", set(kUnit, ojson::parse(R"(["Single"])")),
                     "invalid length 1, expected a tuple of size 2"},
        MutationCase{
            "Value in both forms", set(kSign, ojson::parse(R"(["Value",{"Value":null}])")), "ok",
            [](const RunRecord& r) {
              EXPECT_EQ(column(r).sign, (SidePair<SignSource>{SignSource{SignSource::Value{}},
                                                              SignSource{SignSource::Value{}}}));
            }},
        MutationCase{"Value holding text", set(kSign, ojson::parse(R"([{"Value":"x"},"Value"])")),
                     "invalid type: string \"x\", expected unit variant"},
        MutationCase{
            "a direction with empty lists",
            set(kSign,
                ojson::parse(
                    R"(["Value",{"Direction":{"column":"dc","negative":[],"positive":[]}}])")),
            "ok",
            [](const RunRecord& r) {
              // sign is an optional pair: the arrow looks inside the optional and at(1) takes the
              // right side. Empty lists are accepted, though leaving positive out is not.
              EXPECT_EQ(column(r).sign->at(1), (SignSource{SignSource::Direction{"dc", {}, {}}}));
            }},
        MutationCase{
            "a direction without positive",
            set(kSign, ojson::parse(R"(["Value",{"Direction":{"column":"dc","negative":["D"]}}])")),
            "missing field `positive`"},
        MutationCase{"Direction alone", set(kSign, ojson::parse(R"(["Direction","Value"])")),
                     "invalid type: unit variant, expected struct variant"}),
    CaseName{});

// Two forms of tolerance are read here. The column's tolerance holds Decimal bounds and must have
// by_unit; the one declared under nett holds amounts as text and may leave by_unit out. Neither
// accepts null for by_unit.
INSTANTIATE_TEST_SUITE_P(
    Tolerances, PlanValueRecords,
    ::testing::Values(
        MutationCase{"bounds per unit, the later of a repeat kept",
                     [](ojson& d) {
                       // Writes a Decimal as the list [5,2]; the repeat below writes one as an
                       // object of units and scale. The reader takes both.
                       at(d, kTolerance)["by_unit"] =
                           ojson::parse(R"({"USD":{"absolute":[5,2]},"EUR":{}})");
                       // The later USD entry replaces the earlier one whole, with no merging: the
                       // absolute bound of 5 at scale 2 is gone, and just the relative bound of 1
                       // at scale 3 is left.
                       add_repeat(at(d, kTolerance)["by_unit"], "USD",
                                  ojson::parse(R"({"relative":{"units":1,"scale":3}})"));
                     },
                     "ok",
                     [](const RunRecord& r) {
                       const TolerancePlan& plan = *column(r).tolerance;
                       // Comes from the sample unchanged, since the mutation touched by_unit
                       // alone.
                       EXPECT_EQ(plan.default_bounds, (Bounds{Decimal{1, 2}, {}}));
                       // EUR was written as {} and stays in the map as an entry with neither
                       // bound, rather than being dropped.
                       EXPECT_EQ(plan.by_unit, (std::map<std::string, Bounds>{
                                                   {"EUR", {}}, {"USD", {{}, Decimal{1, 3}}}}));
                       EXPECT_EQ(plan.rule, "amount.tolerance");
                     }},
        MutationCase{"by_unit null", set(std::string(kTolerance) + "/by_unit", nullptr),
                     "invalid type: null, expected a map"},
        MutationCase{"without by_unit", erase(kTolerance, "by_unit"), "missing field `by_unit`"},
        MutationCase{"a bound that is no decimal",
                     set(std::string(kTolerance) + "/default/absolute", "0.01"),
                     "invalid type: string \"0.01\", expected struct Decimal"},
        MutationCase{"tolerance null", set(kTolerance, nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(column(r).tolerance); }},
        MutationCase{
            "a nested declared tolerance",
            set("/plan/policy/nett",
                ojson::parse(
                    R"({"relative":null,"by_unit":{"EUR":{"absolute":"1","by_unit":{"x":{}}}}})")),
            "ok",
            [](const RunRecord& r) {
              // Declarations nest: EUR's own declaration has a by_unit, whose entry x is an empty
              // declaration.
              ToleranceDecl inner{"1", {}, {{"x", ToleranceDecl{}}}};
              // The outer relative was written as null and reads as unset.
              EXPECT_EQ(r.plan.policy.nett, (ToleranceDecl{{}, {}, {{"EUR", inner}}}));
            }},
        MutationCase{"an unknown member of a declared tolerance",
                     set("/plan/policy/nett", ojson::parse(R"({"abs":"1"})")),
                     "unknown field `abs`, expected one of `absolute`, `relative`, `by_unit`"},
        MutationCase{"a declared tolerance's by_unit null",
                     set("/plan/policy/nett", ojson::parse(R"({"by_unit":null})")),
                     "invalid type: null, expected a map"}),
    CaseName{});

TEST(GoverningBounds, AUnitWithItsOwnBoundsIsGovernedByThem) {
  // EUR's bound of 5 and the default of 1, both at scale 2, differ so that the two cannot be
  // confused.
  TolerancePlan plan{Bounds{Decimal{1, 2}, {}}, {{"EUR", Bounds{Decimal{5, 2}, {}}}}, "amount.tol"};
  const GoverningBounds eur = governing_bounds(plan, "EUR");
  // Compares addresses, not values: the result points into the plan, so the plan must outlive it.
  EXPECT_EQ(eur.bounds, &plan.by_unit.at("EUR"));
  // The key is the plan's rule, then .by_unit. and the unit, which tells a reader which entry
  // applied.
  EXPECT_EQ(eur.rule_key, "amount.tol.by_unit.EUR");
  // Units are matched exactly: eur differs from EUR in case, USD has no entry, and an empty
  // optional names no unit, so the default governs them.
  for (std::optional<std::string_view> other :
       {std::optional<std::string_view>("eur"), std::optional<std::string_view>("USD"),
        std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    const GoverningBounds g = governing_bounds(plan, other);
    EXPECT_EQ(g.bounds, &plan.default_bounds);
    // Under the default bounds the key is the plan's rule alone, with no unit added.
    EXPECT_EQ(g.rule_key, "amount.tol");
  }
}

}  // namespace
}  // namespace pelcro::run::testing
