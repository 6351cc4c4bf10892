#pragma once
// The writer of a run's "results.duckdb", through DuckDB's C API, fed the same RunDescription
// as "run.json" (run_record_writer.hpp), so that what the record counts and what the results
// hold agree. Every table a reader reads is created (empty ones too) unless left out:
//
//   match_group, match_member, column_result, measure_balance, group_carried, supersession_item,
//   excluded_item, superseded, prepared_left, prepared_right, and, for a run with a second pass,
//   p2_item, p2_group, p2_candidate and p2_contribution (with its "ordinal").
//
// The description's groups are written with INSERT … SELECT over range(), one statement per
// table, sorted so that each table is stored in group order (the prepared tables in row order),
// so a run of 10^7 groups takes seconds; `extra` rows follow, for the cases no description
// covers. Derived from each entry of `groups` (ids [first, first + count) in each repetition):
//
//   - match_group: kind, cardinality from the line counts (1:1 one_to_one, 1:n one_to_many,
//     n:1 many_to_one, n:m many_to_many, n:0 one_to_zero, 0:n "zero_to_one"), items_left and
//     items_right the non-excluded lines (0 in an excluded group), primary_priority the code,
//     also_bits, window_days and occurrences as described;
//   - match_member: each side's lines numbered in group order from 0 ("row", the line's
//     __plc_row), rid = row + 1, role "excluded" in an excluded_by_filter group else "member",
//     the entry's bucket (0 for "unmappable" when none is given);
//   - prepared_left / prepared_right: one row per line, in group order: __plc_row; each key part's
//     column "{key name}-{group id}" (NULL under "missing_key"); each compared column, a decimal
//     DECIMAL(18, scale) of (group id + 100) on the left, and on the right the same, + 1 under
//     "value_differs" and + 5 under "counterpart_outside_tolerance" (a text column: "{name}-{id}",
//     with "x" appended on the right where the decimal would differ), with its "__orig" text;
//     __plc_quarantined false;
//   - column_result for one-to-one groups, one row per compared column: outcome 2 (differs)
//     under value_differs (delta NULL) and under counterpart_outside_tolerance (delta = left -
//     right at the column's scale), else 0; governed 1 for a column with a tolerance rule, else 0;
//   - excluded_item (the entry's filter) for excluded_by_filter groups; supersession_item of the
//     entry's kind (reference "INV-{group id}"), "contested" under supersession_conflict when none
//     is given.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// The types the integer columns are created with:
//   typed   each column its own width (side UTINYINT, rid UBIGINT, totals HUGEINT, …);
//   narrow  the smallest that holds the fixtures' values (ids INTEGER, totals BIGINT, …);
//   bigint  every integer column BIGINT;
//   hugeint every integer column HUGEINT.
enum class ResultsWidths { typed, narrow, bigint, hugeint };

struct ResultsOptions {
  ResultsWidths widths = ResultsWidths::typed;
  std::set<std::string> omit{};  // tables left out, by name
  // The p2 set; by default present exactly when the description has a second pass.
  std::optional<bool> second_pass_tables{};
  // "table.column" → the SQL type it is created with instead.
  std::map<std::string, std::string> column_types{};
};

