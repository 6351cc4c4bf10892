/*
 * Checks how the stored rows of one group, held in a PageGroup, become a GroupRow under a run's
 * record and plan. A test makes the record from a plan, makes a small group with one_to_one, edits
 * them in place, and then reads either the finished row through built or the failure text through
 * build_error. Edits carry over to later builds in the same test, so the order of statements
 * matters wherever a test builds twice. Parametrised suites pin the words and codes that are
 * translated on the way, and the last tests pin which inconsistency is reported.
 */
#include "results/group_row.hpp"

#include <gtest/gtest.h>

#include "page_group_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::results {
namespace {

using namespace testing;

// Both items hold the same cells, so a difference a test expects with them comes from a stored
// result row and not from the cells.
const ItemRow kRowLeft{{"reference", "INV-1"}, {"amount", "10.00"}};
const ItemRow kRowRight{{"reference", "INV-1"}, {"amount", "10.00"}};

// ---- kinds and cardinalities --------------------------------------------------------------

struct WordCase {
  std::string name;
  std::string text;
  // The enumerator's underlying number and not its name, so reordering the enumerators breaks
  // these cases even if each word still maps to the right one.
  std::uint8_t expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WordCase. Without it a failing case would print the struct as raw bytes.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class KindWord : public ::testing::TestWithParam<WordCase> {};
TEST_P(KindWord, IsMatchedExactly) {
  EXPECT_EQ(static_cast<std::uint8_t>(group_kind(GetParam().text)), GetParam().expected);
}
// 5 is the number of "unmatched" and also of text that is no known word. A capital in "Exact" or
// the trailing space in "exact " is enough to land there, so the text is neither case-folded nor
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, KindWord,
    ::testing::Values(WordCase{"Exact", "exact", 0}, WordCase{"Tolerance", "tolerance", 1},
                      WordCase{"Aggregate", "aggregate", 2}, WordCase{"Fuzzy", "fuzzy", 3},
                      WordCase{"Manual", "manual", 4}, WordCase{"Unmatched", "unmatched", 5},
                      WordCase{"CapitalisedIsOther", "Exact", 5},
                      WordCase{"LongerIsOther", "exact ", 5}),
    pelcro::testing::CaseName{});

class CardinalityWord : public ::testing::TestWithParam<WordCase> {};
TEST_P(CardinalityWord, IsMatchedExactly) {
  EXPECT_EQ(static_cast<std::uint8_t>(cardinality(GetParam().text)), GetParam().expected);
}
// Here 5 belongs to no listed word. "zero_to_one" looks like the mirror of "one_to_zero" but has
// no number of its own, and empty text gives 5 as well instead of failing.
INSTANTIATE_TEST_SUITE_P(Texts, CardinalityWord,
                         ::testing::Values(WordCase{"OneToOne", "one_to_one", 0},
                                           WordCase{"OneToMany", "one_to_many", 1},
                                           WordCase{"ManyToOne", "many_to_one", 2},
                                           WordCase{"ManyToMany", "many_to_many", 3},
                                           WordCase{"OneToZero", "one_to_zero", 4},
                                           WordCase{"ZeroToOneIsOther", "zero_to_one", 5},
                                           WordCase{"EmptyIsOther", "", 5}),
                         pelcro::testing::CaseName{});

// ---- keys, members, columns -----------------------------------------------------------------

TEST(GroupRow, KeysComeFromTheLeftItemTypedByTheLeftKind) {
  run::RunRecord record =
      record_of(plan_of({amount_column()}, {key_part(), key_part("booked", date_kind())}));
  // The items disagree in both keys, so a key taken from the right item would show up in either
  // expectation.
  PageGroup g = one_to_one(4, 15, {{"reference", "INV-1"}, {"booked", "2024-02-29"}},
                           {{"reference", "INV-2"}, {"booked", "2024-03-01"}});
  const GroupRow row = built(record, g);
  ASSERT_EQ(row.keys.size(), 2u);
  EXPECT_EQ(row.keys[0], (KeyValue{"reference", std::string("INV-1")}));
  // A date key is held as days since 1970-01-01: 2024-01-01 is day 19723, and 2024-02-29, 59 days
  // later, is day 19782. The right item's date would give 19783.
  EXPECT_EQ(row.keys[1], (KeyValue{"booked", CellDate{19782}}));
}

TEST(GroupRow, KeysComeFromTheRightWithoutALeftItemAndAreNullWithoutAny) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 10, {}, {{"reference", "INV-9"}}, "unmatched");
  // Clearing items drops the cells and leaves the member list alone, so the fallback depends on
  // which items are at hand, not on which sides have members. With both gone the key entry still
  // exists and holds null.
  g.items[0].clear();
  EXPECT_EQ(built(record, g).keys[0].value, CellValue(std::string("INV-9")));
  g.items[1].clear();
  EXPECT_EQ(built(record, g).keys[0].value, CellValue(std::monostate{}));
}

