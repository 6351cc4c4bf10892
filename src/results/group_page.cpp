#include "results/group_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "common/expected.hpp"
#include "results/second_pass.hpp"
#include "results/superseded.hpp"

namespace pelcro::results {

namespace {

// The limit is no page size: the filter alone decides how many groups a page holds.
constexpr std::string_view kGroupsSql =
    "SELECT group_id, kind, cardinality, items_left, items_right, primary_priority, also_bits,\n"
    "       window_days, occurrences\n"
    "       FROM match_group WHERE {} ORDER BY group_id LIMIT {} OFFSET {}";
constexpr std::string_view kMembersSql =
    "SELECT group_id, side, rid, \"row\", role, bucket FROM match_member WHERE {} ORDER BY group_id, side, rid";
constexpr std::string_view kResultsSql =
    "SELECT group_id, \"column\", outcome, governed, delta, delta_scale, item_row FROM column_result\n"
    "       WHERE {} ORDER BY group_id, \"column\", item_row";
constexpr std::string_view kBalancesSql =
    "SELECT group_id, \"column\", unit, scale, left_total, left_scale, right_total, right_scale,\n"
    "       nett, outcome, governed\n"
    "       FROM measure_balance WHERE {} ORDER BY group_id, \"column\", unit";

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

PageGroup* group_of(PageGroups& groups, std::int64_t group_id) {
  const auto found = groups.find(group_id);
  return found == groups.end() ? nullptr : &found->second;
}

// Reads the rows of one statement with `map` and hands each to the group of its id.
template <class Map, class Attach>
Read<void> attach_rows(const std::filesystem::path& path, std::string_view sql, PageGroups& groups, Map map,
                       Attach attach) {
  return read_rows(path, sql, [&](DuckDbRow& row) {
    auto record = map(row);
    if (!row.ok()) return;
    if (PageGroup* group = group_of(groups, record.group_id)) attach(*group, std::move(record));
  });
}

Read<void> read_page_groups(const std::filesystem::path& path, const ResultsFilter& filter, PageGroups& groups,
                            StatementForm form) {
  const std::string condition = results_filter_sql(filter, "group_id", form);
  auto read = read_rows(path, fmt::format(kGroupsSql, condition, kNoLimit, 0), [&](DuckDbRow& row) {
    MatchGroup group = read_match_group(row);
    if (!row.ok()) return;
    const std::int64_t id = group.group_id;
    groups.insert_or_assign(id, PageGroup{.group = std::move(group)});
  });
  if (!read || groups.empty()) return read;

  read = attach_rows(path, fmt::format(kMembersSql, condition), groups, read_match_member,
                     [](PageGroup& g, MatchMember&& m) { g.members.push_back(std::move(m)); });
  if (!read) return read;
  read = attach_rows(path, fmt::format(kResultsSql, condition), groups, read_column_result,
                     [](PageGroup& g, ColumnResult&& r) { g.results.push_back(std::move(r)); });
  if (!read) return read;
  return attach_rows(path, fmt::format(kBalancesSql, condition), groups, read_measure_balance,
                     [](PageGroup& g, MeasureBalance&& b) { g.balances.push_back(std::move(b)); });
}

Read<void> read_page_details(const std::filesystem::path& path, const run::RunRecord& record,
                             const PageColumns& columns, const ResultsFilter& filter, PageGroups& groups,
                             StatementForm form) {
  auto read = read_group_carried(path, filter, groups, form);
  if (!read) return read;
  read = read_supersession_items(path, filter, groups, form);
  if (!read) return read;
  read = read_excluded_items(path, filter, groups, form);
  if (!read) return read;
  if (!record.plan.supersession.empty()) {
    read = read_superseded(path, groups);
    if (!read) return read;
  }
  if (record.second_pass) {
    read = read_second_pass(path, filter, groups, form);
    if (!read) return read;
  }
  for (std::uint8_t side = 0; side < 2; ++side) {
    read = read_item_values(path, filter, side, columns[side], groups, form);
    if (!read) return read;
  }
  return {};
}

// Reads one page and hands each built row to `visit`, group by group.
Read<void> visit_page(const std::filesystem::path& path, const run::RunRecord& record, const PageColumns& columns,
                      const ResultsFilter& filter, GroupVisitor visit, StatementForm form) {
  PageGroups groups;
  auto read = read_page_groups(path, filter, groups, form);
  if (!read) return read;
  if (groups.empty()) return {};
  read = read_page_details(path, record, columns, filter, groups, form);
  if (!read) return read;
  // Each group is dropped as soon as its row is built.
  while (!groups.empty()) {
    auto node = groups.extract(groups.begin());
    auto row = build_group_row(record.plan, record, node.mapped());
    if (!row) return forward_error(row);
    auto visited = visit(std::move(*row));
    if (!visited) return visited;
  }
  return {};
}

}  // namespace

std::int64_t window_end(std::int64_t start, std::int64_t end) {
  std::int64_t stop = 0;
  if (__builtin_add_overflow(start, kWindowIds, &stop)) stop = std::numeric_limits<std::int64_t>::max();
  return std::min(stop, end);
}

Read<void> read_match_members(const std::filesystem::path& path, const ResultsFilter& filter,
                              FunctionRef<void(MatchMember&&)> visit, StatementForm form) {
  return read_rows(path, fmt::format(kMembersSql, results_filter_sql(filter, "group_id", form)),
                   [&](DuckDbRow& row) {
                     MatchMember member = read_match_member(row);
                     if (row.ok()) visit(std::move(member));
                   });
}

Read<void> read_group_page(const std::filesystem::path& path, const run::RunRecord& record,
                           const PageColumns& columns, const ResultsFilter& filter, GroupVisitor visit,
                           StatementForm form) {
  return visit_page(path, record, columns, filter, visit, form);
}

Read<void> for_each_group(const std::filesystem::path& path, const run::RunRecord& record,
                          const ResultsFilter& filter, GroupVisitor visit, StatementForm form) {
  const PageColumns columns = page_columns(record.plan);

  if (filter.ids) {
    MapGroupRow page;
    auto read = visit_page(path, record, columns, filter, page, form);
    if (!read) return read;
    for (std::int64_t id : *filter.ids) {
      auto node = page.rows.extract(id);
      if (node.empty()) continue;
      auto visited = visit(std::move(node.mapped()));
      if (!visited) return visited;
    }
    return {};
  }

  std::int64_t next = 0;
  if (!filter.single) {
    auto found = next_group_id(path);
    if (!found) return forward_error(found);
    next = *found;
  }
  WalkWindows windows(filter, next);
  while (auto window = windows.next()) {
    auto read = visit_page(path, record, columns, *window, visit, form);
    if (!read) return read;
  }
  return {};
}

WalkWindows::WalkWindows(const ResultsFilter& filter, std::int64_t next_group_id)
    : window_{.single = filter.single, .priority = filter.priority, .priority_not = filter.priority_not} {
  if (filter.single) {
    single_ = true;
    return;
  }
  end_ = next_group_id;
  if (filter.range) {
    start_ = std::max<std::int64_t>(filter.range->first, 0);
    end_ = std::min(filter.range->second, next_group_id);
  }
}

std::optional<ResultsFilter> WalkWindows::next() {
  if (single_) {
    single_ = false;
    ResultsFilter window = window_;
    const std::int64_t id = *window.single;
    if (id < std::numeric_limits<std::int64_t>::max()) window.range = std::pair{id, id + 1};
    start_ = end_ = 0;
    return window;
  }
  if (start_ >= end_) return std::nullopt;
  const std::int64_t stop = window_end(start_, end_);
  ResultsFilter window = window_;
  window.range = std::pair{start_, stop};
  start_ = stop;
  return window;
}

}  // namespace pelcro::results
