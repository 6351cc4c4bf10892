/*
 * Checks how a group's stamped reason codes are turned into sentences, each backed by evidence in
 * the record, the plan or the group's stored rows. Each table case starts from the same group 7,
 * lets its evidence function edit the record and group, and then expects either the sentences in
 * order or the one error. Small helpers supply that evidence, and leaving a piece out gives the
 * failing twin of a case. The two tests at the end skip the group row and call the evidence
 * mapping and the stamp iterator directly.
 */
#include "results/item_reasons.hpp"

#include <gtest/gtest.h>

#include "page_group_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::results {
namespace {

using namespace testing;

// The items agree in the key and differ in amount and memo, so either column can serve as a
// difference whose cells appear in a sentence.
const ItemRow kReasonLeft{{"reference", "INV-1"}, {"amount", "10.00"}, {"memo", "a"}};
const ItemRow kReasonRight{{"reference", "INV-1"}, {"amount", "10.50"}, {"memo", "b"}};

struct ReasonCase {
  std::string name;
  // The primary reason's code, from 1 to 14 in these tables. The bit for a code in also_bits is
  // one lower: code 13 is bit 12.
  std::uint8_t primary;
  std::function<void(run::RunRecord&, PageGroup&)> evidence;
  // The primary reason's sentence, then the others'; or the failure.
  std::vector<std::string> sentences;
  // Empty means the build must succeed and sentences is compared; otherwise sentences is ignored.
  std::string error{};
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class StampedReasons : public ::testing::TestWithParam<ReasonCase> {};

// Evidence is applied after the group is stamped and before it is built, so it can also change the
// stamp's companions such as also_bits or occurrences.
TEST_P(StampedReasons, AreShownByTheirEvidence) {
  const ReasonCase& c = GetParam();
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(7, c.primary, kReasonLeft, kReasonRight);
  c.evidence(record, g);
  if (!c.error.empty()) {
    EXPECT_EQ(build_error(record, g), c.error);
  } else {
    EXPECT_EQ(reason_sentences(built(record, g)), c.sentences);
  }
}

// The number is the group id that the table test passes to one_to_one, so the two have to change
// together.
std::string not_shown(std::string_view code) {
  return "group 7 was stamped " + std::string(code) + " and its evidence does not show it";
}

// For codes that need no evidence, 7 and 10.
void nothing(run::RunRecord&, PageGroup&) {}

// A group refers to a filter by the number that opens its FilterCount, not by position: 2 is
// "amount is zero", and 3 is in neither entry.
void excluded_figures(run::RunRecord& r) {
  r.excluded = {run::ExcludedFigure{.input = "bank",
                                    .side = "left",
                                    .expr = "x",
                                    .rows = 1,
                                    .reported = 1,
                                    .filters = {run::FilterCount{1, "bank", "status is open", 1},
                                                run::FilterCount{2, "bank", "amount is zero", 1}}}};
}

// One list per side, left first, each with a single entry. A member's bucket is a position in the
// list of its own side, so 0 means north on the left and X9 on the right.
void buckets(run::RunRecord& r) {
  r.buckets = {std::vector<run::BucketRef>{{"map.region", "north"}},
               std::vector<run::BucketRef>{{"map.code", "X9"}}};
}

// Kind, count, members and items are changed together so that they tell the same story. pop_back
// relies on the right member being last, so it must run before a case appends members.
void unmatched_left_only(PageGroup& g) {
  g.group.kind = "unmatched";
  g.group.items_right = 0;
  g.members.pop_back();
  g.items[1].clear();
}

// The mirror image: erasing the first member relies on the left one being in front.
void unmatched_right_only(PageGroup& g) {
  g.group.kind = "unmatched";
  g.group.items_left = 0;
  g.members.erase(g.members.begin());
  g.items[0].clear();
}

// The instant is given in microseconds since 1970-01-01 UTC. The source name appears in none of
// the expected sentences.
run::AsOfRead as_of(std::string side, std::int64_t micros) {
  run::AsOfRead read;
  read.source = "ledger";
  read.side = std::move(side);
  read.report.instant = Instant{micros};
  return read;
}

// A null reference is one that was stored without a value, which the sentence shows as absent.
SupersessionItem supersession(std::string kind,
                              std::optional<std::string> reference = std::nullopt) {
  return SupersessionItem{std::move(kind), std::move(reference), 7};
}

// "replaces" is the column that holds the reference, and it is the word that opens the unresolved
// reference sentence. The side decides which items the plan speaks for.
void supersession_plan(run::RunRecord& r, Side side) {
  r.plan.supersession = {run::SupersessionPlan{.side = side,
                                               .id = "reference",
                                               .refers = "replaces",
                                               .kind = "k",
                                               .amendment = {},
                                               .cancellation = {}}};
}

// The link is set in both directions, position 0 in groups and position 0 in compared. With only
// the first half, the column would name a group the plan does not have.
void comparison_group(run::RunRecord& r) {
  r.plan.compared[0].group = 0;
  r.plan.groups = {run::GroupPlan{.name = "money", .members = {0}, .qualifying = {}}};
}

// Only a capped item counts as evidence that a group is ambiguous, and its candidate count is the
// one the sentence states.
SecondPassItem second_pass_item(bool capped, std::uint32_t candidates) {
  SecondPassItem i;
  i.group_id = 7;
  i.candidates = candidates;
  i.capped = capped;
  return i;
}

// Replaces the column's unit with a constant on each side. Different constants are a difference in
// themselves, whatever the stored result says about the column.
void fixed_units(run::Compared& c, std::string left, std::string right) {
  c.unit =
      run::SidePair<run::UnitSource>{run::UnitSource{run::UnitSource::Fixed{std::move(left)}},
                                     run::UnitSource{run::UnitSource::Fixed{std::move(right)}}};
}

// Totals 1000 and 1100 at scale 2 are 10.00 and 11.00, and the net -100 is -1.00. That value
// differs from the -0.50 of the column results, so a sentence tells which evidence it used.
MeasureBalance outside_balance() {
  return MeasureBalance{.group_id = 7,
                        .column = "amount",
                        .unit = std::nullopt,
                        .scale = 2,
                        .left_total = 1000,
                        .left_scale = 2,
                        .right_total = 1100,
                        .right_scale = 2,
                        .nett = -100,
                        .outcome = 2,
                        .governed = 1};
}

INSTANTIATE_TEST_SUITE_P(Codes, StampedReasons,
                         ::testing::
                             Values(
                                 ReasonCase{
                                     "ExcludedByFilter",
                                     1,
                                     [](run::RunRecord& r, PageGroup& g) {
                                       excluded_figures(r);
                                       // Picks the second filter, so a lookup that settled for the
                                       // first would print "status is open".
                                       g.excluded_filter = 2;
                                     },
                                     {"Set aside by the run's filter (bank: amount is zero)."}},
                                 ReasonCase{"ExcludedByAFilterTheRecordLacks",
                                            1,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              excluded_figures(r);
                                              g.excluded_filter = 3;
                                            },
                                            {},
                                            not_shown("excluded_by_filter")},
                                 ReasonCase{
                                     "ExcludedWithoutAFilter",
                                     1,
                                     [](run::RunRecord& r, PageGroup&) { excluded_figures(r); },
                                     {},
                                     not_shown("excluded_by_filter")},
                                 ReasonCase{"Unmappable",
                                            2,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              buckets(r);
                                              // The left member's position 0 leads to map.region
                                              // and north.
                                              g.members[0].bucket = 0;
                                            },
                                            {"No mapping rule covered this row: rule map.region "
                                             "put it in north."}},
                                 ReasonCase{"UnmappableSkipsBucketsOutsideTheList",
                                            2,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              buckets(r);
                                              // The left list has one entry, so position 1 is
                                              // outside it. The search moves on instead of failing
                                              // and finds the right member's bucket, X9.
                                              g.members[0].bucket = 1;
                                              g.members[1].bucket = 0;
                                            },
                                            {"No mapping rule covered this row: rule map.code put "
                                             "it in X9."}},
                                 ReasonCase{"UnmappableWithANegativeBucket",
                                            2,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              buckets(r);
                                              // A negative position must not be used as an index.
                                              // It counts as no bucket, which leaves the stamp
                                              // without evidence.
                                              g.members[0].bucket = -1;
                                            },
                                            {},
                                            not_shown("unmappable")},
                                 ReasonCase{"MissingKeyNamesTheNullKeys",
                                            3,
                                            [](run::RunRecord&, PageGroup& g) {
                                              unmatched_left_only(g);
                                              // The left item's cells are under row 1. Setting the
                                              // key cell to null is what puts its column into the
                                              // sentence.
                                              g.items[0][1]["reference"] = std::nullopt;
                                            },
                                            {"The key has no value in reference."}},
                                 ReasonCase{
                                     "MissingKeyWithEveryKeyPresent",
                                     3,
                                     [](run::RunRecord&, PageGroup& g) { unmatched_left_only(g); },
                                     {"The key has no value in ."}},
                                 ReasonCase{
                                     "SupersessionConflictTakesTheFirstConflict",
                                     4,
                                     [](run::RunRecord&, PageGroup& g) {
                                       // "unresolved" is not a conflict and is passed over. Of the
                                       // two that are, the one stored first, cycle, is named.
                                       g.supersession = {supersession("unresolved"),
                                                         supersession("cycle"),
                                                         supersession("contested")};
                                     },
                                     {"The records supersede each other in a cycle conflict."}},
                                 ReasonCase{"SupersessionConflictWithoutOne",
                                            4,
                                            [](run::RunRecord&, PageGroup& g) {
                                              // Kinds are compared exactly, so the capital leaves
                                              // the group without a conflict.
                                              g.supersession = {supersession("Cycle")};
                                            },
                                            {},
                                            not_shown("supersession_conflict")},
                                 ReasonCase{"UnresolvedReference",
                                            5,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              // The group's left item needs a plan for the left
                                              // side. The twin case further down sets up the right
                                              // side and finds no evidence in the same stored
                                              // reference.
                                              supersession_plan(r, Side::left);
                                              g.supersession = {
                                                  supersession("unresolved", "INV-0")};
                                            },
                                            {"replaces refers to “INV-0”, which never arrived."}},
                                 ReasonCase{"UnresolvedReferenceStoredAsNull",
                                            5,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              supersession_plan(r, Side::left);
                                              // A null reference is still evidence: the sentence
                                              // says absent, without quotation marks, where a
                                              // value would be quoted.
                                              g.supersession = {supersession("unresolved")};
                                            },
                                            {"replaces refers to absent, which never arrived."}},
                                 ReasonCase{"UnresolvedReferenceWithoutAPlanForTheSide",
                                            5,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              supersession_plan(r, Side::right);
                                              g.supersession = {
                                                  supersession("unresolved", "INV-0")};
                                            },
                                            {},
                                            not_shown("unresolved_reference")},
                                 ReasonCase{
                                     "DuplicateKey",
                                     6,
                                     [](run::RunRecord&, PageGroup& g) { g.group.occurrences = 3; },
                                     {"The key appears 3 times on one side."}},
                                 ReasonCase{"FanOutWithoutItsLinkage",
                                            7,
                                            nothing,
                                            {"A linkage multiplied this row; the run's results do "
                                             "not record which one."}},
                                 ReasonCase{
                                     "AbsentAtTheInstantOfTheOppositeSide",
                                     8,
                                     [](run::RunRecord& r, PageGroup& g) {
                                       unmatched_right_only(g);
                                       // A group with only a right item is missing from the left,
                                       // so the left side's instant is the one to show.
                                       // 1,700,000,000 seconds after 1970 is 2023-11-14T22:13:20Z.
                                       // The right read comes first in the list and would give
                                       // 1970.
                                       r.as_of = {as_of("right", 0),
                                                  as_of("left", 1'700'000'000'000'000)};
                                     },
                                     {"No row for this key is valid at 2023-11-14T22:13:20Z."}},
                                 ReasonCase{"AbsentAtWithoutAReadOfTheOppositeSide",
                                            8,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              unmatched_left_only(g);
                                              // The group has only a left item and this read is of
                                              // the left side too. Nothing tells at which instant
                                              // the right side was read, so the stamp fails.
                                              r.as_of = {as_of("left", 0)};
                                            },
                                            {},
                                            not_shown("absent_at_instant")},
                                 ReasonCase{
                                     "OutsideTheWindow",
                                     9,
                                     [](run::RunRecord& r, PageGroup& g) {
                                       r.plan.keys.push_back(key_part("booked", date_kind()));
                                       // The window belongs to the date key, which is the second
                                       // key, so the search has to go past the first one. A
                                       // distance of -5 lies outside ±2 and keeps its sign in the
                                       // sentence.
                                       r.plan.keys.back().window = 2;
                                       g.group.window_days = -5;
                                     },
                                     {"The counterpart is -5 days away; the window is ±2 days."}},
                                 ReasonCase{"OutsideTheWindowWithoutAStoredWindow",
                                            9,
                                            [](run::RunRecord& r, PageGroup&) {
                                              // Half of the evidence: the key has a window but the
                                              // group stores no distance. The next case has the
                                              // distance and no window, and fails in the same way.
                                              r.plan.keys[0].window = 2;
                                            },
                                            {},
                                            not_shown("counterpart_outside_window")},
                                 ReasonCase{
                                     "OutsideTheWindowWithoutAWindowedKey",
                                     9,
                                     [](run::RunRecord&, PageGroup& g) { g.group.window_days = 4; },
                                     {},
                                     not_shown("counterpart_outside_window")},
                                 ReasonCase{
                                     "NoCounterpart", 10, nothing, {"No item on the other side has this key."}},
                                 ReasonCase{
                                     "AmbiguousFromACappedItem",
                                     11,
                                     [](run::RunRecord&, PageGroup& g) {
                                       // The first item was not capped, so its 2 is passed over
                                       // and the 16 of the capped one is reported.
                                       g.second_pass = {second_pass_item(false, 2),
                                                        second_pass_item(true, 16)};
                                     },
                                     {"16 candidates were considered and none won; the candidate "
                                      "cap was reached."}},
                                 ReasonCase{"AmbiguousWithoutACappedItem",
                                            11,
                                            [](run::RunRecord&, PageGroup& g) {
                                              g.second_pass = {second_pass_item(false, 2)};
                                            },
                                            {},
                                            not_shown("ambiguous")},
                                 ReasonCase{"OneSidedComparisonGroup",
                                            12,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              comparison_group(r);
                                              // Outcome 5 stands for members on the left side
                                              // only. The group's name, money, comes from the
                                              // plan, which is why the case needs comparison_group
                                              // as well.
                                              g.results = {column_result(7, "amount", 5)};
                                            },
                                            {"The comparison group money has members on the left "
                                             "side only."}},
                                 ReasonCase{"OneSidedOutsideAComparisonGroup",
                                            12,
                                            [](run::RunRecord&, PageGroup& g) {
                                              // The same outcome without a comparison group has no
                                              // name to show and is no evidence.
                                              g.results = {column_result(7, "amount", 5)};
                                            },
                                            {},
                                            not_shown("comparison_group_one_sided")},
                                 ReasonCase{
                                     "ValueDiffersWithoutADelta",
                                     13,
                                     [](run::RunRecord&, PageGroup& g) {
                                       // The result carries no delta, so it belongs to this
                                       // reason. One with a governed delta belongs to code 14.
                                       g.results = {column_result(7, "amount", 2)};
                                     },
                                     {"amount differs: 10.00 on the left, 10.50 on the right."}},
                                 ReasonCase{"ValueDiffersInItsFixedUnit",
                                            13,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              // Amount has no result row and still provides the
                                              // sentence, through its units: EUR against USD is
                                              // reported as amount.unit. Memo differs too but
                                              // comes later in the plan.
                                              fixed_units(r.plan.compared[0], "EUR", "USD");
                                              r.plan.compared.push_back(text_column("memo"));
                                              g.results = {column_result(7, "memo", 2)};
                                            },
                                            {"amount.unit differs: “EUR” on the left, “USD” on the "
                                             "right."}},
                                 ReasonCase{
                                     "ValueDiffersInAUnitColumnNamedBySource",
                                     13,
                                     [](run::RunRecord& r, PageGroup& g) {
                                       r.plan.compared[0].unit = run::SidePair<run::UnitSource>{
                                           run::UnitSource{
                                               run::UnitSource::Column{"currency", "cur"}},
                                           run::UnitSource{
                                               run::UnitSource::Column{"currency", "cur"}}};
                                       // The cell is stored under "cur" and reported as
                                       // "currency". Only the left item gets one, so the right
                                       // side of the sentence reads absent.
                                       g.items[0][1]["cur"] = "EUR";
                                       g.results = {column_result(7, "amount", 3)};
                                     },
                                     {"currency differs: “EUR” on the left, absent on the right."}},
                                 ReasonCase{"ValueDiffersTakesTheFirstQualifyingColumn",
                                            13,
                                            [](run::RunRecord& r, PageGroup& g) {
                                              // Inserting at the front moves amount to position 1,
                                              // which is why the units are set on compared[1]
                                              // next. Both columns now qualify, and memo is named
                                              // because the plan lists it first.
                                              r.plan.compared.insert(r.plan.compared.begin(),
                                                                     text_column("memo"));
                                              fixed_units(r.plan.compared[1], "EUR", "USD");
                                              g.results = {column_result(7, "memo", 2)};
                                            },
                                            {"memo differs: “a” on the left, “b” on the right."}},
                                 ReasonCase{"ValueDiffersNotForAGovernedDelta",
                                            13,
                                            [](run::RunRecord&, PageGroup& g) {
                                              // -50 at scale 2 is -0.50, a delta measured against
                                              // the tolerance. Such a difference is evidence for
                                              // code 14 and not for 13.
                                              g.results = {column_result(
                                                  7, "amount", 2, Int128{-50}, std::uint8_t{2})};
                                            },
                                            {},
                                            not_shown("value_differs")},
                                 ReasonCase{"OutsideTolerance",
                                            14,
                                            [](run::RunRecord&, PageGroup& g) {
                                              // The same result as in the case above, now under
                                              // code 14, gives the sentence with -50 written as
                                              // -0.50.
                                              g.results = {column_result(
                                                  7, "amount", 2, Int128{-50}, std::uint8_t{2})};
                                            },
                                            {"amount differs by -0.50, beyond the tolerance of "
                                             "0.01."}},
                                 ReasonCase{
                                     "OutsideToleranceSkipsAUnitDisagreementForABalance",
                                     14,
                                     [](run::RunRecord& r, PageGroup& g) {
                                       // With different units on the two sides the column's -0.50
                                       // is not used. The group's balance steps in, so the
                                       // sentence states -1.00.
                                       fixed_units(r.plan.compared[0], "EUR", "USD");
                                       g.results = {column_result(7, "amount", 2, Int128{-50},
                                                                  std::uint8_t{2})};
                                       g.balances = {outside_balance()};
                                     },
                                     {"amount differs by -1.00, beyond the tolerance of 0.01."}},
                                 ReasonCase{"OutsideToleranceWithoutEvidence",
                                            14,
                                            [](run::RunRecord&, PageGroup& g) {
                                              g.balances = {outside_balance()};
                                              // The balance is evidence with outcome 2; with 1 it
                                              // is not, even though its net is still -1.00.
                                              g.balances[0].outcome = 1;
                                            },
                                            {},
                                            not_shown("counterpart_outside_tolerance")}),
                         pelcro::testing::CaseName{});