TEST(GroupRow, TheSpeakingItemIsTheFirstLineThatIsNotExcluded) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  // The excluded member goes in front of the others and its row 9 gets cells of its own, so a rule
  // that simply took the first member would return EXCLUDED.
  g.members.insert(g.members.begin(), member(4, 0, 5, 9, "excluded"));
  g.items[0][9] = {{"reference", "EXCLUDED"}};
  const GroupRow row = built(record, g);
  EXPECT_EQ(row.keys[0].value, CellValue(std::string("INV-1")));
  ASSERT_EQ(row.members.size(), 3u) << "excluded members stay members";
  EXPECT_EQ(row.members[0], (GroupMember{"excluded", 4, 5, false, 9}));
  // The values are the role, the group id, the member's own id, whether it is on the right side,
  // and the row under which items holds its cells.
  EXPECT_EQ(row.members[2], (GroupMember{"member", 4, 21, true, 2}));
}

TEST(GroupRow, AOneToOneGroupComparesEveryColumnInPlanOrder) {
  run::RunRecord record = record_of(plan_of({amount_column(), text_column("memo")}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  // Neither item has a memo cell, yet memo is expected to differ: the verdict is read from the
  // stored outcome 2 and is not worked out from the cells.
  g.results = {column_result(4, "memo", 2)};
  const GroupRow row = built(record, g);
  ASSERT_EQ(row.columns.size(), 2u);
  EXPECT_EQ(row.columns[0].column, "amount");
  EXPECT_EQ(row.columns[0].why, Why(whys::Equal{})) << "a column without a result row is equal";
  EXPECT_EQ(row.columns[1].why, Why(whys::Differs{}));
}

TEST(GroupRow, AOneToManyGroupWithoutGroupingComparesNothing) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  // The stored count and the member list are raised together, so the group has two right lines
  // whichever of them is consulted.
  g.group.items_right = 2;
  g.members.push_back(member(4, 1, 22, 3));
  EXPECT_TRUE(built(record, g).columns.empty());
}

TEST(GroupRow, AGroupedPlanSkipsItsMeasuresAndTheirUnitColumns) {
  run::MatchPlan plan = plan_of({amount_column(), text_column("currency"), text_column("memo")});
  // The measure's unit on the grouping side is the column reported as "currency".
  plan.compared[0].unit =
      run::SidePair<run::UnitSource>{run::UnitSource{run::UnitSource::Single{}},
                                     run::UnitSource{run::UnitSource::Column{"currency", "cur"}}};
  // measures holds positions in compared, so 0 is amount. Leaving out that measure and its
  // right-hand unit column, currency, reduces three planned columns to memo.
  plan.grouping = run::GroupingPlan{.side = Side::right, .by = {}, .measures = {0}};
  run::RunRecord record = record_of(plan);
  PageGroup g = one_to_one(4, 15, {{"memo", "left memo"}}, {{"memo", "first"}});
  g.group.items_right = 2;
  g.members.push_back(member(4, 1, 22, 3));
  g.items[1][3] = {{"memo", "second"}};
  ColumnResult memo = column_result(4, "memo", 2);
  // The right side has lines at rows 2 and 3 with different memos. Naming row 3 makes the
  // comparison show "second" instead of the first line's value.
  memo.item_row = 3;
  g.results = {memo};
  const GroupRow row = built(record, g);
  ASSERT_EQ(row.columns.size(), 1u);
  EXPECT_EQ(row.columns[0].column, "memo");
  EXPECT_EQ(row.columns[0].right, CellValue(std::string("second")))
      << "the result's item row speaks";
  EXPECT_EQ(row.columns[0].left, CellValue(std::string("left memo")));

  // Without a stored result memo is still compared, and its right value falls back to the first
  // right line, row 2.
  g.results.clear();
  EXPECT_EQ(built(record, g).columns[0].right, CellValue(std::string("first")));
}

// ---- carried values -----------------------------------------------------------------------

TEST(GroupRow, OneLineCarriesItsOwnCellsAndMoreLinesTheStoredValues) {
  run::MatchPlan plan = plan_of({amount_column()});
  plan.carry = {std::vector<std::string>{"memo", "branch"}, std::vector<std::string>{"memo"}};
  run::RunRecord record = record_of(plan);
  PageGroup g = one_to_one(4, 15, {{"memo", "paid"}}, {{"memo", "x"}});
  g.members.push_back(member(4, 1, 22, 3));
  // One left line and two right lines send the sides down different paths. The left memo is the
  // line's own "paid", so the stored "first" for side 0 goes unused, and branch, which has no
  // cell, is null. The right memo comes from the stored rows, where "mixed" is met before "later"
  // and wins.
  g.carried = {GroupCarried{"memo", "same", "first", 4, 0},
               GroupCarried{"memo", "mixed", std::nullopt, 4, 1},
               GroupCarried{"memo", "later", "ignored", 4, 1}};
  const GroupRow row = built(record, g);
  EXPECT_EQ(row.carried, (std::vector<CarriedValue>{{"memo", "one", "paid", 0},
                                                    {"branch", "one", std::nullopt, 0},
                                                    {"memo", "mixed", std::nullopt, 1}}));
}

// ---- standing, candidates and provenance --------------------------------------------------

TEST(GroupRow, AMatchedGroupHasNoReasonsWhateverItsBits) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  // Sets bits 0 to 14. On a group that is not matched, stamped bits need evidence, and this group
  // has none for most of them, so a build that read the bits here would fail.
  g.group.also_bits = 0x7fff;
  const GroupRow row = built(record, g);
  EXPECT_EQ(row.standing, Standing(standings::Matched{}));
  EXPECT_EQ(group_reasons(row), nullptr);
}

