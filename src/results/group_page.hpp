#pragma once
// Match groups read a page at a time and handed, each built into its GroupRow, to a visitor.
//
// One page: every group a filter selects, read with all the rows its row needs (a dozen
// statements, each on its own read-only open of the file), built and visited in ascending group
// id. A page holds everything of its groups at once, so callers keep pages to a window of at
// most 4,096 ids, or to an id list:
//
//   // list_breaks: one window of breaks, the file and the columns made once per call
//   ResultsFile file(results_path(folder, run));
//   const PageColumns columns = page_columns(record.plan);
//   std::vector<GroupRow> rows;
//   PushGroupRow push{rows};
//   const auto end = window_end(start, next);  // never overflows
//   ResultsFilter filter{.range = {{start, end}}, .priority = code, .priority_not = 15};
//   auto page = read_group_page(file, record, columns, filter, push);
//   // a window without groups: where the next one lies, in one statement
//   auto first = first_selected_id(file, {.range = {{end, next}}, .priority = code, .priority_not =
//   15});
//
// A walk: for_each_group reads a list of ids as one page and visits it in the list's order
// (each group once, ids without a group skipped); anything else in windows of 4,096 ids below
// next_group_id (a single id: just its window), in ascending id, stepping from a window without
// groups straight to the next id that holds one:
//
//   KeepGroupRow keep;                                // the review of one item
//   auto walk = for_each_group(file, record, {.single = item}, keep);
//   if (!walk) return forward_error(walk);
//   if (!keep.row) …no such group…
//
//   MapGroupRow by_id;                                // the proposal checks
//   auto walk = for_each_group(file, record, {.ids = std::span(items)}, by_id);
//
// The callers check ids against next_group_id themselves; neither operation refuses an id. A
// failure of a read ends the page before any of its groups is visited; a failure of the builder
// or the visitor ends it at that group (earlier ones stay visited) and is returned unchanged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "common/function_ref.hpp"
#include "results/group_details.hpp"
#include "results/group_row.hpp"
#include "results/results_access.hpp"
#include "results/results_filter.hpp"
#include "run/run_record.hpp"

namespace pelcro::results {

// Called once per group of a page with its row, which it takes over; a failure ends the walk.
using GroupVisitor = FunctionRef<Read<void>(GroupRow&&)>;

// The visitors of the tools. None fails.
struct PushGroupRow {  // appends, in the order of the walk
  std::vector<GroupRow>& rows;
  Read<void> operator()(GroupRow&& row) {
    rows.push_back(std::move(row));
    return {};
  }
};
struct KeepGroupRow {  // keeps the last row visited
  std::optional<GroupRow> row{};
  Read<void> operator()(GroupRow&& visited) {
    row = std::move(visited);
    return {};
  }
};
struct MapGroupRow {  // rows by group id, a later row replacing an earlier one
  std::map<std::int64_t, GroupRow> rows{};
  Read<void> operator()(GroupRow&& row) {
    const std::int64_t id = row.group_id;
    rows.insert_or_assign(id, std::move(row));
    return {};
  }
};

// What a page reads of its groups' members. `every`: each member, in full. `counted`: for a
// caller that shows of the members only how many each side has (list_breaks), how many each
// side holds and, of each side, only the members the group's row is built from (its first
// member, its first member not excluded, its first member whose bucket the record names, and
// any the row could not read), so that a group of millions of lines costs its page what a group
// of two does. The group's row is then built as from every member, but holds only those few.
enum class MemberReading : std::uint8_t { every, counted };

// A window holds at most this many consecutive group ids.
inline constexpr std::int64_t kWindowIds = 4096;

// The end of the window starting at `start` in a span ending at `end`: start + 4,096, or `end`
// when that comes first. Never overflows.
std::int64_t window_end(std::int64_t start, std::int64_t end);

// The windows a walk reads for a filter without an id list, in ascending order, each the
// filter's single id and codes with the window as its range: with a single id, that id's own
// window (whatever `next_group_id`, which is then not consulted; for the largest id, the id
// alone bounds it); otherwise [0, next_group_id), clamped to the filter's range, in steps of
// 4,096. Drawn one at a time, so no walk holds its windows.
class WalkWindows {
 public:
  WalkWindows(const ResultsFilter& filter, std::int64_t next_group_id);
  // The next window's filter; none once the span is covered.
  std::optional<ResultsFilter> next();
  // The filter's codes over the part of the span no window has covered yet; none when none
  // is left (a single id's walk has no such part).
  std::optional<ResultsFilter> rest() const;
  // The next window starts at `start` instead (never before where it would have started).
  void resume_at(std::int64_t start);

 private:
  ResultsFilter window_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  bool single_ = false;
};

// Every group `filter` selects, with its detail: members, column results and balances, carried
// values, supersession items, the excluding filter, superseded lines (only when the plan
// declares supersession, and the page reads every member), second-pass detail (only when the
// record has second-pass figures) and each side's item values (`columns`, from page_columns of
// the same plan). Visited in ascending group id. A page that selects no group runs one
// statement and visits nothing. A group match_group stores twice is its last stored row, which
// replaces the earlier one, and is selected by that row's codes alone, so every tool sees the
// same row.
Read<void> read_group_page(ResultsFile& file, const run::RunRecord& record,
                           const PageColumns& columns, const ResultsFilter& filter,
                           GroupVisitor visit, StatementForm form = StatementForm::bounded,
                           MemberReading members = MemberReading::every);

// The smallest group id that `filter` selects by match_group's own rows (its range the stretch
// searched, its codes as a page applies them, a group without a code included); none when the
// stretch holds no such group. One statement, whatever the stretch's length. Of a group stored
// twice any row counts, so no group a page selects lies before the id found.
Read<std::optional<std::int64_t>> first_selected_id(ResultsFile& file, const ResultsFilter& filter);

// Every group `filter` selects across the run, as above.
Read<void> for_each_group(ResultsFile& file, const run::RunRecord& record,
                          const ResultsFilter& filter, GroupVisitor visit,
                          StatementForm form = StatementForm::bounded);

// match_member rows of the groups the filter selects, in group, side and rid order.
Read<void> read_match_members(ResultsFile& file, const ResultsFilter& filter,
                              FunctionRef<void(MatchMember&&)> visit,
                              StatementForm form = StatementForm::bounded);

}  // namespace pelcro::results
