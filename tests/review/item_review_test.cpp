/*
 * Checks how a review of one item is put together, first through review_item on a run written to
 * disk, then through its parts. An item number is answered from a recorded decision if one made
 * that item, otherwise from the group in the results. decision_detail decodes the JSON text kept
 * with a decision, and pair_lines joins the lines of each side to members by row number. Tests of
 * whole items write the run first and add comments or made items after it. Errors come in two
 * sorts, refusals and failures, and the tests hold each case to its sort.
 */
#include "review/item_review.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "review/comparison.hpp"
#include "review_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::review {
namespace {

using pelcro::testing::ResultsRows;
using testing::CaseName;
using Row = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ItemReviewTest : public testing::ReviewTest {
 protected:
  std::expected<ItemReview, CoreError> review(std::int64_t item) {
    return review_item(context(), "run1", item);
  }
};

TEST_F(ItemReviewTest, AGroupOfTheResults) {
  write();
  testing::add_comment(ws, {.run = "run1", .group = 1, .body = "asked the bank"});
  // The local variable hides the fixture's method of the same name from its own initializer on, so
  // the call needs this->.
  auto review = this->review(1);
  ASSERT_TRUE(review) << describe_error(review.error());
  EXPECT_EQ(review->group.group_id, 1);
  // The extra parentheses keep the commas of the template arguments and braces from splitting the
  // macro's arguments.
  EXPECT_EQ(review->sides, (std::array<std::string, 2>{"BANK", "GL"}));
  EXPECT_EQ(review->reason.code, "value_differs");
  EXPECT_TRUE(review->also.empty());
  EXPECT_EQ(review->configuration, "cfg1");
  EXPECT_EQ(review->reason_set_version, 3u);
  EXPECT_FALSE(review->decision);
  EXPECT_FALSE(review->second_pass);
  ASSERT_EQ(review->comments.size(), 1u);
  EXPECT_EQ(review->comments[0].body, "asked the bank");
  ASSERT_EQ(review->members.size(), 2u);
  EXPECT_EQ(review->members[0].side, "left");
  EXPECT_EQ(review->members[0].role, "member");
  EXPECT_EQ(review->members[1].side, "right");
  // The internal columns are left out; the "__orig" companion is the line's own.
  EXPECT_EQ(review->members[0].row,
            (Row{{"reference", "reference-1"}, {"amount", "101.00"}, {"amount__orig", "101.00"}}));
  EXPECT_EQ(compare_review(*review).pass, "first — exact and tolerance");
}

TEST_F(ItemReviewTest, AMatchedGroupIsExplainedAsMatched) {
  write();
  auto review = this->review(0);
  ASSERT_TRUE(review) << describe_error(review.error());
  EXPECT_EQ(review->reason.code, "matched");
  EXPECT_EQ(review->reason.sentence, "Matched.");
}

// Members come in row-identity order, lines in prepared row order: rid 10 stands behind row 7
// and rid 11 behind row 3, whatever their places.
TEST_F(ItemReviewTest, EachLineGoesToTheMemberOfItsRow) {
  ResultsRows extra;
  extra.match_group = {{.group_id = 3,
                        .kind = "unmatched",
                        .cardinality = "many_to_zero",
                        .items_left = 2,
                        .items_right = 0,
                        .primary_priority = 10}};
  // Member order and line order disagree on purpose. The lines come as rows 3, 7, 9, so row 3
  // brings rid 11 first and row 7 brings rid 10 second; pairing by position would give rid 10 the
  // text on-row-3. Row 9 has a prepared line too, but its member is excluded and so shows no
  // cells.
  extra.match_member = {{.group_id = 3, .side = 0, .rid = 10, .row = 7},
                        {.group_id = 3, .side = 0, .rid = 11, .row = 3},
                        {.group_id = 3, .side = 0, .rid = 12, .row = 9, .role = "excluded"},
                        {.group_id = 3, .side = 1, .rid = 5, .row = 8, .role = "excluded"}};
  extra.prepared_left = {{.row = 3, .cells = {{"reference", "on-row-3"}, {"__pl", "short"}}},
                         {.row = 7, .cells = {{"reference", "on-row-7"}, {"__plc_note", "hidden"}}},
                         {.row = 9, .cells = {{"reference", "excluded"}}}};
  write(extra);
  auto review = this->review(3);
  ASSERT_TRUE(review) << describe_error(review.error());
  ASSERT_EQ(review->members.size(), 4u);
  EXPECT_EQ(review->members[0].rid, "11");
  EXPECT_EQ(review->members[0].row[0],
            (std::pair<std::string, std::optional<std::string>>{"reference", "on-row-3"}));
  EXPECT_EQ(review->members[1].rid, "10");
  EXPECT_EQ(review->members[1].row[0],
            (std::pair<std::string, std::optional<std::string>>{"reference", "on-row-7"}));
  // A name shorter than the internal prefix stays; one that begins with it goes.
  bool short_name = false;
  // The flag is needed besides the prefix check, which would also pass if the short name had been
  // dropped.
  for (const auto& [column, value] : review->members[0].row) {
    EXPECT_FALSE(column.starts_with("__plc_")) << column;
    short_name = short_name || column == "__pl";
  }
  EXPECT_TRUE(short_name);
  // Excluded members come last, in member order, without a row.
  EXPECT_EQ(review->members[2], (ReviewMember{"left", "12", "excluded", {}}));
  EXPECT_EQ(review->members[3], (ReviewMember{"right", "5", "excluded", {}}));
}

struct NoItemCase {
  std::string name;
  std::int64_t item;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const NoItemCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class NoItemTest : public ItemReviewTest, public ::testing::WithParamInterface<NoItemCase> {};

TEST_P(NoItemTest, IsRefused) {
  ResultsRows extra;
  extra.match_group = {{.group_id = 6}};  // 4 and 5 are holes; the next group id is 7
  write(extra);
  auto review = this->review(GetParam().item);
  ASSERT_FALSE(review);
  EXPECT_TRUE(review.error().is_refusal());
  EXPECT_EQ(describe_error(review.error()),
            "run run1 has no item " + std::to_string(GetParam().item));
}

// With 6 as the highest group id, 7 is the first number past the end. The hole at 4 lies inside
// the range, so a bounds check alone would not refuse it.
INSTANTIATE_TEST_SUITE_P(Items, NoItemTest,
                         ::testing::Values(NoItemCase{"minus_one", -1},
                                           NoItemCase{"next_group_id", 7},
                                           NoItemCase{"far_past", 1'000'000},
                                           NoItemCase{"hole", 4}),
                         CaseName{});

TEST_F(ItemReviewTest, AMadeItemIsReviewedFromItsDecisionEvenBelowTheNextGroupId) {
  write();
  // The results also hold a group 1, the one reviewed in the first test. The made item with that
  // number has to win over it.
  testing::add_made_item(
      ws, {.run = "run1",
           .item = 1,
           .from = {0, 2},
           .members = {{.side = 0, .rid = "2", .row = 1, .role = "member"},
                       {.side = 1, .rid = "1", .row = 0, .role = "member"},
                       {.side = 1, .rid = "2", .row = 1, .role = ""}},
           .reason = "one payment in two",
           .detail =
               R"({"nets":[["amount",null,2,"101.00","201.00","-100.00"]],"warnings":["late"]})"});
  auto review = this->review(1);
  ASSERT_TRUE(review) << describe_error(review.error());
  EXPECT_EQ(review->group.kind, results::GroupKind::manual);
  // One left member stands against two right ones. The right member with the empty role counts as
  // well; without it the item would be one to one.
  EXPECT_EQ(review->group.cardinality, results::Cardinality::one_to_many);
  EXPECT_EQ(review->reason.code, "matched");
  EXPECT_TRUE(review->also.empty());
  EXPECT_FALSE(review->second_pass);
  ASSERT_TRUE(review->decision);
  EXPECT_EQ(review->decision->kind, "match");
  EXPECT_EQ(review->decision->actor, "ann");
  EXPECT_EQ(review->decision->reason, "one payment in two");
  EXPECT_EQ(review->decision->from, (std::vector<std::int64_t>{0, 2}));
  // A JSON null for the unit becomes nullopt, and the nett is left minus right: 101.00 - 201.00 =
  // -100.00.
  EXPECT_EQ(review->decision->nets,
            (std::vector<NetLine>{{"amount", std::nullopt, 2, "101.00", "201.00", "-100.00"}}));
  EXPECT_EQ(review->decision->warnings, std::vector<std::string>{"late"});
  ASSERT_EQ(review->members.size(), 3u);
  EXPECT_EQ(review->members[0].side, "left");
  // The expected row is taken from the result itself, so this line holds only the side, rid and
  // role.
  EXPECT_EQ(review->members[1], (ReviewMember{"right", "1", "member", review->members[1].row}));
  // A made member without a role text is shown as a row.
  EXPECT_EQ(review->members[2].rid, "2");
  EXPECT_EQ(review->members[2].role, "row");
  const ItemComparison comparison = compare_review(*review);
  EXPECT_EQ(comparison.pass, "manual");
  EXPECT_EQ(comparison.method, std::nullopt);
}

TEST_F(ItemReviewTest, AnItemABreakApartMadeHasNoCounterpart) {
  write();
  testing::add_made_item(ws, {.run = "run1",
                              .kind = "break_apart",
                              .item = 40,
                              .from = {2},
                              .members = {{.side = 0, .rid = "3", .row = 2, .role = "member"}}});
  auto review = this->review(40);
  ASSERT_TRUE(review) << describe_error(review.error());
  // A break_apart item is of kind other, not manual as a match is, and its single left member
  // makes it one_to_zero.
  EXPECT_EQ(review->group.kind, results::GroupKind::other);
  EXPECT_EQ(review->group.cardinality, results::Cardinality::one_to_zero);
  EXPECT_EQ(review->reason.code, "no_counterpart");
  EXPECT_EQ(review->decision->from, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(review->decision->kind, "break_apart");
}

TEST_F(ItemReviewTest, ADecisionNoLongerInTheRecordFailsWithoutARefusal) {
  write();
  const auto decision =
      testing::add_made_item(ws, {.run = "run1", .item = 40, .members = {{.rid = "1"}}});
  // add_made_item returns the id of the decision it recorded, so the next id belongs to none. The
  // MadeItem is built by hand to point there, and read_item_decisions is called directly. The
  // request itself is valid, hence a failure and not a refusal.
  MadeItem made{.members = {}, .sources = {}, .decision = decision + 1, .apart = false};
  auto read = read_item_decisions(context().store, "run1", made);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().is_refusal());
  EXPECT_EQ(describe_error(read.error()),
            "decision " + std::to_string(decision + 1) + " is not in the record");
}

TEST_F(ItemReviewTest, AnUnknownDecisionKindIsRefused) {
  write();
  // The decision made item 40 but the review asks for item 1, a group of the results. It is
  // refused all the same, so an unknown kind blocks reviews of the run's other items too.
  testing::add_made_item(ws, {.run = "run1", .kind = "merge", .item = 40});
  auto review = this->review(1);
  ASSERT_FALSE(review);
  EXPECT_TRUE(review.error().is_refusal());
  EXPECT_EQ(describe_error(review.error()), "decision 1 is of an unknown kind");
}

TEST_F(ItemReviewTest, AMissingResultsFileIsNoRefusal) {
  // Only the run record is written, without write(), so the run is known and just its results file
  // is absent.
  write_run_record(ws.folder(), run);
  auto review = this->review(0);
  ASSERT_FALSE(review);
  EXPECT_FALSE(review.error().is_refusal());
  EXPECT_EQ(describe_error(review.error()),
            (ws.folder() / "runs" / "run1" / "results.duckdb").string() + " does not exist");
}

struct DetailCase {
  std::string name;
  std::string detail;
  std::vector<NetLine> nets;
  std::vector<std::string> warnings;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class DecisionDetailTest : public ::testing::TestWithParam<DetailCase> {};

// Each case is well-formed JSON, so decoding succeeds even where the shape is wrong. A wrong shape
// empties the list it occurs in and leaves the other alone: object_with_only_a_column loses its
// nets but keeps the warning w.
TEST_P(DecisionDetailTest, DecodesNetsAndWarningsOrLeavesThemEmpty) {
  auto detail = decision_detail(GetParam().detail);
  ASSERT_TRUE(detail) << describe_error(detail.error());
  EXPECT_EQ(detail->first, GetParam().nets);
  EXPECT_EQ(detail->second, GetParam().warnings);
}

const NetLine kNet{"amount", "EUR", 2, "10.00", "9.50", "0.50"};

// The array form is positional and needs exactly six elements: column, unit, scale, left, right,
// nett. The object form goes by name in any order, ignores unknown names such as x, and lets only
// the unit be absent; a repeated name spoils it. A scale of 256, one more than eight bits can
// hold, is turned down. One bad element discards the good ones beside it, so a partial list of
// nets is not shown as if it were complete.
INSTANTIATE_TEST_SUITE_P(
    Details, DecisionDetailTest,
    ::testing::Values(
        DetailCase{
            "array_form", R"({"nets":[["amount","EUR",2,"10.00","9.50","0.50"]]})", {kNet}, {}},
        DetailCase{"array_form_null_unit",
                   R"({"nets":[["amount",null,2,"10.00","9.50","0.50"]]})",
                   {{"amount", std::nullopt, 2, "10.00", "9.50", "0.50"}},
                   {}},
        DetailCase{
            "object_form_any_order",
            R"({"nets":[{"nett":"0.50","right":"9.50","left":"10.00","scale":2,"unit":"EUR","column":"amount","x":[1]}]})",
            {kNet},
            {}},
        DetailCase{
            "object_form_without_unit",
            R"({"nets":[{"column":"amount","scale":2,"left":"10.00","right":"9.50","nett":"0.50"}]})",
            {{"amount", std::nullopt, 2, "10.00", "9.50", "0.50"}},
            {}},
        DetailCase{"object_with_only_a_column",
                   R"({"nets":[{"column":"amount"}],"warnings":["w"]})",
                   {},
                   {"w"}},
        DetailCase{
            "repeated_key",
            R"({"nets":[{"column":"a","column":"b","scale":2,"left":"1","right":"1","nett":"0"}]})",
            {},
            {}},
        DetailCase{"array_too_short", R"({"nets":[["amount","EUR",2,"10.00","9.50"]]})", {}, {}},
        DetailCase{
            "array_too_long", R"({"nets":[["amount","EUR",2,"10.00","9.50","0.50","x"]]})", {}, {}},
        DetailCase{"scale_out_of_range",
                   R"({"nets":[["amount","EUR",256,"10.00","9.50","0.50"]]})",
                   {},
                   {}},
        DetailCase{"one_bad_element_empties_all",
                   R"({"nets":[["amount","EUR",2,"10.00","9.50","0.50"],5]})",
                   {},
                   {}},
        DetailCase{"nets_not_an_array", R"({"nets":{"column":"amount"}})", {}, {}},
        DetailCase{"warnings_with_a_number", R"({"warnings":["late",3]})", {}, {}},
        DetailCase{"not_an_object", R"([1,2])", {}, {}},
        DetailCase{"empty_object", R"({})", {}, {}}),
    CaseName{});

TEST(DecisionDetail, TextThatIsNotJsonFailsTheReview) {
  // Text cut off in the middle is an error of kind Json, unlike a wrong shape, which only yields
  // empty lists.
  auto detail = decision_detail("{\"nets\": [");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().kind(), CoreError::Kind::Json);
}

// Builds one side's lines as pair_lines takes them. The __plc_row cell carries the row number as
// text for the join and is left out of the member's row, so only reference remains. Repeating a
// number gives several lines of the same row.
results::SideRows side_rows(std::vector<std::int64_t> rows) {
  results::SideRows out;
  out.columns = {"__plc_row", "reference"};
  for (std::int64_t row : rows)
    out.rows.push_back({std::to_string(row), "line-" + std::to_string(row)});
  out.total = static_cast<std::int64_t>(rows.size());
  return out;
}

TEST(PairLines, FewerLinesThanMembersListOnlyTheLines) {
  // Each member is given as side, rid, row and role. Rid 102 asks for row 3, which has no line, so
  // it yields nothing.
  const auto members =
      pair_lines({{0, side_rows({1, 2})}},
                 {{0, 100, 1, "member"}, {0, 101, 2, "member"}, {0, 102, 3, "member"}});
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].rid, "100");
  EXPECT_EQ(members[1].rid, "101");
}

