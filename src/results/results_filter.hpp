#pragma once
// Which match groups a results statement selects, and its rendering as the text of an SQL
// condition. The values are integers this program holds (group ids, reason codes), written
// into the statement as decimal literals; never text from outside.
//
// What the callers set:
//   list_breaks, one window at a time   {.range = {{start, end}}, .priority_not = 15, .priority =
//   code?} the review of one item              {.single = item} the proposal checks {.ids = &items}
//   for_each_group, for each window     the caller's single id and codes, .range = the window
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pelcro::results {

struct ResultsFilter {
  std::optional<std::int64_t> single{};
  // Owned by the caller, which keeps it alive while the filter is used; an empty list selects
  // nothing.
  std::optional<std::span<const std::int64_t>> ids{};
  // [from, to): from inclusive, to exclusive.
  std::optional<std::pair<std::int64_t, std::int64_t>> range{};
  std::optional<std::uint8_t> priority{};      // primary_priority equal to it
  std::optional<std::uint8_t> priority_not{};  // primary_priority different from it
};

// How the statements are written. `literal` is the text as first specified: each priority
// condition is a sub-select over the whole of match_group, which DuckDB rescans for every
// window. `bounded` (the default everywhere) repeats the filter's id conditions inside that
// sub-select and bounds the prepared rows an item-values join reads by the page's own rows;
// both forms select the same rows. In both, a group whose primary_priority is NULL passes either
// code condition ("(primary_priority = {} OR primary_priority IS NULL)", "primary_priority IS
// DISTINCT FROM {}"), so that it reaches the reader and fails there, named, instead of being
// silently left out.
enum class StatementForm : std::uint8_t { bounded, literal };

// The condition selecting the filter's groups by `column` ("group_id", or "m.group_id" under an
// alias), written as the caller gives it: "true", then one condition per field present in the
// order single id, id list, range, priority equal, priority not equal, joined by " AND ".
std::string results_filter_sql(const ResultsFilter& filter, std::string_view column,
                               StatementForm form = StatementForm::bounded);

// The same selection as a condition on match_group's own rows, for a statement reading that
// table alone: "true", the id conditions on group_id, then the code conditions directly, with
// no sub-select. A group id passes it exactly when it passes results_filter_sql.
std::string match_group_condition(const ResultsFilter& filter);

}  // namespace pelcro::results
