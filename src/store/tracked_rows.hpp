#pragma once
// The tracked breaks of a reconciliation as the control database keeps them: the fold of a run
// into them, each break, and each sighting of a break by a run. Read-only, on the connection
// and in the transaction the caller holds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/function_ref.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

// The fold of one run into its reconciliation's tracked breaks.
struct TrackedFold {
  std::string run;
  std::string recon;
  std::string period;
  std::string as_at;
  std::optional<std::string> previous;
  std::string config_hash;
  std::string identity;
  bool identity_changed = false;  // true only when stored as 1
  std::int64_t opened = 0;
  std::int64_t continued = 0;
  std::int64_t closed = 0;
  std::int64_t carried = 0;
  std::int64_t not_carried = 0;
  std::int64_t millis = 0;
  Instant at;
};

// A tracked break as one run saw it.
struct TrackedSeen {
  std::string run;
  std::int64_t group_id = 0;  // the match group of that run
  std::string state;
  std::string reason;
  std::string identity;
  std::optional<std::string> counterparty;
  std::string source;
  std::optional<std::string> segment;
  std::optional<std::string> priority;
  std::optional<std::int64_t> priority_rule;
  std::string values;
  std::optional<std::string> ratio;
  std::int64_t age_days = 0;
};

struct TrackedBreak {
  std::int64_t id = 0;
  std::string recon;
  std::string period;
  std::string break_key;
  std::string key_values;
  std::string first_run;
  std::string first_as_at;
  std::optional<std::int64_t> recurs_from;
  std::string state;
  std::optional<std::string> closure;
  std::optional<std::string> closed_run;
  std::optional<std::int64_t> closed_at;
  std::optional<std::string> closed_by;
};

struct TrackedBreakSeen {
  TrackedBreak tracked;
  TrackedSeen seen;  // as the run asked about saw it
};

// Row readers, by column position.
TrackedFold map_tracked_fold(Row& row);
// The thirteen sighting columns starting at column `first` (0, or 13 after a break's columns).
TrackedSeen map_tracked_seen_at(Row& row, int first);
TrackedSeen map_tracked_seen(Row& row);
TrackedBreakSeen map_tracked_break_seen(Row& row);

// The run's fold, or none.
std::expected<std::optional<TrackedFold>, CoreError> read_tracked_fold(ControlStore& store,
                                                                       std::string_view run);
// Every sighting of the break, in the order the runs' folds were recorded.
std::expected<std::vector<TrackedSeen>, CoreError> read_break_history(ControlStore& store,
                                                                      std::int64_t break_id);
// The tracked break the run saw as its match group `group_id`: the first such sighting's break,
// or none.
std::expected<std::optional<std::int64_t>, CoreError> find_tracked_break(ControlStore& store,
                                                                         std::string_view run,
                                                                         std::int64_t group_id);
// Every tracked break the run saw, with that sighting, by break id.
std::expected<std::vector<TrackedBreakSeen>, CoreError> read_tracked_breaks(ControlStore& store,
                                                                            std::string_view run);

// The texts a sighting's columns must hold, each compared as its text; none: any.
struct SightingTexts {
  std::optional<std::string_view> reason{};
  std::optional<std::string_view> counterparty{};
  std::optional<std::string_view> source{};
  std::optional<std::string_view> segment{};
  std::optional<std::string_view> ratio{};
};

// The rows of read_tracked_breaks whose sighting's state is "open" and whose columns hold
// `texts`, in the same order, each handed to `visit` as it is read and none kept, so that what
// a caller holds follows the rows it keeps, not the run's. The texts are compared by SQLite, as
// the columns declare; the caller compares what it keeps exactly. A failure of `visit` ends the
// reading with it.
std::expected<void, CoreError> for_each_open_sighting(
    ControlStore& store, std::string_view run, const SightingTexts& texts,
    FunctionRef<std::expected<void, CoreError>(TrackedBreakSeen&&)> visit);

}  // namespace pelcro
