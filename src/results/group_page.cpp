#include "results/group_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "common/expected.hpp"
#include "results/second_pass.hpp"
#include "results/superseded.hpp"

namespace pelcro::results {

namespace {

// The limit is no page size: the filter alone decides how many groups a page holds. A group's
// rows come in the order the file stores them (rowid), so that of a group stored twice the
// later row is read last and replaces the earlier, whichever tool reads it. rowid is DuckDB's:
// a file whose match_group has a column of that name is refused when it is opened.
constexpr std::string_view kGroupsSql =
    "SELECT group_id, kind, cardinality, items_left, items_right, primary_priority, also_bits,\n"
    "       window_days, occurrences\n"
    "       FROM match_group WHERE {} ORDER BY group_id, rowid LIMIT {} OFFSET {}";
constexpr std::string_view kMembersSql =
    "SELECT group_id, side, rid, \"row\", role, bucket FROM match_member WHERE {} ORDER BY "
    "group_id, side, rid";
// The members a page that counts them reads (MemberReading::counted): per group and side, how
// many members and lines it has, and of its members only the first, the first not excluded,
// the first whose bucket the record names (the side's buckets number {} and {}), and every one
// whose cells the reader could not read or whose side is neither 0 nor 1, so that a damaged
// member fails the page as it would among all of them. Each aggregate and the join are hashed,
// never sorted, so the group's other members cost DuckDB two scans.
constexpr std::string_view kCountedMembersSql =
    "WITH f AS (SELECT group_id, side, count(*) AS members,\n"
    "       count(*) FILTER (WHERE CAST(role AS VARCHAR) IS DISTINCT FROM 'excluded') AS lines, "
    "min(rid) AS first,\n"
    "       min(rid) FILTER (WHERE CAST(role AS VARCHAR) IS DISTINCT FROM 'excluded') AS line,\n"
    "       min(rid) FILTER (WHERE TRY_CAST(bucket AS BIGINT) >= 0 AND TRY_CAST(bucket AS BIGINT) "
    "< CASE WHEN TRY_CAST(side AS BIGINT) = 0 THEN {} ELSE {} END)"
    " AS bucketed\n"
    "       FROM match_member WHERE {} GROUP BY group_id, side)\n"
    "SELECT m.group_id, m.side, m.rid, m.\"row\", m.role, m.bucket, f.members, f.lines FROM f\n"
    "       JOIN match_member m ON m.group_id = f.group_id AND m.side IS NOT DISTINCT FROM f.side\n"
    "       WHERE {} AND (m.rid IN (f.first, f.line, f.bucketed) OR TRY_CAST(m.side AS BIGINT) > 1 "
    "OR m.role IS NULL\n"
    "       OR TRY_CAST(m.side AS UTINYINT) IS NULL OR TRY_CAST(m.rid AS UBIGINT) IS NULL\n"
    "       OR TRY_CAST(m.\"row\" AS BIGINT) IS NULL\n"
    "       OR (m.bucket IS NOT NULL AND TRY_CAST(m.bucket AS INTEGER) IS NULL))\n"
    "       ORDER BY m.group_id, m.side, m.rid";
constexpr std::string_view kResultsSql =
    "SELECT group_id, \"column\", outcome, governed, delta, delta_scale, item_row FROM "
    "column_result\n"
    "       WHERE {} ORDER BY group_id, \"column\", item_row";
constexpr std::string_view kBalancesSql =
    "SELECT group_id, \"column\", unit, scale, left_total, left_scale, right_total, right_scale,\n"
    "       nett, outcome, governed\n"
    "       FROM measure_balance WHERE {} ORDER BY group_id, \"column\", unit";

// The first group at or after a window's start, for a walk stepping over ids no group holds.
constexpr std::string_view kFirstSelectedSql =
    "SELECT group_id FROM match_group WHERE {} ORDER BY group_id LIMIT 1";

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kPriorityColumn = 5;

// The most members room is made for before they are read.
constexpr std::int64_t kReservedMembers = std::int64_t{1} << 18;

// Reads the rows of one statement with `map` and hands each to the group of its id.
template <class Map, class Attach>
Read<void> attach_rows(ResultsFile& file, std::string_view sql, PageGroups& groups, Map map,
                       Attach attach) {
  return read_rows(file, sql, [&](DuckDbRow& row) {
    auto record = map(row);
    if (!row.ok()) return;
    if (PageGroup* group = group_of(groups, record.group_id)) attach(*group, std::move(record));
  });
}

// True when the group's own (last stored) row has the filter's codes. The statement selects
// every row of a group any of whose rows has them, so a group stored twice is held to the row
// that replaced the other.
bool has_codes(const ResultsFilter& filter, const MatchGroup& group) {
  if (filter.priority && group.primary_priority != *filter.priority) return false;
  return !filter.priority_not || group.primary_priority != *filter.priority_not;
}

Read<void> read_members(ResultsFile& file, const run::RunRecord& record,
                        const ResultsFilter& filter, const std::string& condition,
                        PageGroups& groups, StatementForm form, MemberReading reading) {
  if (reading == MemberReading::every) {
    // One group's members are many only where its row says so: room for the lines it names,
    // within a bound a damaged count cannot pass, spares the copies of a growing vector.
    if (groups.size() == 1) {
      const MatchGroup& group = groups.begin()->second.group;
      const std::int64_t lines =
          std::int64_t{std::max(group.items_left, 0)} + std::max(group.items_right, 0);
      groups.begin()->second.members.reserve(
          static_cast<std::size_t>(std::min(lines, kReservedMembers)));
    }
    return attach_rows(file, fmt::format(kMembersSql, condition), groups, read_match_member,
                       [](PageGroup& g, MatchMember&& m) { g.members.push_back(std::move(m)); });
  }
  const std::string sql =
      fmt::format(kCountedMembersSql, record.buckets[0].size(), record.buckets[1].size(), condition,
                  results_filter_sql(filter, "m.group_id", form));
  return read_rows(file, sql, [&](DuckDbRow& row) {
    MatchMember member = read_match_member(row);
    const std::uint64_t members = row.u64(6);
    const std::uint64_t lines = row.u64(7);
    if (!row.ok()) return;
    PageGroup* group = group_of(groups, member.group_id);
    if (group == nullptr) return;
    if (member.side <= 1) {
      SideCounts& counted = group->counted ? *group->counted : group->counted.emplace();
      counted.members[member.side] = members;
      counted.lines[member.side] = lines;
    }
    group->members.push_back(std::move(member));
  });
}

Read<void> read_page_groups(ResultsFile& file, const run::RunRecord& record,
                            const ResultsFilter& filter, PageGroups& groups, StatementForm form,
                            MemberReading reading) {
  const std::string condition = results_filter_sql(filter, "group_id", form);
  // A group whose last row has no code. The filter lets it through so that it fails here,
  // named, instead of being left out of every list; a group's rows are adjacent, so its last
  // row is known once a row of another group comes.
  std::optional<std::int64_t> without_code;
  std::optional<CoreError> fault;
  auto read = read_rows(file, fmt::format(kGroupsSql, condition, kNoLimit, 0), [&](DuckDbRow& row) {
    const std::int64_t id = row.i64(0);
    if (!row.ok()) return;
    if (without_code && *without_code != id) {
      fault = inconsistent_group(*without_code, "its primary_priority is null");
      row.fail(DuckDbError{});
      return;
    }
    if (row.is_null(kPriorityColumn)) {
      groups.erase(id);
      without_code = id;
      return;
    }
    MatchGroup group = read_match_group(row);
    if (!row.ok()) return;
    without_code.reset();
    groups.insert_or_assign(id, PageGroup{.group = std::move(group)});
  });
  if (fault) return std::unexpected(std::move(*fault));
  if (!read) return read;
  if (without_code) {
    return std::unexpected(inconsistent_group(*without_code, "its primary_priority is null"));
  }
  std::erase_if(groups, [&](const auto& entry) { return !has_codes(filter, entry.second.group); });
  if (groups.empty()) return read;

  read = read_members(file, record, filter, condition, groups, form, reading);
  if (!read) return read;
  read = attach_rows(file, fmt::format(kResultsSql, condition), groups, read_column_result,
                     [](PageGroup& g, ColumnResult&& r) { g.results.push_back(std::move(r)); });
  if (!read) return read;
  return attach_rows(file, fmt::format(kBalancesSql, condition), groups, read_measure_balance,
                     [](PageGroup& g, MeasureBalance&& b) { g.balances.push_back(std::move(b)); });
}

Read<void> read_page_details(ResultsFile& file, const run::RunRecord& record,
                             const PageColumns& columns, const ResultsFilter& filter,
                             PageGroups& groups, StatementForm form, MemberReading reading) {
  auto read = read_group_carried(file, filter, groups, form);
  if (!read) return read;
  read = read_supersession_items(file, filter, groups, form);
  if (!read) return read;
  read = read_excluded_items(file, filter, groups, form);
  if (!read) return read;
  // The superseded lines are followed from every member; a page that counts its members
  // serves none of them.
  if (!record.plan.supersession.empty() && reading == MemberReading::every) {
    read = read_superseded(file, groups);
    if (!read) return read;
  }
  if (record.second_pass) {
    read = read_second_pass(file, filter, groups, form);
    if (!read) return read;
  }
  for (std::uint8_t side = 0; side < 2; ++side) {
    read = read_item_values(file, filter, side, columns[side], groups, form);
    if (!read) return read;
  }
  return {};
}

// Reads one page and hands each built row to `visit`, group by group. True when the filter
// selected a group.
Read<bool> visit_page(ResultsFile& file, const run::RunRecord& record, const PageColumns& columns,
                      const ResultsFilter& filter, GroupVisitor visit, StatementForm form,
                      MemberReading reading = MemberReading::every) {
  PageGroups groups;
  auto read = read_page_groups(file, record, filter, groups, form, reading);
  if (!read) return forward_error(read);
  if (groups.empty()) return false;
  read = read_page_details(file, record, columns, filter, groups, form, reading);
  if (!read) return forward_error(read);
  // Each group is dropped as soon as its row is built.
  while (!groups.empty()) {
    auto node = groups.extract(groups.begin());
    auto row = build_group_row(record.plan, record, node.mapped());
    if (!row) return forward_error(row);
    auto visited = visit(std::move(*row));
    if (!visited) return forward_error(visited);
  }
  return true;
}

}  // namespace

std::int64_t window_end(std::int64_t start, std::int64_t end) {
  std::int64_t stop = 0;
  if (__builtin_add_overflow(start, kWindowIds, &stop))
    stop = std::numeric_limits<std::int64_t>::max();
  return std::min(stop, end);
}

Read<void> read_match_members(ResultsFile& file, const ResultsFilter& filter,
                              FunctionRef<void(MatchMember&&)> visit, StatementForm form) {
  return read_rows(file, fmt::format(kMembersSql, results_filter_sql(filter, "group_id", form)),
                   [&](DuckDbRow& row) {
                     MatchMember member = read_match_member(row);
                     if (row.ok()) visit(std::move(member));
                   });
}

Read<std::optional<std::int64_t>> first_selected_id(ResultsFile& file,
                                                    const ResultsFilter& filter) {
  std::optional<std::int64_t> first;
  auto read = read_rows(file, fmt::format(kFirstSelectedSql, match_group_condition(filter)),
                        [&](DuckDbRow& row) { first = row.i64(0); });
  if (!read) return forward_error(read);
  return first;
}

Read<void> read_group_page(ResultsFile& file, const run::RunRecord& record,
                           const PageColumns& columns, const ResultsFilter& filter,
                           GroupVisitor visit, StatementForm form, MemberReading members) {
  auto read = visit_page(file, record, columns, filter, visit, form, members);
  if (!read) return forward_error(read);
  return {};
}

Read<void> for_each_group(ResultsFile& file, const run::RunRecord& record,
                          const ResultsFilter& filter, GroupVisitor visit, StatementForm form) {
  const PageColumns columns = page_columns(record.plan);

  if (filter.ids) {
    MapGroupRow page;
    auto read = visit_page(file, record, columns, filter, page, form);
    if (!read) return forward_error(read);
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
    auto found = next_group_id(file);
    if (!found) return forward_error(found);
    next = *found;
  }
  WalkWindows windows(filter, next);
  while (auto window = windows.next()) {
    auto read = visit_page(file, record, columns, *window, visit, form);
    if (!read) return forward_error(read);
    if (*read) continue;
    // After a window without groups, one statement finds where the next one lies: a stretch of
    // ids no group holds costs that statement whatever its length.
    const std::optional<ResultsFilter> rest = windows.rest();
    if (!rest) break;
    auto found = first_selected_id(file, *rest);
    if (!found) return forward_error(found);
    if (!*found) break;
    windows.resume_at(**found);
  }
  return {};
}

WalkWindows::WalkWindows(const ResultsFilter& filter, std::int64_t next_group_id)
    : window_{.single = filter.single,
              .priority = filter.priority,
              .priority_not = filter.priority_not} {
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

std::optional<ResultsFilter> WalkWindows::rest() const {
  if (start_ >= end_) return std::nullopt;
  ResultsFilter rest = window_;
  rest.range = std::pair{start_, end_};
  return rest;
}

void WalkWindows::resume_at(std::int64_t start) { start_ = std::max(start_, start); }

}  // namespace pelcro::results