// Scores and contributions are whole thousandths here and fractions in the finished row, so 812
// reads as 0.812 and -25 as -0.025. The ids fit item below, which names 7 as its best candidate
// and 11 as its own id.
SecondPassCandidate candidate() {
  return SecondPassCandidate{
      .cand_id = 7,
      .left_rid = 11,
      .right_rid = 21,
      .score = 812,
      .guard = false,
      .blocks = 1,
      .contributions = {
          CandidateContribution{"reference", 3, 900, 4, 512, false, "0:3", "0:0", "INV", "INV"},
          CandidateContribution{"memo", 31, 0, 0, -25, true, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt},
          CandidateContribution{"date", 40, 10, 0, 0, false, "0:0", "1:2", "a", "b"}}};
}

// The outcome is optional because an item can be stored without one. Such an item does not refer
// its group, just as one with "accept" does not.
SecondPassItem item(std::optional<std::string> outcome, bool capped = false) {
  SecondPassItem i;
  i.group_id = 4;
  i.rid = 11;
  i.candidates = 3;
  i.capped = capped;
  i.best = 7;
  i.outcome = std::move(outcome);
  return i;
}

TEST(GroupRow, AReferredGroupHoldsItsReasons) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 10, kRowLeft, kRowRight);
  g.candidate = candidate();
  // One referring item is enough and it need not come first: the "accept" ahead of it changes
  // nothing.
  g.second_pass = {item("accept"), item("refer")};
  const GroupRow row = built(record, g);
  EXPECT_EQ(row.standing, Standing(standings::Referred{0.812}));
  ASSERT_TRUE(row.held_reasons.has_value());
  // The pointer leads into the row itself, so the row has to outlive any use of it.
  EXPECT_EQ(group_reasons(row), &*row.held_reasons);
  EXPECT_EQ(reason_code(row.held_reasons->primary), ReasonCode::no_counterpart);

  // The candidate is still set, which shows that having one does not refer a group by itself. A
  // capital or a trailing space makes a different word.
  g.second_pass = {item("Refer"), item("refer ")};
  const GroupRow not_referred = built(record, g);
  EXPECT_TRUE(std::holds_alternative<standings::Break>(not_referred.standing))
      << "only \"refer\" exactly refers";
  EXPECT_FALSE(not_referred.held_reasons.has_value());
}