// A second instantiation of the same suite, under its own prefix, for what also_bits adds to the
// primary reason.
INSTANTIATE_TEST_SUITE_P(
    Stamps, StampedReasons,
    ::testing::Values(ReasonCase{"FurtherReasonsInCodeOrderAfterThePrimary",
                                 10,
                                 [](run::RunRecord& r, PageGroup& g) {
                                   excluded_figures(r);
                                   g.excluded_filter = 1;
                                   g.results = {column_result(7, "amount", 2)};
                                   // Bits 12 and 0 are codes 13 and 1. The primary, 10, is told
                                   // first although its code lies between them, and then 1 and 13
                                   // follow in rising order.
                                   g.group.also_bits = (1u << 12) | (1u << 0);
                                 },
                                 {"No item on the other side has this key.",
                                  "Set aside by the run's filter (bank: status is open).",
                                  "amount differs: 10.00 on the left, 10.50 on the right."}},
                      ReasonCase{"MatchedAndTheTopBitAreNeverRead",
                                 10,
                                 [](run::RunRecord&, PageGroup& g) {
                                   // Bit 14 would be code 15, matched, and bit 15 has no code.
                                   // Neither adds a sentence or an error.
                                   g.group.also_bits = (1u << 14) | (1u << 15);
                                 },
                                 {"No item on the other side has this key."}},
                      ReasonCase{"ThePrimarysOwnBitListsItTwice",
                                 6,
                                 [](run::RunRecord&, PageGroup& g) {
                                   g.group.occurrences = 2;
                                   // Bit 5 is code 6, the primary itself. It is not filtered out,
                                   // so the same sentence appears twice.
                                   g.group.also_bits = 1u << 5;
                                 },
                                 {"The key appears 2 times on one side.",
                                  "The key appears 2 times on one side."}},
                      ReasonCase{"AFailingStampBeforeAFailingPrimary",
                                 11,
                                 [](run::RunRecord&, PageGroup& g) {
                                   // Bits 1 and 3 are codes 2 and 4, and like the primary, 11,
                                   // they have no evidence. The error names 2, so the stamps are
                                   // checked before the primary and in rising order.
                                   g.group.also_bits = (1u << 1) | (1u << 3);
                                 },
                                 {},
                                 not_shown("unmappable")},
                      ReasonCase{"TheFailingPrimaryAfterGoodStamps",
                                 11,
                                 [](run::RunRecord&, PageGroup& g) { g.group.also_bits = 1u << 9; },
                                 {},
                                 not_shown("ambiguous")}),
    pelcro::testing::CaseName{});

