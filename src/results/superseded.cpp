/*
 * Walks the superseded table breadth first and attaches the lines it finds to their groups.
 * follow_side starts from one side's members, asks in one statement for the lines they superseded,
 * and repeats with those lines until none are left. Both sides append to one list, so the line
 * bound covers the whole page. read_superseded sorts that list before filling the groups, which
 * stay untouched if either walk fails.
 */
#include "results/superseded.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/expected.hpp"

namespace pelcro::results {

namespace {

constexpr std::string_view kSupersededSql =
    "SELECT side, \"row\", rid, by_row, kind FROM superseded WHERE side = {} AND by_row IN ({})\n"
    "       ORDER BY \"row\"";

// No index into a vector can reach this value, so it can mark the end of a path.
constexpr std::size_t kRoot = std::numeric_limits<std::size_t>::max();

// One line of a chain: its row and the line before it (kRoot past the member's own).
struct PathNode {
  std::int64_t row = 0;
  // An index and not a pointer, because `nodes` grows during the walk and may move its elements.
  std::size_t parent = kRoot;
};

struct FrontierEntry {
  std::int64_t group_id = 0;
  std::uint64_t position = 0;  // the member's place in its group's member list
  std::int64_t row = 0;
  std::uint64_t rid = 0;
  std::size_t node = 0;  // the entry's own line in `nodes`
};

// The fields before `line` are the sort key; only `line` reaches the group.
struct Found {
  std::int64_t group_id = 0;
  std::uint64_t position = 0;
  std::uint64_t depth = 0;
  std::int64_t row = 0;
  SupersededLine line;
};

// Climbs from `node` itself through its parents to the member, so a line superseding its own
// ancestor is caught as well.
bool on_path(const std::vector<PathNode>& nodes, std::size_t node, std::int64_t row) {
  for (; node != kRoot; node = nodes[node].parent) {
    if (nodes[node].row == row) return true;
  }
  return false;
}

CoreError too_deep(std::int64_t group_id) {
  return inconsistent_group(
      group_id, fmt::format("a supersession chain of its lines runs deeper than {} lines",
                            kMostSupersededDepth));
}

CoreError too_many(std::int64_t group_id) {
  return inconsistent_group(
      group_id, fmt::format("the supersession chains read with it reach more than {} lines",
                            kMostSupersededLines));
}

Read<void> follow_side(ResultsFile& file, const PageGroups& groups, std::uint8_t side,
                       std::vector<Found>& found) {
  std::vector<PathNode> nodes;
  std::vector<FrontierEntry> frontier;
  for (const auto& [id, group] : groups) {
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      const MatchMember& m = group.members[i];
      if (m.side != side) continue;
      nodes.push_back(PathNode{m.row, kRoot});
      frontier.push_back(FrontierEntry{id, i, m.row, m.rid, nodes.size() - 1});
    }
  }
  // Depth 0 finds the lines that members superseded directly. Depths 0 to 63 may add lines; at 64
  // the statement still runs, and the first line it would add fails the walk.
  for (std::uint64_t depth = 0; !frontier.empty(); ++depth) {
    std::vector<std::int64_t> rows;
    rows.reserve(frontier.size());
    std::unordered_map<std::int64_t, std::vector<std::size_t>> by_row;
    for (std::size_t i = 0; i < frontier.size(); ++i) {
      rows.push_back(frontier[i].row);
      // Several entries can wait on one row, as when two paths reach it. The statement returns
      // each superseded row once, and the loop over these indexes extends every such path.
      by_row[frontier[i].row].push_back(i);
    }
    // Kept apart from `frontier`, whose elements `by_row` indexes and `entry` refers to while rows
    // are read.
    std::vector<FrontierEntry> next;
    std::optional<CoreError> past_bound;  // naming the group whose chain passed a bound
    auto read = read_rows(
        file, fmt::format(kSupersededSql, static_cast<unsigned>(side), join_ids(rows)),
        [&](DuckDbRow& r) {
          // The value is not needed, but a failure to read it still shows in r.ok().
          r.u8(0);
          const std::int64_t row = r.i64(1);
          const std::uint64_t rid = r.u64(2);
          const std::int64_t superseded_by = r.i64(3);
          const std::string kind = r.text(4);
          if (!r.ok() || row == superseded_by) return;
          const auto entries = by_row.find(superseded_by);
          if (entries == by_row.end()) return;
          for (std::size_t i : entries->second) {
            const FrontierEntry& entry = frontier[i];
            if (on_path(nodes, entry.node, row)) continue;
            // Tested after the cycle check, so a line that only closes a cycle never trips a
            // bound. The 65,536th line is still added and the next one fails; if both bounds are
            // met, depth is reported.
            if (depth == kMostSupersededDepth || found.size() == kMostSupersededLines) {
              past_bound = depth == kMostSupersededDepth ? too_deep(entry.group_id)
                                                         : too_many(entry.group_id);
              r.fail(DuckDbError{});
              return;
            }
            found.push_back(Found{entry.group_id, entry.position, depth, row,
                                  SupersededLine{rid, entry.rid, kind == "cancellation"}});
            nodes.push_back(PathNode{row, entry.node});
            next.push_back(
                FrontierEntry{entry.group_id, entry.position, row, rid, nodes.size() - 1});
          }
        });
    // Must come before the test of `read`: the row was failed with an empty error, and only
    // past_bound names the group.
    if (past_bound) return std::unexpected(std::move(*past_bound));
    if (!read) return forward_error(read);
    frontier = std::move(next);
  }
  return {};
}

}  // namespace

Read<void> read_superseded(ResultsFile& file, PageGroups& groups) {
  std::vector<Found> found;
  for (std::uint8_t side = 0; side < 2; ++side) {
    auto followed = follow_side(file, groups, side, found);
    if (!followed) return forward_error(followed);
  }
  // Brings the two sides together by member position. Ties, one row reached by two paths at the
  // same depth, keep the order in which they were found.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.group_id, a.position, a.depth, a.row) <
           std::tie(b.group_id, b.position, b.depth, b.row);
  });
  for (Found& f : found) groups.at(f.group_id).superseded.push_back(f.line);
  return {};
}

}  // namespace pelcro::results