// Whether one of the group's second-pass items refers it, whatever its standing: a matched
// fuzzy group can hold a referring item.
struct ReferralCase {
  std::string name;
  // 15 makes the group matched and 10 makes it a break, so outcomes can be tried under both
  // standings.
  std::uint8_t priority;
  // Each entry becomes one second-pass item, in order. A null entry is an item without a stored
  // outcome, while an empty list is a group without items.
  std::vector<std::optional<std::string>> outcomes;
  bool referred;
};
void PrintTo(const ReferralCase& c, std::ostream* os) { *os << c.name; }

class Referral : public ::testing::TestWithParam<ReferralCase> {};
TEST_P(Referral, IsAnyItemsOutcomeRefer) {
  const ReferralCase& c = GetParam();
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, c.priority, kRowLeft, kRowRight, "fuzzy");
  g.candidate = candidate();
  for (const auto& outcome : c.outcomes) g.second_pass.push_back(item(outcome));
  const GroupRow row = built(record, g);
  // The flag and the standing are separate answers: with "accept" and "refer" on a matched group
  // the flag is true and the standing stays Matched.
  EXPECT_EQ(row.referred, c.referred);
  if (c.priority == 15) {
    EXPECT_EQ(row.standing, Standing(standings::Matched{}));
  }
}
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Referral,
    ::testing::Values(ReferralCase{"matched_with_a_referring_item", 15, {"accept", "refer"}, true},
                      ReferralCase{"matched_accepted", 15, {"accept"}, false},
                      ReferralCase{"matched_without_items", 15, {}, false},
                      ReferralCase{"matched_without_an_outcome", 15, {std::nullopt}, false},
                      ReferralCase{"break_referred", 10, {"refer"}, true},
                      ReferralCase{"refer_only_exactly", 10, {"Refer", "refer "}, false}),
    pelcro::testing::CaseName{});

TEST(GroupRow, TheCandidatesContributionsAreShownInWords) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  g.candidate = candidate();
  const GroupRow row = built(record, g);
  ASSERT_TRUE(row.candidate.has_value());
  EXPECT_DOUBLE_EQ(row.candidate->score, 0.812);
  const auto& c = row.candidate->contributions;
  ASSERT_EQ(c.size(), 3u);
  // The contribution 512 is scaled to 0.512 while the 900 is passed on as it is. The right span
  // "0:0" has no length and becomes no span; "0:3" is kept as text.
  EXPECT_EQ(c[0], (ContributionView{"reference", "similar", std::nullopt, "0:3", std::nullopt,
                                    "INV", "INV", 0.512, 900, false}));
  EXPECT_EQ(c[1].level, std::optional<std::string>("excluded"));
  EXPECT_EQ(c[1].marker, std::optional<std::string>("empty"));
  EXPECT_DOUBLE_EQ(c[1].contribution, -0.025);
  EXPECT_FALSE(c[2].level.has_value()) << "code 40 has no word";
  EXPECT_FALSE(c[2].span_left.has_value());
  EXPECT_EQ(c[2].span_right, std::optional<std::string>("1:2"));
}

