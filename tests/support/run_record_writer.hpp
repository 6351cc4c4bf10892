#pragma once
// A described run, and the writer of its record: a complete, valid "run.json" (all thirty
// fields) whose figures are derived from the run's groups, plus raw text and "phases.json" for
// the fault cases. A writer of the run's "results.duckdb" takes the same description, so that
// what the record counts and what the results hold agree:
//
//   - the groups get the ids 0, 1, 2, ... in the order of `groups`, each entry `count` groups
//     alike (`group_ranges` gives each entry's first id); the whole list comes `repeat` times
//     over, one repetition after the other (so breaks can be spread through a large run);
//   - each group has `left` member lines on the left side and `right` on the right, its primary
//     reason `code` (a reason code's name) and, when `code` is "excluded_by_filter", the index of
//     the filter that excluded it (`filter`), which an exclusion of `exclusions` lists;
//   - the plan's inputs, key parts and compared columns name the prepared tables' columns;
//   - the results of the same groups ("results.duckdb") are written by results_writer.hpp.
//
// Derived figures, in the record as in `run_figures`: groups = the groups listed; members = their
// lines; per reason code (all fifteen, in code order) the groups whose primary code it is and
// their lines; per side, rows = its lines, items = its lines outside excluded groups, groups =
// the groups with a line on it; per filter count, rows = the lines on its exclusion's side of the
// groups that filter excluded, and an exclusion's rows (and reported) their sum.
#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// `count` match groups alike.
struct GroupsDescription {
  std::string code = "matched";
  std::uint64_t count = 1;
  std::uint32_t left = 1;
  std::uint32_t right = 1;
  std::optional<std::uint32_t> filter{};  // for "excluded_by_filter"
  std::string kind = "exact";             // how the groups were formed, for the results
  // The rest is for the results only (results_writer.hpp).
  std::uint16_t also = 0;                     // further reason codes, bit code - 1
  std::optional<std::int32_t> window_days{};  // match_group.window_days
  std::int32_t occurrences = 1;               // match_group.occurrences
  std::optional<std::int32_t> bucket{};       // each member's bucket
  std::optional<std::string> supersession{};  // a supersession_item of this kind per group
};

struct FilterDescription {
  std::uint32_t index = 1;
  std::string input{};  // the input the filter belongs to
  std::string fails{};
};

// One filter expression on one side; its input is the plan's input of that side.
struct ExclusionDescription {
  std::uint32_t side = 0;  // 0 left, 1 right
  std::string expr = "amount <> 0";
  std::vector<FilterDescription> filters{};
};

struct KeyDescription {
  std::string name = "reference";
  std::string left = "reference";
  std::string right = "reference";
  std::optional<std::uint32_t> window{};  // a date window in days
};

// A compared column: decimal at `scale` on both sides when set, else text; with a tolerance
// (absolute bound 0.01 at that scale, no per-unit bounds) under `rule` when set.
struct ColumnDescription {
  std::string name = "amount";
  std::string left = "amount";
  std::string right = "amount";
  std::optional<std::uint8_t> scale = 2;
  std::optional<std::string> rule = "amount.tolerance";
};

// A supersession entry of the plan: lines of `side` supersede each other through `id` and `refers`.
struct SupersessionDescription {
  std::uint32_t side = 0;
  std::string id = "reference";
  std::string refers = "replaces";
  std::string kind = "kind";
};

struct PhaseDescription {
  std::string phase{};
  std::uint64_t millis = 0;
};

struct RunDescription {
  std::string run{};
  std::string reconciliation = "r1";
  std::string configuration = "cfg1";
  std::array<std::string, 2> inputs = {"bank_statement", "general_ledger"};
  std::vector<KeyDescription> keys = {KeyDescription{}};
  std::vector<ColumnDescription> compared = {ColumnDescription{}};
  std::vector<GroupsDescription> groups{};
  std::uint64_t repeat = 1;  // `groups` this many times over
  std::vector<ExclusionDescription> exclusions{};
  std::vector<SupersessionDescription> supersession{};
  // Per side, the (rule, bucket) pairs members refer to by position.
  std::array<std::vector<std::pair<std::string, std::string>>, 2> buckets = {
      {{{"amount.tolerance", "small"}}, {{"amount.tolerance", "small"}}}};
  std::uint32_t reason_set_version = 3;
  std::vector<PhaseDescription> phases = {{"read", 120}, {"match", 340}};
  std::optional<std::uint64_t> peak_memory = 268'435'456;
  std::optional<std::uint64_t> peak_rise = 67'108'864;
  bool second_pass = false;  // "second_pass" is null without one
  bool variance = true;
};

// The figures the record derives from the groups.
struct RunFiguresDescribed {
  std::uint64_t groups = 0;
  std::uint64_t members = 0;
  std::uint64_t matched = 0;
  std::uint64_t excluded = 0;
  std::uint64_t breaks = 0;
};
RunFiguresDescribed run_figures(const RunDescription& run);

// Each entry of `groups` with the id of its first group (in the first repetition).
std::vector<std::pair<std::int64_t, const GroupsDescription*>> group_ranges(
    const RunDescription& run);

// The done run's row, its groups, matched and breaks those of the record.
RunSpec done_run_row(const RunDescription& run);

// The whole "run.json" document, its members in declared order.
nlohmann::ordered_json run_record_json(const RunDescription& run);
// The document of "phases.json" (its peak figures left out when none).
nlohmann::ordered_json measured_json(const std::vector<PhaseDescription>& phases,
                                     std::optional<std::uint64_t> peak_memory = std::nullopt,
                                     std::optional<std::uint64_t> peak_rise = std::nullopt);

// runs/<run>/run.json under the workspace folder, compact.
void write_run_record(const std::filesystem::path& workspace, const RunDescription& run);
// runs/<run>/<name> holding exactly `text` (folders made as needed).
void write_run_file(const std::filesystem::path& workspace, std::string_view run,
                    std::string_view name, std::string_view text);

}  // namespace pelcro::testing
