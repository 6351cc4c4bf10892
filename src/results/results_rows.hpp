#pragma once
// The rows of a run's results tables as the reader takes them, and PageGroup, in which one page
// gathers everything it read for one match group. Each row is read by column position in the
// order its statement selects, each cell by the rules of DuckDbRow (common/duckdb_row.hpp):
// any integer width that fits, a NULL only where the field is optional. Sides are 0 (left) and
// 1 (right).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/duckdb_row.hpp"
#include "common/int128.hpp"

namespace pelcro::results {

// match_group: group_id, kind, cardinality, items_left, items_right, primary_priority, also_bits,
// window_days, occurrences.
struct MatchGroup {
  std::int64_t group_id = 0;
  std::string kind{};
  std::string cardinality{};
  std::int32_t items_left = 0;
  std::int32_t items_right = 0;
  std::uint8_t primary_priority = 0;
  std::uint16_t also_bits = 0;
  std::optional<std::int32_t> window_days{};
  std::int32_t occurrences = 0;
  friend bool operator==(const MatchGroup&, const MatchGroup&) = default;
};

// match_member: group_id, side, rid, "row" (its __plc_row in the side's prepared table), role,
// bucket (a position in the record's buckets of its side).
struct MatchMember {
  std::int64_t group_id = 0;
  std::uint8_t side = 0;
  std::uint64_t rid = 0;
  std::int64_t row = 0;
  std::string role{};
  std::optional<std::int32_t> bucket{};
  friend bool operator==(const MatchMember&, const MatchMember&) = default;
};

// column_result: group_id, "column", outcome, governed, delta, delta_scale, item_row.
struct ColumnResult {
  std::int64_t group_id = 0;
  std::string column{};
  std::uint8_t outcome = 0;
  std::uint8_t governed = 0;
  std::optional<Int128> delta{};
  std::optional<std::uint8_t> delta_scale{};
  std::optional<std::int64_t> item_row{};
  friend bool operator==(const ColumnResult&, const ColumnResult&) = default;
};

// measure_balance: group_id, "column", unit, scale, left_total, left_scale, right_total,
// right_scale, nett, outcome, governed. Totals are units at their own scales.
struct MeasureBalance {
  std::int64_t group_id = 0;
  std::string column{};
  std::optional<std::string> unit{};
  std::uint8_t scale = 0;
  Int128 left_total = 0;
  std::uint8_t left_scale = 0;
  Int128 right_total = 0;
  std::uint8_t right_scale = 0;
  std::optional<Int128> nett{};
  std::uint8_t outcome = 0;
  std::uint8_t governed = 0;
  friend bool operator==(const MeasureBalance&, const MeasureBalance&) = default;
};

// group_carried, read as group_id, side, "column", state, value.
struct GroupCarried {
  std::string column{};
  std::string state{};
  std::optional<std::string> value{};
  std::int64_t group_id = 0;
  std::uint8_t side = 0;
  friend bool operator==(const GroupCarried&, const GroupCarried&) = default;
};

// supersession_item, read as group_id, kind, reference.
struct SupersessionItem {
  std::string kind{};
  std::optional<std::string> reference{};
  std::int64_t group_id = 0;
  friend bool operator==(const SupersessionItem&, const SupersessionItem&) = default;
};

// A line a page member's line superseded, directly or down a chain: its rid, the rid of the
// line that superseded it, and whether that was a cancellation (kind exactly "cancellation").
struct SupersededLine {
  std::uint64_t rid = 0;
  std::uint64_t by = 0;
  bool cancellation = false;
  friend bool operator==(const SupersededLine&, const SupersededLine&) = default;
};

// p2_item: a second-pass record of a line.
struct SecondPassItem {
  std::int64_t group_id = 0;
  std::uint8_t side = 0;
  std::uint64_t rid = 0;
  std::string kind{};
  std::uint32_t candidates = 0;
  bool capped = false;
  std::optional<std::int64_t> best{};
  std::optional<std::int64_t> second{};
  std::optional<std::string> outcome;  // "refer" (exactly) is the one the reader acts on
  std::optional<std::string> why{};
  std::optional<std::int32_t> best_score{};
  std::optional<std::int32_t> rival{};
  std::optional<bool> guard{};
  std::optional<bool> contested{};
  std::optional<bool> capped_pair{};
  friend bool operator==(const SecondPassItem&, const SecondPassItem&) = default;
};

// p2_contribution, without its cand_id.
struct CandidateContribution {
  std::string field{};
  std::uint8_t level = 0;
  std::uint16_t similarity = 0;
  std::int64_t weight_span = 0;
  std::int32_t contribution = 0;
  bool outside_charset = false;
  std::optional<std::string> span_left{};
  std::optional<std::string> span_right{};
  std::optional<std::string> value_left{};
  std::optional<std::string> value_right{};
  friend bool operator==(const CandidateContribution&, const CandidateContribution&) = default;
};

// p2_candidate, with its contributions in ordinal order.
struct SecondPassCandidate {
  std::int64_t cand_id = 0;
  std::uint64_t left_rid = 0;
  std::uint64_t right_rid = 0;
  std::int32_t score = 0;
  bool guard = false;
  std::uint16_t blocks = 0;
  std::vector<CandidateContribution> contributions{};
  friend bool operator==(const SecondPassCandidate&, const SecondPassCandidate&) = default;
};

// One line's cells as text (none for NULL), by page column name.
using ItemRow = std::map<std::string, std::optional<std::string>>;
// One side's lines of a group, by prepared row number.
using SideItems = std::map<std::int64_t, ItemRow>;

// How many members each side (left, right) of a group has, and how many of them are not
// excluded, as a page that counts the members read them.
struct SideCounts {
  std::array<std::uint64_t, 2> members{};
  std::array<std::uint64_t, 2> lines{};
};

// Everything a page read for one match group. Created only from a match_group row.
struct PageGroup {
  MatchGroup group{};
  // Side, then rid: every member, or, on a page that counts its members (MemberReading), the
  // few the group's row is built from.
  std::vector<MatchMember> members{};
  // As a page that counts the members read them; none where `members` holds every one.
  std::optional<SideCounts> counted{};
  std::vector<ColumnResult> results{};     // "column", then item_row
  std::vector<MeasureBalance> balances{};  // "column", then unit
  std::vector<GroupCarried> carried{};     // row order
  std::vector<SupersessionItem> supersession{};
  std::optional<std::int32_t> excluded_filter{};  // the last excluded_item row's
  std::vector<SupersededLine> superseded{};
  std::vector<SecondPassItem> second_pass{};
  std::optional<SecondPassCandidate> candidate{};
  std::array<SideItems, 2> items{};  // left, right
};

// A page's groups by id.
using PageGroups = std::map<std::int64_t, PageGroup>;

// The item's cell of `column`: none when there is no item, the column is absent or null.
std::optional<std::string> cell_of(const ItemRow* item, const std::string& column);
// The page's group of that id; none when the page holds no such group.
PageGroup* group_of(PageGroups& groups, std::int64_t group_id);

// Row mappers, one per statement's column list (failures stay in the row).
MatchGroup read_match_group(DuckDbRow& row);
MatchMember read_match_member(DuckDbRow& row);
ColumnResult read_column_result(DuckDbRow& row);
MeasureBalance read_measure_balance(DuckDbRow& row);
GroupCarried read_group_carried_row(DuckDbRow& row);
SupersessionItem read_supersession_item(DuckDbRow& row);
SecondPassItem read_second_pass_item(DuckDbRow& row);
SecondPassCandidate read_second_pass_candidate(DuckDbRow& row);
// cand_id first, then the contribution.
std::pair<std::int64_t, CandidateContribution> read_candidate_contribution(DuckDbRow& row);

}  // namespace pelcro::results