struct LevelCase {
  std::string name;
  std::uint8_t level;
  std::optional<std::string> word;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LevelWord : public ::testing::TestWithParam<LevelCase> {};
TEST_P(LevelWord, NamesTheCode) {
  run::RunRecord record = record_of(plan_of({}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  g.candidate = candidate();
  // Replacing the whole list puts the code under test at index 0, with the other fields left at
  // their defaults.
  g.candidate->contributions = {CandidateContribution{.field = "f", .level = GetParam().level}};
  EXPECT_EQ(built(record, g).candidate->contributions[0].level, GetParam().word);
}
// Several codes can share a word: 1 and 11 are both "exact", 5 and 13 both "differs". 0 and 6 have
// none, and such a code leaves the level empty without failing the build.
INSTANTIATE_TEST_SUITE_P(
    Codes, LevelWord,
    ::testing::Values(LevelCase{"One", 1, "exact"}, LevelCase{"Eleven", 11, "exact"},
                      LevelCase{"Two", 2, "contains"}, LevelCase{"Three", 3, "similar"},
                      LevelCase{"Four", 4, "tokens"}, LevelCase{"Five", 5, "differs"},
                      LevelCase{"Thirteen", 13, "differs"},
                      LevelCase{"Twelve", 12, "within tolerance"},
                      LevelCase{"TwentyOne", 21, "same day"}, LevelCase{"TwentyTwo", 22, "one day"},
                      LevelCase{"TwentyThree", 23, "in window"},
                      LevelCase{"TwentyFour", 24, "outside window"},
                      LevelCase{"ThirtyOne", 31, "excluded"}, LevelCase{"Zero", 0, std::nullopt},
                      LevelCase{"Six", 6, std::nullopt}),
    pelcro::testing::CaseName{});

// refer is set whatever accept is, so a null accept leaves half a pair, and the row then shows no
// thresholds at all.
run::SecondPassFigures second_pass_figures(std::optional<std::int32_t> accept) {
  run::SecondPassFigures f;
  f.method = "weighted";
  f.thresholds.accept = accept;
  f.thresholds.refer = 700;
  return f;
}

TEST(GroupRow, AFuzzyGroupOfARunWithASecondPassNamesItsMethod) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  record.second_pass = second_pass_figures(900);
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight, "fuzzy");
  GroupRow row = built(record, g);
  EXPECT_EQ(row.method, "weighted");
  EXPECT_TRUE(row.second_pass);
  EXPECT_EQ(row.thresholds, (std::optional<std::pair<double, double>>(std::pair{0.9, 0.7})));
  EXPECT_EQ(row.reconciliation, "r1");
  EXPECT_EQ(row.engine_version, "0.9.4");

  record.second_pass = second_pass_figures(std::nullopt);
  EXPECT_FALSE(built(record, g).thresholds.has_value());

  // The record keeps its second pass here, so the group's kind alone switches the method back. The
  // lines below try the reverse, a fuzzy group in a record without a second pass.
  g.group.kind = "exact";
  row = built(record, g);
  EXPECT_EQ(row.method, "exact-and-tolerance");
  EXPECT_FALSE(row.second_pass);

  g.group.kind = "fuzzy";
  record.second_pass.reset();
  EXPECT_EQ(built(record, g).method, "exact-and-tolerance");
}

// ---- what fails the row, in order -----------------------------------------------------------

MeasureBalance off_scale_balance(std::int64_t group) {
  return MeasureBalance{.group_id = group,
                        .column = "amount",
                        .unit = std::nullopt,
                        .scale = 4,
                        .left_total = 1,
                        .left_scale = 2,
                        .right_total = 1,
                        .right_scale = 3,
                        .nett = std::nullopt,
                        .outcome = 2,
                        .governed = 0};
}

TEST(GroupRow, ABalanceFailsBeforeTheReasons) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 11, kRowLeft, kRowRight);  // stamped ambiguous without evidence
  // The group now has two reasons to fail, and the text returned tells which check ran first.
  g.balances = {off_scale_balance(4)};
  EXPECT_EQ(build_error(record, g),
            "left_total is at scale 4; a balance's totals are all at its comparison scale, 3");
}

TEST(GroupRow, ABalanceOfAColumnOutsideThePlanIsSkipped) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(4, 15, kRowLeft, kRowRight);
  g.balances = {off_scale_balance(4)};
  // The same balance fails the build when its column is amount, so an unplanned column must be
  // dropped before its scales are checked.
  g.balances[0].column = "other";
  EXPECT_TRUE(built(record, g).balances.empty());
}