TEST(PairLines, ALineNoMemberClaimsIsARowWithoutAnIdentity) {
  // The result follows the lines, three left and one right, which makes four. Rid 100 takes the
  // only line of row 1, so rid 102, which names the same row, gets none and drops out. No member
  // names left row 2, so that line appears with an empty rid and the role row.
  const auto members =
      pair_lines({{0, side_rows({1, 2, 3})}, {1, side_rows({1})}},
                 {{0, 100, 1, "member"}, {0, 101, 3, "member"}, {0, 102, 1, "member"}});
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].rid, "100");
  EXPECT_EQ(members[1].rid, "");
  EXPECT_EQ(members[1].role, "row");
  EXPECT_EQ(members[2].rid, "101");
  // A left member with the right side's row number does not claim the right line.
  EXPECT_EQ(members[3].side, "right");
  EXPECT_EQ(members[3].role, "row");
  EXPECT_EQ(members[3].row, (Row{{"reference", "line-1"}}));
}

// Members sharing a row take its lines in the members' order, whatever their rids; a side's
// members never take the other side's lines of the same row.
TEST(PairLines, TheLinesOfOneRowGoToItsMembersInTheirOrder) {
  // Left row 2 goes to rid 5. The three left lines of row 4 go to rid 300, then rid 100, as listed
  // and not by rid, and the third is left unclaimed. On the right, rid 7 takes the first line and
  // the second is unclaimed. Rid 7 is listed first but comes after the left side's lines.
  const auto members = pair_lines(
      {{0, side_rows({2, 4, 4, 4})}, {1, side_rows({4, 4})}},
      {{1, 7, 4, "right"}, {0, 300, 4, "first"}, {0, 5, 2, "two"}, {0, 100, 4, "second"}});
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(members[0].rid, "5");
  EXPECT_EQ(members[1].rid, "300");
  EXPECT_EQ(members[1].role, "first");
  EXPECT_EQ(members[2].rid, "100");
  EXPECT_EQ(members[3].rid, "");
  EXPECT_EQ(members[3].role, "row");
  EXPECT_EQ(members[4].rid, "7");
  EXPECT_EQ(members[5].role, "row");
}

TEST(PairLines, NamesAndValuesAreWalkedAsFarAsTheShorterReaches) {
  results::SideRows rows;
  // Three names meet two cells. Column b has no cell and is left out, not shown as null.
  rows.columns = {"__plc_row", "a", "b"};
  rows.rows = {{"4", "x"}};
  const auto members = pair_lines({{0, rows}}, {{0, 9, 4, "member"}});
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].rid, "9");
  EXPECT_EQ(members[0].row, (Row{{"a", "x"}}));
}

}  // namespace
}  // namespace pelcro::review
