#pragma once
// An item's lines as the matching prepared them, read whole from prepared_left and
// prepared_right as text: every column (internal "__plc_" and "__orig" companions included),
// in the table's column order, each row's cells cast to text (none for NULL), rows in
// __plc_row order.
//
//   ResultsFile file(results_path(folder, run_id));
//   auto lines = read_item_lines(file, item);  // [(0, left rows), (1, right rows)]
//   for (const auto& [side, rows] : *lines) … rows.columns, rows.rows, rows.total …
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/function_ref.hpp"
#include "results/group_row.hpp"
#include "results/results_access.hpp"

namespace pelcro::results {

struct SideRows {
  std::vector<std::string> columns{};
  std::vector<std::vector<std::optional<std::string>>> rows{};
  std::int64_t total = 0;  // how many of the listed rows the table holds
  friend bool operator==(const SideRows&, const SideRows&) = default;
};

// The listed rows of prepared_{side} ("left" or "right" exactly, else "no side {}"), at most
// `limit`; a table without columns is "results hold no table {}". A listed row the table lacks
// is simply absent; one listed twice is read once. The list is bound to the statements as one
// value, so thousands of rows cost no more to prepare than one.
Read<SideRows> read_side_rows(ResultsFile& file, std::string_view side,
                              std::span<const std::int64_t> rows, std::uint64_t limit);

// The rows read_side_rows reads, refused alike, handed to `each` in their order as they are
// read, with the table's columns, and none held: for a writer of an item of tens of thousands of
// lines. The listed rows are read kLineWindow of them at a time, each window by its own statement,
// so that what DuckDB holds for one (the list, the sort) stays small whatever the item's size.
// A row's cells are `each`'s to move from; once `each` gives false no later row is read.
inline constexpr std::size_t kLineWindow = 8'192;
using SideLineVisitor = FunctionRef<bool(const std::vector<std::string>& columns,
                                         std::vector<std::optional<std::string>>& cells)>;
Read<void> for_each_side_row(ResultsFile& file, std::string_view side,
                             std::span<const std::int64_t> rows, std::uint64_t limit,
                             SideLineVisitor each);

// (0, left rows) when the left list is not empty, then (1, right rows) likewise; both empty
// opens nothing.
Read<std::vector<std::pair<std::uint8_t, SideRows>>> read_side_lines(
    ResultsFile& file, std::span<const std::int64_t> left, std::span<const std::int64_t> right);

// The item's non-excluded lines, per side (a member on a side other than 0 or 1 is a damaged
// file, refused naming the group).
Read<std::vector<std::pair<std::uint8_t, SideRows>>> read_item_lines(ResultsFile& file,
                                                                     std::int64_t item);

// The group's members on `side` whose role is not "excluded", in their order.
std::vector<const GroupMember*> side_members(const std::vector<GroupMember>& members,
                                             std::uint8_t side);

}  // namespace pelcro::results
