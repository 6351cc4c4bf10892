#pragma once
// Cohorts of a done run's open tracked breaks: the breaks that share the values of some chosen
// characteristics (their reason, counterparty, source, segment, stored value or ratio), which
// propose_explanation names to explain many breaks at once. The cohort is found among the
// breaks the run saw open, those closed since are named apart, and the rest are totalled
// exactly per unit.
//
//   auto cohort = find_cohort(store, "run-0002", "reason, counterparty", {"value_differs",
//   "acme"}); cohort->summary   // "Explain 3 breaks, 12.50 EUR + 4 USD?"
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "review/stored_values.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/tracked_rows.hpp"

namespace pelcro::review {

// What breaks group on, in this order; the names are the words of `grouped_on`.
enum class Characteristic : std::uint8_t {
  reason = 0,
  counterparty,
  source,
  segment,
  value,
  ratio
};

// "reason", "counterparty", "source", "segment", "value", "ratio".
std::string_view characteristic_name(Characteristic characteristic);

// The characteristics named in `grouped_on`: split at ",", each piece trimmed of Unicode white
// space, empty pieces skipped, each compared exactly with the six names, a repeated one kept at
// its first mention. Refuses the first piece that is no name with "“{}” is not a characteristic;
// breaks group on reason, counterparty, source, segment, value, ratio", and a text naming none
// with "name at least one characteristic to group on".
std::expected<std::vector<Characteristic>, CoreError> choose_characteristics(
    std::string_view grouped_on);

// A break's value of one characteristic, as its sighting and its stored values give it; none
// when the sighting has no such value (a NULL counterparty, segment or ratio; no stored value).
std::optional<std::string> characteristic_text(Characteristic characteristic,
                                               const TrackedSeen& seen,
                                               const std::vector<StoredValue>& values);

struct Cohort {
  std::string run{};
  // Each chosen characteristic's name with its requested value, in the chosen order.
  std::vector<std::pair<std::string, std::string>> characteristics{};
  std::string kind = "explain";
  // The tracked_break ids of the cohort's breaks still open, in id order.
  std::vector<std::int64_t> open_ids{};
  // The group each of those breaks was seen as in the run, in the same order: the group of
  // the break's first row of the run (a break seen twice keeps its first group).
  std::vector<std::int64_t> open_groups{};
  // Per unit (ascending byte order), the exact sum of the open breaks' stored values.
  std::vector<std::pair<std::string, std::string>> totals{};
  // The cohort's breaks closed since the run, each with "closed {} in {}", in id order.
  std::vector<std::pair<std::int64_t, std::string>> named{};
  // The question put to a person: "Explain {n} breaks, {totals}{named}?".
  std::string summary{};
  std::uint64_t count = 0;  // open_ids' entries; 0 is a cohort all closed since

  friend bool operator==(const Cohort&, const Cohort&) = default;
};

// The cohort of the run's breaks grouped on `grouped_on` whose values are `values` exactly (as
// many texts, each equal byte for byte), among the breaks the run saw open; a group of one break
// is no cohort. Runs inside the caller's read transaction. Refuses (nothing read before the
// characteristics are chosen):
//   - choose_characteristics' two sentences;
//   - "{run}'s breaks are not tracked: it is not a done run" for a run without a tracked fold;
//   - "no cohort of {run} grouped on {grouped_on} has the values {values joined with " · "}";
//   - "{amount} cannot be held at scale {scale}: {why}" and "{total} + {amount} is too large to
//     hold exactly" for a total that cannot be formed exactly (the running total tested first).
// Stored values that are not the stored form fail with parse_stored_values' error (no refusal),
// and the store's failures pass on.
std::expected<Cohort, CoreError> find_cohort(ControlStore& store, std::string_view run,
                                             std::string_view grouped_on,
                                             std::span<const std::string> values);

}  // namespace pelcro::review