struct FaultCase {
  std::string name;
  // Takes the record as well as the group because some inconsistencies lie between the plan and
  // the stored rows.
  std::function<void(run::RunRecord&, PageGroup&)> damage;
  std::string error;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class InconsistentGroup : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InconsistentGroup, FailsNamingTheGroup) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(6, 13, kRowLeft, kRowRight);
  // Gives the stamp 13 a differing column as evidence, so the failure comes from the damage
  // applied next.
  g.results = {column_result(6, "amount", 2)};
  GetParam().damage(record, g);
  EXPECT_EQ(build_error(record, g), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Results, InconsistentGroup,
    ::testing::Values(
        FaultCase{"MemberSideTwo", [](run::RunRecord&, PageGroup& g) { g.members[1].side = 2; },
                  "group 6 cannot be read: a member's side is 2, neither 0 nor 1"},
        FaultCase{"PriorityZero",
                  [](run::RunRecord&, PageGroup& g) { g.group.primary_priority = 0; },
                  "group 6 cannot be read: its primary_priority is 0, outside 1 to 15"},
        FaultCase{"PrioritySixteen",
                  [](run::RunRecord&, PageGroup& g) { g.group.primary_priority = 16; },
                  "group 6 cannot be read: its primary_priority is 16, outside 1 to 15"},
        FaultCase{
            "BalanceScaleAbove38",
            [](run::RunRecord&, PageGroup& g) {
              // At 39 this balance also disagrees with its comparison scale of 3, so the expected
              // text shows that the upper bound of 38 is checked first.
              g.balances = {off_scale_balance(6)};
              g.balances[0].scale = 39;
            },
            "group 6 cannot be read: its balance of amount is at scale 39, above DECIMAL(38, s)"},
        FaultCase{
            "QualifierGroupOutOfRange",
            [](run::RunRecord& r, PageGroup& g) {
              // The group position is looked up only when an outcome calls for it, so the case
              // sets outcome 4 too. The plan has no comparison groups, which puts every position
              // out of range.
              r.plan.compared[0].group = 3;
              g.results[0].outcome = 4;
            },
            "group 6 cannot be read: column amount names comparison group 3 of a plan with 0"},
        FaultCase{
            "OneSidedGroupOutOfRange",
            [](run::RunRecord& r, PageGroup& g) {
              // Reaches the same check by another path: outcome 5 together with stamp 12, the
              // one-sided reason.
              r.plan.compared[0].group = 1;
              g.results[0].outcome = 5;
              g.group.primary_priority = 12;
            },
            "group 6 cannot be read: column amount names comparison group 1 of a plan with 0"},
        FaultCase{"GroupingMeasureOutOfRange",
                  [](run::RunRecord& r, PageGroup&) {
                    // Positions count from 0, so with one compared column only measure 0 exists.
                    r.plan.grouping =
                        run::GroupingPlan{.side = Side::left, .by = {}, .measures = {5}};
                  },
                  "group 6 cannot be read: the grouping names measure 5 of a plan with 1 compared "
                  "columns"},
        FaultCase{"NegativeOccurrencesUnderDuplicateKey",
                  [](run::RunRecord&, PageGroup& g) {
                    // Stamp 6 is the duplicate key reason, whose sentence states the occurrences,
                    // so the negative count matters here.
                    g.group.primary_priority = 6;
                    g.group.occurrences = -2;
                  },
                  "group 6 cannot be read: its occurrences are -2, below 0"}),
    pelcro::testing::CaseName{});

TEST(GroupRow, InconsistenciesAreMessagesNotRefusals) {
  run::RunRecord record = record_of(plan_of({amount_column()}));
  PageGroup g = one_to_one(6, 0, kRowLeft, kRowRight);
  // Calls build_group_row directly because the kind of error matters here and not its text.
  // Priority 0 is the quickest inconsistency to make.
  auto row = build_group_row(record.plan, record, g);
  ASSERT_FALSE(row);
  EXPECT_FALSE(row.error().is_refusal());
  ASSERT_NE(row.error().workspace(), nullptr);
  EXPECT_TRUE(row.error().workspace()->is<WorkspaceError::Message>());
}

}  // namespace
}  // namespace pelcro::results
