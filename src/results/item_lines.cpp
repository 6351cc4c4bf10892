#include "results/item_lines.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "common/function_ref.hpp"
#include "results/group_page.hpp"

namespace pelcro::results {

namespace {

constexpr std::string_view kColumnsSql =
    "SELECT column_name FROM information_schema.columns WHERE table_name = ? AND table_schema = "
    "'main' ORDER BY "
    "ordinal_position";
constexpr std::string_view kCountSql = "SELECT count(*) FROM {} WHERE {}";
constexpr std::string_view kPageSql =
    "SELECT {} FROM {} WHERE {} ORDER BY __plc_row LIMIT {} OFFSET {}";
// The listed rows are bound as one list: written out as literals they cost DuckDB some
// microseconds each to prepare, tens of milliseconds for a group of thousands of lines. The
// bounds, the list's own lowest and highest rows, let the scan skip what no listed row lies in.
constexpr std::string_view kRowBounds = " AND __plc_row >= {} AND __plc_row <= {}";
constexpr std::string_view kListedRows = " AND __plc_row IN (SELECT unnest(CAST(? AS BIGINT[])))";

// A name is used as the statements' identifier: one past a value's bound, which a cut would
// turn into a name the table does not have, is refused instead.
Read<std::vector<std::string>> table_columns(ResultsConnection& connection,
                                             const std::string& table) {
  std::vector<std::string> columns;
  bool too_long = false;
  auto read = connection.for_each_row(kColumnsSql, table, [&](DuckDbRow& row) {
    if (row.is_null(0) || text_within(row.column(0).text(row.index()))) {
      std::string name = row.text(0);
      if (row.ok()) columns.push_back(std::move(name));
      return;
    }
    too_long = true;
    row.stop();
  });
  if (!read) return forward_error(read);
  if (too_long) {
    return std::unexpected(results_message(fmt::format(
        "{} holds a column of {} whose name passes the {} KiB a name may take, so it is not read",
        connection.path(), table, kValueTextBound >> 10)));
  }
  return columns;
}

// "left" or "right" exactly, checked before the file is opened.
Read<void> known_side(std::string_view side) {
  if (side != "left" && side != "right")
    return std::unexpected(results_message(fmt::format("no side {}", side)));
  return {};
}

// The columns of prepared_{side}, which must have some.
Read<std::vector<std::string>> side_columns(ResultsConnection& connection, std::string_view side) {
  const std::string table = fmt::format("prepared_{}", side);
  auto columns = table_columns(connection, table);
  if (!columns) return forward_error(columns);
  if (columns->empty())
    return std::unexpected(results_message(fmt::format("results hold no table {}", table)));
  return columns;
}

// The condition naming `rows`, bound as `list`.
std::string listed_condition(std::span<const std::int64_t> rows) {
  std::string condition = "true";
  if (!rows.empty()) {
    const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
    condition += fmt::format(kRowBounds, *low, *high);
  }
  condition += kListedRows;
  return condition;
}

// The page statement over `rows`, at most `limit` of them, each to `each`: false once `each`
// stopped the reading.
Read<bool> page_rows(ResultsConnection& connection, std::string_view side,
                     const std::vector<std::string>& columns, std::span<const std::int64_t> rows,
                     std::uint64_t limit, SideLineVisitor each) {
  auto casts = cast_varchar(columns);
  if (!casts) return forward_error(casts);
  std::vector<std::optional<std::string>> cells;
  bool whole = true;
  auto read = connection.for_each_row(
      fmt::format(kPageSql, fmt::join(*casts, ", "), fmt::format("prepared_{}", side),
                  listed_condition(rows), limit, 0),
      fmt::format("[{}]", join_ids(rows)), [&](DuckDbRow& row) {
        cells.clear();
        cells.reserve(columns.size());
        for (std::uint64_t i = 0; i < columns.size(); ++i) cells.push_back(row.opt_text(i));
        if (row.ok() && !each(columns, cells)) {
          whole = false;
          row.stop();
        }
      });
  if (!read) return forward_error(read);
  return whole;
}

}  // namespace

Read<SideRows> read_side_rows(ResultsFile& file, std::string_view side,
                              std::span<const std::int64_t> rows, std::uint64_t limit) {
  if (auto known = known_side(side); !known) return forward_error(known);
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  auto columns = side_columns(*connection, side);
  if (!columns) return forward_error(columns);

  SideRows out;
  out.columns = std::move(*columns);
  auto read = connection->first_row(
      fmt::format(kCountSql, fmt::format("prepared_{}", side), listed_condition(rows)),
      fmt::format("[{}]", join_ids(rows)), [&](DuckDbRow& row) { out.total = row.i64(0); });
  if (!read) return forward_error(read);
  auto paged = page_rows(
      *connection, side, out.columns, rows, limit,
      [&](const std::vector<std::string>&, std::vector<std::optional<std::string>>& cells) {
        out.rows.push_back(std::move(cells));
        return true;
      });
  if (!paged) return forward_error(paged);
  return out;
}

Read<void> for_each_side_row(ResultsFile& file, std::string_view side,
                             std::span<const std::int64_t> rows, std::uint64_t limit,
                             SideLineVisitor each) {
  if (auto known = known_side(side); !known) return forward_error(known);
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  auto columns = side_columns(*connection, side);
  if (!columns) return forward_error(columns);
  // Windows of the listed rows in order, each row once: one after the other, within the limit
  // left, they read what one statement over all of them would, in its order (lines sharing a
  // row fall in one window).
  std::vector<std::int64_t> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::uint64_t left = limit;
  for (std::size_t at = 0; at < sorted.size() && left > 0; at += kLineWindow) {
    const auto window = std::span<const std::int64_t>(sorted).subspan(
        at, std::min(kLineWindow, sorted.size() - at));
    auto read = page_rows(
        *connection, side, *columns, window, left,
        [&](const std::vector<std::string>& names, std::vector<std::optional<std::string>>& cells) {
          --left;
          return each(names, cells);
        });
    if (!read) return forward_error(read);
    if (!*read) break;
  }
  return {};
}

Read<std::vector<std::pair<std::uint8_t, SideRows>>> read_side_lines(
    ResultsFile& file, std::span<const std::int64_t> left, std::span<const std::int64_t> right) {
  std::vector<std::pair<std::uint8_t, SideRows>> out;
  const std::span<const std::int64_t> lists[] = {left, right};
  for (std::uint8_t side = 0; side < 2; ++side) {
    if (lists[side].empty()) continue;
    auto rows = read_side_rows(file, side == 0 ? "left" : "right", lists[side], lists[side].size());
    if (!rows) return forward_error(rows);
    out.emplace_back(side, std::move(*rows));
  }
  return out;
}

Read<std::vector<std::pair<std::uint8_t, SideRows>>> read_item_lines(ResultsFile& file,
                                                                     std::int64_t item) {
  std::vector<std::int64_t> lines[2];
  std::optional<std::uint8_t> odd_side;
  auto read = read_match_members(file, ResultsFilter{.single = item}, [&](MatchMember&& m) {
    if (m.role == "excluded") return;
    if (m.side > 1) {
      if (!odd_side) odd_side = m.side;
      return;
    }
    lines[m.side].push_back(m.row);
  });
  if (!read) return forward_error(read);
  if (odd_side) {
    return std::unexpected(inconsistent_group(
        item,
        fmt::format("a member's side is {}, neither 0 nor 1", static_cast<unsigned>(*odd_side))));
  }
  return read_side_lines(file, lines[0], lines[1]);
}

std::vector<const GroupMember*> side_members(const std::vector<GroupMember>& members,
                                             std::uint8_t side) {
  std::vector<const GroupMember*> out;
  for (const GroupMember& m : members) {
    if (m.is_right == (side == 1) && m.role != "excluded") out.push_back(&m);
  }
  return out;
}

}  // namespace pelcro::results
