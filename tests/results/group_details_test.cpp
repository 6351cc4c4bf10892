/*
 * Checks which columns a page asks of each side, and how detail read after a page is attached to
 * its groups. Apart from the quoted-name test, the reading tests write a run to a file, turn its
 * group page into a PageGroups map with page_of, and pass that map to readers that fill it in
 * place. The entries already in the map decide which stored rows are kept, so page_of has to run
 * before those readers.
 */
#include "results/group_details.hpp"

#include <gtest/gtest.h>

#include "page_group_fixture.hpp"
#include "results_fixture.hpp"

namespace pelcro::results {
namespace {

using testing::RunDescription;
using testing::WrittenRun;

// The two sides differ so that the lists show what adds a column. On the left the unit source adds
// cur, not currency, and the direction sign adds dc; on the right a fixed unit and a sign taken
// from the value add nothing.
TEST(PageColumns, NameEachColumnOnceInPlanOrder) {
  run::MatchPlan plan =
      testing::plan_of({testing::amount_column(), testing::text_column("reference")});
  run::Compared& amount = plan.compared[0];
  amount.unit =
      run::SidePair<run::UnitSource>{run::UnitSource{run::UnitSource::Column{"currency", "cur"}},
                                     run::UnitSource{run::UnitSource::Fixed{"EUR"}}};
  amount.sign = run::SidePair<run::SignSource>{
      run::SignSource{run::SignSource::Direction{"dc", {"D"}, {"C"}}},
      run::SignSource{run::SignSource::Value{}}};
  amount.right = "net";
  // The left unit source already names cur, so carrying it too checks that a repeated name keeps
  // its first place and is not listed again.
  plan.carry = {std::vector<std::string>{"memo", "cur"}, std::vector<std::string>{"branch"}};
  EXPECT_EQ(page_columns(plan, 0),
            (std::vector<std::string>{"reference", "amount", "cur", "dc", "amount__orig", "memo"}));
  EXPECT_EQ(page_columns(plan, 1), (std::vector<std::string>{"reference", "net", "branch"}));
  EXPECT_EQ(page_columns(plan), (PageColumns{page_columns(plan, 0), page_columns(plan, 1)}));
}

// The page groups of the description's first `count` groups, with their members as written.
PageGroups page_of(const WrittenRun& run, const ResultsFilter& filter) {
  PageGroups groups;
  std::vector<GroupRow> rows;
  PushGroupRow push{rows};
  // EXPECT, not ASSERT, because an ASSERT returns without a value and cannot be used in a function
  // that returns the groups.
  EXPECT_TRUE(read_group_page(testing::one_call(run.path), run.record,
                              page_columns(run.record.plan), filter, push));
  for (const GroupRow& row : rows) {
    PageGroup& g = groups[row.group_id];
    g.group.group_id = row.group_id;
    for (const GroupMember& m : row.members) {
      g.members.push_back(testing::member(row.group_id, m.is_right ? 1 : 0, m.rid, m.row, m.role));
    }
  }
  return groups;
}

// The lowest rid among lines that are not excluded decides: rid 10 gives row 6. Rid 5 is lower,
// but its role is excluded, and the lowest row, 4, does not win because it belongs to rid 20.
TEST(ItemValues, ASideKeepsItsLowestRidLineAndEveryLineAResultNames) {
  // Group 0: three left lines whose rids run against their rows.
  WrittenRun run(
      testing::described({}),
      {.match_group = {{.group_id = 0, .items_left = 3}},
       .match_member = {{.group_id = 0, .side = 0, .rid = 30, .row = 5},
                        {.group_id = 0, .side = 0, .rid = 10, .row = 6},
                        {.group_id = 0, .side = 0, .rid = 20, .row = 4},
                        {.group_id = 0, .side = 0, .rid = 5, .row = 7, .role = "excluded"},
                        {.group_id = 0, .side = 1, .rid = 40, .row = 0}},
       .prepared_left = {{4, {{"reference", "row-4"}}},
                         {5, {{"reference", "row-5"}}},
                         {6, {{"reference", "row-6"}}},
                         {7, {{"reference", "row-7"}}}},
       .prepared_right = {{0, {{"reference", "right"}}}}});
  PageGroups groups = page_of(run, {});
  ASSERT_TRUE(read_item_values(testing::one_call(run.path), {}, 0, {"reference"}, groups));
  EXPECT_EQ(groups[0].items[0], (SideItems{{6, {{"reference", "row-6"}}}}));

  groups[0].results = {testing::column_result(0, "amount", 2)};
  // The result names row 4, so the side now keeps two lines: row 4 for the result and row 6 for
  // its lowest rid.
  groups[0].results[0].item_row = 4;
  // Cleared so that the second read, in the other statement form, has to supply both rows itself.
  groups[0].items[0].clear();
  ASSERT_TRUE(read_item_values(testing::one_call(run.path), {}, 0, {"reference"}, groups,
                               StatementForm::literal));
  EXPECT_EQ(groups[0].items[0],
            (SideItems{{4, {{"reference", "row-4"}}}, {6, {{"reference", "row-6"}}}}));
  ASSERT_TRUE(read_item_values(testing::one_call(run.path), {}, 1, {}, groups));
  EXPECT_EQ(groups[0].items[1], (SideItems{{0, ItemRow{}}})) << "no columns: the line's row alone";
}

TEST(ItemValues, AColumnNamedWithAQuoteIsQuoted) {
  RunDescription description = testing::matched_run(1);
  // A double quote inside a quoted SQL identifier must be doubled, or the name would end early and
  // break the statement.
  description.keys[0].left = "ref \"a\"";
  WrittenRun run(description);
  const auto rows = run.walk({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].keys[0].value, CellValue(std::string("reference-0")));
}

TEST(GroupDetails, AttachEachRowToItsGroup) {
  WrittenRun run(testing::matched_run(3),
                 {.group_carried = {{.group_id = 1, .side = 1, .column = "memo", .state = "mixed"},
                                    {.group_id = 1, .side = 0, .column = "memo", .value = "x"},
                                    {.group_id = 8, .side = 0, .column = "memo"}},
                  .supersession_item = {{.group_id = 2, .kind = "unresolved", .reference = "INV-1"},
                                        {.group_id = 2, .kind = "cycle"},
                                        {.group_id = 9, .kind = "cycle"}},
                  .excluded_item = {{.group_id = 0, .filter = 3}, {.group_id = 0, .filter = 4}}});
  PageGroups groups = page_of(run, {});
  ASSERT_TRUE(read_group_carried(testing::one_call(run.path), {}, groups));
  ASSERT_TRUE(read_supersession_items(testing::one_call(run.path), {}, groups));
  ASSERT_TRUE(read_excluded_items(testing::one_call(run.path), {}, groups));
  ASSERT_EQ(groups.size(), 3u) << "rows of groups off the page add none";
  // The right side's row is stored first, yet the left side is expected first.
  EXPECT_EQ(groups[1].carried, (std::vector<GroupCarried>{{"memo", "same", "x", 1, 0},
                                                          {"memo", "mixed", std::nullopt, 1, 1}}));
  EXPECT_EQ(groups[2].supersession, (std::vector<SupersessionItem>{{"unresolved", "INV-1", 2},
                                                                   {"cycle", std::nullopt, 2}}));
  EXPECT_EQ(groups[0].excluded_filter, std::optional<std::int32_t>(4)) << "the last row read";
  EXPECT_TRUE(groups[2].carried.empty());
  EXPECT_FALSE(groups[1].excluded_filter.has_value());
}

}  // namespace
}  // namespace pelcro::results