TEST(ItemReasons, MapOntoTheValuesKinds) {
  GroupEvidence e;
  e.group_id = 3;
  e.bucket = std::pair{std::string("rule"), std::string("bucket")};
  e.unresolved = std::pair{std::string("replaces"), CellValue(std::string("INV-9"))};
  e.candidates = 4;
  e.occurrences = 5;
  const std::vector<ColumnComparison> none;
  const std::vector<BalanceComparison> no_balances;
  // The evidence holds pointers to the two lists, so both have to outlive it.
  e.columns = &none;
  e.balances = &no_balances;
  // The outer value is the result, which would hold an error, and the inner one the optional
  // reason, empty when the evidence does not show the code. Unwrapping both makes a case fail
  // loudly in either event.
  auto reason = [&](ReasonCode code) { return reason_from_evidence(code, e).value().value(); };
  EXPECT_EQ(reason(ReasonCode::unmappable), ItemReason(reasons::Unmappable{"rule", "bucket"}));
  EXPECT_EQ(reason(ReasonCode::unresolved_reference),
            ItemReason(reasons::UnresolvedReference{std::string("INV-9"), "replaces"}));
  // The evidence has a count and no flag for the cap, yet the reason says capped: a count is
  // present only when an item was capped.
  EXPECT_EQ(reason(ReasonCode::ambiguous), ItemReason(reasons::Ambiguous{4, true}));
  EXPECT_EQ(reason(ReasonCode::duplicate_key), ItemReason(reasons::DuplicateKey{5}));
  EXPECT_EQ(reason(ReasonCode::fan_out), ItemReason(reasons::FanOut{}));
  // No column differs, so the call succeeds with an empty reason. Turning that into an error is
  // left to the caller.
  EXPECT_FALSE(reason_from_evidence(ReasonCode::value_differs, e).value().has_value());
}

TEST(ItemReasons, CheckStampsStopsAtTheFirstStampItCannotShow) {
  MatchGroup stamped = match_group(3, 10);
  // Bits 9, 10 and 12 are codes 10, 11 and 13. The first needs no evidence, the second has none,
  // and the third is not reached.
  stamped.also_bits = (1u << 9) | (1u << 10) | (1u << 12);
  GroupEvidence e;
  e.group_id = 3;
  CheckStamps stamps(stamped, e);
  auto first = stamps.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(reason_code(*first), ReasonCode::no_counterpart);
  // An empty return means either the end of the stamps or a failure, so a caller has to look at
  // error() afterwards to tell them apart.
  EXPECT_FALSE(stamps.next().has_value());
  ASSERT_TRUE(stamps.error().has_value());
  EXPECT_EQ(describe_error(*stamps.error()),
            "group 3 was stamped ambiguous and its evidence does not show it");
  EXPECT_FALSE(stamps.next().has_value()) << "and stays ended";
}

}  // namespace
}  // namespace pelcro::results
