/*
 * Checks how a cohort of breaks is chosen and totalled: the text naming the characteristics is
 * parsed, the breaks of a run that hold the requested values are collected, and their amounts are
 * added per unit. `FindCohortTest` stores tracked breaks in a temporary workspace and then queries
 * them through a read-only store. The tests keep two kinds of error apart, refusals, which answer
 * a request that cannot be met, and other failures, which come from stored data that cannot be
 * read. Table-driven cases cover the parsing and the decimal sums.
 */
#include "review/cohort.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/open_store.hpp"
#include "support/review_rows.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::review {
namespace {

using testing::CaseName;
using testing::TrackedSpec;

// Turns the chosen characteristics into their names, so that a case can list plain words and a
// mismatch prints readably.
std::vector<std::string> names(const std::vector<Characteristic>& chosen) {
  std::vector<std::string> out;
  for (Characteristic c : chosen) out.emplace_back(characteristic_name(c));
  return out;
}

// An empty `chosen` is what marks a case as refused, so a case fills in either `chosen` or
// `refusal`.
struct ChoiceCase {
  std::string name;
  std::string grouped_on;
  std::vector<std::string> chosen;  // empty: refused with `refusal`
  std::string refusal{};
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `ChoiceCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseCharacteristicsTest : public ::testing::TestWithParam<ChoiceCase> {};

// A successful case returns early. A refused one must be a refusal as well as carry the right
// words, because callers can tell the two kinds of error apart through `is_refusal`.
TEST_P(ChooseCharacteristicsTest, NamesAreTrimmedComparedExactlyAndKeptInOrder) {
  const ChoiceCase& c = GetParam();
  auto chosen = choose_characteristics(c.grouped_on);
  if (!c.chosen.empty()) {
    ASSERT_TRUE(chosen) << describe_error(chosen.error());
    EXPECT_EQ(names(*chosen), c.chosen);
    return;
  }
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().is_refusal());
  EXPECT_EQ(describe_error(chosen.error()), c.refusal);
}

// The shared tail of the refusals for an unknown name. It lists the six characteristics in a fixed
// order, so adding or renaming one changes this text too.
constexpr const char* kNotOne =
    "; breaks group on reason, counterparty, source, segment, value, ratio";

// Pieces are split at commas, trimmed and skipped when empty, so " , ,," style input counts as
// naming nothing. A repeat keeps its first position: "source,segment,source" gives source,
// segment. The control case passes a length of 6 because the string would otherwise end at its
// NUL; the message shows that character as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    GroupedOn, ChooseCharacteristicsTest,
    ::testing::Values(
        ChoiceCase{"trimmed_and_empty_pieces_skipped", " reason , value ,,", {"reason", "value"}},
        ChoiceCase{"unicode_white_space_trimmed", "\u3000ratio\u00a0", {"ratio"}},
        ChoiceCase{"repeat_chosen_once", "source,segment,source", {"source", "segment"}},
        ChoiceCase{"all_six",
                   "ratio,value,segment,source,counterparty,reason",
                   {"ratio", "value", "segment", "source", "counterparty", "reason"}},
        ChoiceCase{
            "capitalised", "Reason", {}, std::string("“Reason” is not a characteristic") + kNotOne},
        ChoiceCase{"second_piece_unknown",
                   "reason,  amount ",
                   {},
                   std::string("“amount” is not a characteristic") + kNotOne},
        ChoiceCase{"first_unknown_reported",
                   "nope, reason, other",
                   {},
                   std::string("“nope” is not a characteristic") + kNotOne},
        ChoiceCase{"control_shown_visibly",
                   std::string("re\0son", 6),
                   {},
                   std::string("“re\uFFFDson” is not a characteristic") + kNotOne},
        ChoiceCase{"empty", "", {}, "name at least one characteristic to group on"},
        ChoiceCase{
            "commas_and_spaces", " , ,", {}, "name at least one characteristic to group on"}),
    CaseName{});

class FindCohortTest : public ::testing::Test {
 protected:
  // The fold is what makes run1 count as tracked. A run without one is refused before its breaks
  // are looked at.
  FindCohortTest() { testing::add_tracked_fold(ws, "run1"); }

  // The group id is set equal to the break's id, so a test can expect the same numbers in
  // `open_ids` and `open_groups`.
  void add(TrackedSpec spec) {
    spec.run = "run1";
    spec.group = spec.id;
    testing::add_tracked(ws, spec);
  }

  // The store is opened on the first call and reused by later ones, so each test adds its breaks
  // before it calls this. Opening it read-only also shows that finding a cohort writes nothing.
  std::expected<Cohort, CoreError> find(std::string_view grouped_on,
                                        std::vector<std::string> values,
                                        std::string_view run = "run1") {
    if (!store) store.emplace(testing::open_store(ws, OpenMode::ReadOnly));
    return find_cohort(*store, run, grouped_on, values);
  }

  // Declared before `store`, so that it is destroyed after it and the workspace outlives the store
  // opened on it.
  testing::WorkspaceBuilder ws;
  std::optional<ControlStore> store;
};

// A stored value is a unit, an integer as text and a scale: "105" at scale 1 is 10.5 and "225" at
// scale 2 is 2.25, which makes 12.75 EUR. Break 2 has no values yet still counts, break 4 has
// another reason, and the ids come back ascending although 3 was added first.
TEST_F(FindCohortTest, TotalsTheOpenBreaksExactlyPerUnit) {
  add({.id = 3, .values = R"([["EUR","105",1]])"});
  add({.id = 1, .values = R"([["EUR","225",2],["USD","7",0]])"});
  add({.id = 2, .values = "[]"});
  add({.id = 4, .reason = "missing_key", .values = R"([["EUR","1",0]])"});

  auto cohort = find("reason", {"value_differs"});
  ASSERT_TRUE(cohort) << describe_error(cohort.error());
  EXPECT_EQ(cohort->run, "run1");
  EXPECT_EQ(cohort->kind, "explain");
  EXPECT_EQ(cohort->characteristics,
            (std::vector<std::pair<std::string, std::string>>{{"reason", "value_differs"}}));
  EXPECT_EQ(cohort->open_ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(cohort->totals,
            (std::vector<std::pair<std::string, std::string>>{{"EUR", "12.75"}, {"USD", "7"}}));
  EXPECT_TRUE(cohort->named.empty());
  EXPECT_EQ(cohort->count, 3u);
  EXPECT_EQ(cohort->summary, "Explain 3 breaks, 12.75 EUR + 7 USD?");
}

// Break 2's 9.99 EUR must stay out of the total. A closed break that records its closure and run
// is described with both; break 3 records neither and gets the general wording. The "2 of 4" in
// the summary counts open breaks against all that belong.
TEST_F(FindCohortTest, BreaksClosedSinceAreNamedAndNotTotalled) {
  add({.id = 1, .values = R"([["EUR","1250",2]])"});
  add({.id = 2,
       .values = R"([["EUR","999",2]])",
       .state = "closed",
       .closure = "matched",
       .closed_run = "run7"});
  add({.id = 3, .state = "closed"});
  add({.id = 4});

  auto cohort = find("reason", {"value_differs"});
  ASSERT_TRUE(cohort) << describe_error(cohort.error());
  EXPECT_EQ(cohort->open_ids, (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(cohort->named,
            (std::vector<std::pair<std::int64_t, std::string>>{
                {2, "closed matched in run7"}, {3, "closed already in an earlier action"}}));
  EXPECT_EQ(cohort->summary,
            "Explain 2 breaks, 12.50 EUR — 2 of 4; 2 cannot take it and are named?");
}

// Having nothing left to act on is not a refusal: the cohort exists, with both breaks named. A
// break in the "carried" state is treated as no longer open, like the closed one.
TEST_F(FindCohortTest, ACohortAllClosedSinceIsReturnedWithCountZero) {
  add({.id = 1, .state = "closed", .closure = "lapsed"});
  add({.id = 2, .state = "carried"});

  auto cohort = find("source", {"bank"});
  ASSERT_TRUE(cohort) << describe_error(cohort.error());
  EXPECT_EQ(cohort->count, 0u);
  EXPECT_TRUE(cohort->open_ids.empty());
  EXPECT_TRUE(cohort->totals.empty());
  EXPECT_EQ(cohort->named.size(), 2u);
  EXPECT_EQ(cohort->summary,
            "Explain 0 breaks, no value — 0 of 2; 2 cannot take it and are named?");
}

// Break 3 has the right counterparty but was seen as "continued", so it is left out altogether
// rather than named; the summary therefore has no "of 3" part.
TEST_F(FindCohortTest, OnlyBreaksTheRunSawOpenAndThatHaveEveryValueBelong) {
  add({.id = 1, .counterparty = "acme"});
  add({.id = 2, .counterparty = "acme"});
  add({.id = 3, .seen_state = "continued", .counterparty = "acme"});
  add({.id = 4});  // no counterparty: in no cohort grouped on it
  add({.id = 5});

  auto cohort = find("counterparty", {"acme"});
  ASSERT_TRUE(cohort) << describe_error(cohort.error());
  EXPECT_EQ(cohort->open_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(cohort->summary, "Explain 2 breaks, no value?");
}

// The requested values are matched as text against the characteristics in the order they were
// named. Breaks 1 and 2 write "12.50 EUR" from 1250 at scale 2, whereas break 3, equal in amount,
// has scale 1 and would read "12.5 EUR". It also differs in segment.
TEST_F(FindCohortTest, GroupsOnSeveralCharacteristicsAndOnTheValueText) {
  add({.id = 1,
       .counterparty = "acme",
       .segment = "eu",
       .values = R"([["EUR","1250",2]])",
       .ratio = "0.5"});
  add({.id = 2,
       .counterparty = "acme",
       .segment = "eu",
       .values = R"([["EUR","1250",2]])",
       .ratio = "0.5"});
  add({.id = 3,
       .counterparty = "acme",
       .segment = "us",
       .values = R"([["EUR","125",1]])",
       .ratio = "0.5"});

  auto cohort = find("segment,value,ratio", {"eu", "12.50 EUR", "0.5"});
  ASSERT_TRUE(cohort) << describe_error(cohort.error());
  EXPECT_EQ(cohort->open_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(cohort->characteristics,
            (std::vector<std::pair<std::string, std::string>>{
                {"segment", "eu"}, {"value", "12.50 EUR"}, {"ratio", "0.5"}}));
  EXPECT_EQ(cohort->summary, "Explain 2 breaks, 25.00 EUR?");
}

// A cohort needs at least two breaks, so the single "missing_key" break is refused just like
// values that no break has. The refusal repeats the grouping text as the caller wrote it, which is
// why the second message keeps the leading space.
TEST_F(FindCohortTest, NoGroupOfTwoWithTheValuesIsRefused) {
  add({.id = 1});
  add({.id = 2});
  add({.id = 3, .reason = "missing_key", .counterparty = "acme"});
  add({.id = 4, .values = "[]"});

  auto one = find("reason", {"missing_key"});
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().is_refusal());
  EXPECT_EQ(describe_error(one.error()),
            "no cohort of run1 grouped on reason has the values missing_key");

  auto two = find(" reason,counterparty", {"missing_key", "acme"});
  ASSERT_FALSE(two);
  EXPECT_EQ(describe_error(two.error()),
            "no cohort of run1 grouped on  reason,counterparty has the values missing_key · acme");

  // As many values as characteristics, each byte for byte.
  EXPECT_FALSE(find("reason", {"value_differs", "x"}));
  EXPECT_FALSE(find("reason", {"value_differs "}));
  EXPECT_FALSE(find("value", {""}));  // no stored value is no value, not an empty one
  // The counterpart to the refusals above: breaks 1, 2 and 4 share this reason, so it is the
  // requested values that were at fault there and not the stored breaks.
  EXPECT_TRUE(find("reason", {"value_differs"}));
}

// The unreadable values act as a tripwire. Had the break been read before the fold was checked,
// the error would have been a failure instead of a refusal.
TEST_F(FindCohortTest, ARunWithoutAFoldIsNotTrackedBeforeAnyBreakIsRead) {
  testing::add_tracked(ws, {.id = 9, .run = "run2", .values = "not json"});
  auto cohort = find("reason", {"value_differs"}, "run2");
  ASSERT_FALSE(cohort);
  EXPECT_TRUE(cohort.error().is_refusal());
  EXPECT_EQ(describe_error(cohort.error()), "run2's breaks are not tracked: it is not a done run");

  // The characteristics are chosen first of all.
  auto unnamed = find("", {"value_differs"}, "run2");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(describe_error(unnamed.error()), "name at least one characteristic to group on");
}

// Breaks 3, 4 and 5 each miss one condition: the reason, the counterparty, and being seen open.
// Their values cannot be parsed, so the first search succeeds only if rows are narrowed down
// before values are parsed.
TEST_F(FindCohortTest, OnlyTheSightingsHoldingTheRequestedTextsAreRead) {
  add({.id = 1, .counterparty = "acme", .values = R"([["EUR","1",0]])"});
  add({.id = 2, .counterparty = "acme", .values = R"([["EUR","2",0]])"});
  // Sightings of other cohorts are never read: not even their values, which here no reader takes.
  add({.id = 3, .reason = "missing_key", .counterparty = "acme", .values = "not json"});
  add({.id = 4, .counterparty = "other", .values = "not json"});
  add({.id = 5, .seen_state = "continued", .counterparty = "acme", .values = "not json"});

  auto cohort = find("counterparty, reason", {"acme", "value_differs"});
  ASSERT_TRUE(cohort) << describe_error(cohort.error());
  EXPECT_EQ(cohort->open_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(cohort->open_groups, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(cohort->summary, "Explain 2 breaks, 3 EUR?");
  // Grouped on the value alone, every open sighting of the run is read.
  auto by_value = find("value", {"1 EUR"});
  ASSERT_FALSE(by_value);
  EXPECT_FALSE(by_value.error().is_refusal());
}

// The integer text uses a comma, which is a fault in the stored data and not in the request, so it
// must not be reported as a refusal.
TEST_F(FindCohortTest, AnOpenBreaksUnreadableValuesFailWithoutARefusal) {
  add({.id = 1});
  add({.id = 2, .values = R"([["EUR","1,5",1]])"});
  auto cohort = find("reason", {"value_differs"});
  ASSERT_FALSE(cohort);
  EXPECT_FALSE(cohort.error().is_refusal());
  EXPECT_EQ(describe_error(cohort.error()), "a stored value “1,5” is not an integer");
}

// `outcome` serves both results: the text alone shows which one a case expects, since a summary
// never reads like a refusal here.
struct TotalCase {
  std::string name;
  std::vector<std::string> values;  // each break's stored values
  std::string outcome;              // the summary, or the refusal
};
void PrintTo(const TotalCase& c, std::ostream* os) { *os << c.name; }

// Uses `WithParamInterface` because `FindCohortTest` already derives from `::testing::Test`;
// `TestWithParam` would bring in that base a second time.
class CohortTotalTest : public FindCohortTest, public ::testing::WithParamInterface<TotalCase> {};

// Breaks get ids from 1 upwards and keep the default source, so all of them fall into the one
// cohort that is asked for. An error must be a refusal here, since the stored values can be read
// and only their sum cannot be held.
TEST_P(CohortTotalTest, IsExactOrRefused) {
  std::int64_t id = 0;
  for (const std::string& values : GetParam().values) add({.id = ++id, .values = values});
  auto cohort = find("source", {"bank"});
  if (cohort) {
    EXPECT_EQ(cohort->summary, GetParam().outcome);
  } else {
    EXPECT_TRUE(cohort.error().is_refusal());
    EXPECT_EQ(describe_error(cohort.error()), GetParam().outcome);
  }
}

// The largest integer that DECIMAL(38) holds; adding 1 or one more decimal place needs a 39th
// digit.
const std::string kLargest(38, '9');

// Units sort by byte, so capitals come before small letters: EUR, Eur, usd. Mixed scales are added
// at the larger one: -10.5 + 2.25 = -8.25. Widening can fail before any adding is done, as 38
// nines at scale 1 would need a further zero. A scale of 39 is refused even though both operands
// share it.
INSTANTIATE_TEST_SUITE_P(
    Sums, CohortTotalTest,
    ::testing::Values(
        TotalCase{"units_in_byte_order",
                  {R"([["usd","1",0],["EUR","1",0]])", R"([["Eur","1",0]])"},
                  "Explain 2 breaks, 1 EUR + 1 Eur + 1 usd?"},
        TotalCase{"negative_and_positive",
                  {R"([["EUR","-105",1]])", R"([["EUR","225",2]])"},
                  "Explain 2 breaks, -8.25 EUR?"},
        // A value beyond DECIMAL(38) alone is written as it is; only a sum refuses.
        TotalCase{"alone_beyond_38_digits",
                  {R"([["EUR","170141183460469231731687303715884105727",0]])", "[]"},
                  "Explain 2 breaks, 170141183460469231731687303715884105727 EUR?"},
        TotalCase{"sum_too_large",
                  {R"([["EUR",")" + kLargest + R"(",0]])", R"([["EUR","1",0]])"},
                  kLargest + " + 1 is too large to hold exactly"},
        TotalCase{"sum_too_large_at_the_common_scale",
                  {R"([["EUR","-)" + kLargest + R"(",1]])", R"([["EUR","-1",1]])"},
                  "-9" + std::string(36, '9') + ".9 + -0.1 is too large to hold exactly"},
        // Each operand is brought to the larger scale, the running total first.
        TotalCase{
            "total_cannot_be_widened",
            {R"([["EUR",")" + kLargest + R"(",0]])", R"([["EUR","1",1]])"},
            kLargest + " cannot be held at scale 1: " + kLargest + "0 does not fit DECIMAL(38, 1)"},
        TotalCase{"added_cannot_be_widened",
                  {R"([["EUR","1",2]])", R"([["EUR",")" + kLargest + R"(",0]])"},
                  kLargest + " cannot be held at scale 2: " + kLargest +
                      "00 does not fit DECIMAL(38, 2)"},
        TotalCase{"scale_beyond_38",
                  {R"([["EUR","1",39]])", R"([["EUR","1",39]])"},
                  "0." + std::string(38, '0') +
                      "1 cannot be held at scale 39: scale 39 exceeds DECIMAL(38, s)"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::review