// Rows written after the description's, as they are given (NULL where a field is none).
struct MatchGroupRow {
  std::int64_t group_id = 0;
  std::string kind = "exact";
  std::string cardinality = "one_to_one";
  std::int32_t items_left = 1;
  std::int32_t items_right = 1;
  std::uint8_t primary_priority = 15;
  std::uint16_t also_bits = 0;
  std::optional<std::int32_t> window_days{};
  std::int32_t occurrences = 1;
};
struct MatchMemberRow {
  std::int64_t group_id = 0;
  std::int64_t side = 0;
  std::uint64_t rid = 0;
  std::int64_t row = 0;
  std::optional<std::string> role = "member";
  std::optional<std::int32_t> bucket{};
};
struct ColumnResultRow {
  std::int64_t group_id = 0;
  std::string column = "amount";
  std::uint8_t outcome = 0;
  std::uint8_t governed = 0;
  std::optional<std::string> delta{};  // integer digits, any width
  std::optional<std::uint8_t> delta_scale{};
  std::optional<std::int64_t> item_row{};
};
struct MeasureBalanceRow {
  std::int64_t group_id = 0;
  std::string column = "amount";
  std::optional<std::string> unit{};
  std::uint8_t scale = 2;
  std::string left_total = "0";  // integer digits, any width
  std::uint8_t left_scale = 2;
  std::string right_total = "0";
  std::uint8_t right_scale = 2;
  std::optional<std::string> nett{};
  std::uint8_t outcome = 0;
  std::uint8_t governed = 0;
};
struct GroupCarriedRow {
  std::int64_t group_id = 0;
  std::uint8_t side = 0;
  std::string column{};
  std::string state = "same";
  std::optional<std::string> value{};
};
struct SupersessionItemRow {
  std::int64_t group_id = 0;
  std::string kind = "contested";
  std::optional<std::string> reference{};
};
struct ExcludedItemRow {
  std::int64_t group_id = 0;
  std::int32_t filter = 1;
};
struct SupersededRow {
  std::uint8_t side = 0;
  std::int64_t row = 0;
  std::uint64_t rid = 0;
  std::int64_t by_row = 0;
  std::string kind = "amendment";
};
struct SecondPassItemRow {
  std::int64_t group_id = 0;
  std::uint8_t side = 0;
  std::uint64_t rid = 0;
  std::string kind = "line";
  std::uint32_t candidates = 1;
  bool capped = false;
  std::optional<std::int64_t> best{};
  std::optional<std::int64_t> second{};
  std::optional<std::string> outcome{};
  std::optional<std::string> why{};
  std::optional<std::int32_t> best_score{};
  std::optional<std::int32_t> rival{};
  std::optional<bool> guard{};
  std::optional<bool> contested{};
  std::optional<bool> capped_pair{};
};
struct SecondPassGroupRow {
  std::int64_t group_id = 0;
  std::int64_t cand_id = 0;
};
struct CandidateRow {
  std::int64_t cand_id = 0;
  std::uint64_t left_rid = 0;
  std::uint64_t right_rid = 0;
  std::int32_t score = 0;
  bool guard = false;
  std::uint16_t blocks = 0;
};
struct ContributionRow {
  std::int64_t cand_id = 0;
  std::int32_t ordinal = 0;
  std::string field = "reference";
  std::uint8_t level = 1;
  std::uint16_t similarity = 1000;
  std::int64_t weight_span = 0;
  std::int32_t contribution = 0;
  bool outside_charset = false;
  std::optional<std::string> span_left{};
  std::optional<std::string> span_right{};
  std::optional<std::string> value_left{};
  std::optional<std::string> value_right{};
};
// A prepared line beyond the description's: its __plc_row and its cells by column name (columns
// the table lacks are added as VARCHAR), the rest NULL.
struct PreparedRow {
  std::int64_t row = 0;
  std::map<std::string, std::optional<std::string>> cells{};
};

struct ResultsRows {
  std::vector<MatchGroupRow> match_group{};
  std::vector<MatchMemberRow> match_member{};
  std::vector<ColumnResultRow> column_result{};
  std::vector<MeasureBalanceRow> measure_balance{};
  std::vector<GroupCarriedRow> group_carried{};
  std::vector<SupersessionItemRow> supersession_item{};
  std::vector<ExcludedItemRow> excluded_item{};
  std::vector<SupersededRow> superseded{};
  std::vector<SecondPassItemRow> p2_item{};
  std::vector<SecondPassGroupRow> p2_group{};
  std::vector<CandidateRow> p2_candidate{};
  std::vector<ContributionRow> p2_contribution{};
  std::vector<PreparedRow> prepared_left{};
  std::vector<PreparedRow> prepared_right{};
};

// runs/<run>/results.duckdb under `workspace` (replaced when present), as described above.
std::filesystem::path write_run_results(const std::filesystem::path& workspace,
                                        const RunDescription& run, const ResultsRows& extra = {},
                                        const ResultsOptions& options = {});

// The same, into the file `path`.
void write_results_file(const std::filesystem::path& path, const RunDescription& run,
                        const ResultsRows& extra = {}, const ResultsOptions& options = {});

// A run's results.duckdb of a fixed shape, for the run queries: only the tables their views read,
// with `groups` match groups. Group g has primary priority g % 15 + 1, kind 'exact', one line on
// each side (members with role 'member' and row g), and prepared tables with __plc_row, ref
// ('L{g}' / 'R{g}') and amount DECIMAL(12, 2) (g + 0.5).
std::filesystem::path write_results(const WorkspaceBuilder& ws, std::string_view run,
                                    std::int64_t groups);

// The lines the description gives each side: [0] left, [1] right.
std::array<std::uint64_t, 2> described_lines(const RunDescription& run);

}  // namespace pelcro::testing
