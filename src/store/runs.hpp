#pragma once
// The runs of a workspace: one run by id (whole or in short), a reconciliation's runs a page at
// a time with their total, its current run, a run's inputs and parameters, and the one-column
// text lists other statements read. Read only, on the connection the caller passes, inside its
// transaction; nothing is cached between calls but the prepared statements.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

// The states a run passes through, stored as their names. Only a done run has results.
enum class RunState : std::uint8_t {
  Queued,
  Running,
  Cancelling,
  Done,
  Failed,
  Cancelled,
  Interrupted,
};

// "queued", "running", "cancelling", "done", "failed", "cancelled", "interrupted".
std::string_view run_state_name(RunState state);
// The state of that exact name, or none.
std::optional<RunState> run_state_from_name(std::string_view name);

// The columns of a whole run row, in RunRow's order: stands for "{}" in every statement that
// reads one.
inline constexpr char kRunColumns[] =
    "id, state, stage, percent, config_hash, recon, origin, requested_by, request, queued_at, "
    "started_at, bound_at, finished_at, cancel_requested, error, cancelled_at_source, rerun_of, "
    "restart_of, discarded_at, superseded_by, not_reproducible, groups, matched, breaks, "
    "result_digest, note";

struct RunRow {
  std::string id{};
  std::string state{};  // a RunState name, as stored (not checked)
  std::optional<std::string> stage{};
  std::optional<std::uint8_t> percent{};
  std::string config_hash{};
  std::optional<std::string> recon{};
  std::optional<std::string> origin{};
  std::optional<std::string> requested_by{};
  std::optional<std::string> request{};
  Instant queued_at{};
  std::optional<Instant> started_at{};
  std::optional<Instant> bound_at{};
  std::optional<Instant> finished_at{};
  bool cancel_requested = false;
  std::optional<std::string> error{};
  std::optional<std::string> cancelled_at_source{};
  std::optional<std::string> rerun_of{};
  std::optional<std::string> restart_of{};
  std::optional<Instant> discarded_at{};
  std::optional<std::string> superseded_by{};
  std::optional<std::string> not_reproducible{};
  std::optional<std::int64_t> groups{};
  std::optional<std::int64_t> matched{};
  std::optional<std::int64_t> breaks{};
  std::optional<std::string> result_digest{};
  std::optional<std::string> note{};
};

// The short form of a run. A run still queued has no start, and the close looks up such runs
// by the fires that name them, so the start is optional here too.
struct RunBrief {
  std::string id{};
  std::string state{};
  std::string config_hash{};
  std::optional<Instant> started_at{};
  std::optional<Instant> finished_at{};
  std::optional<std::string> rerun_of{};
  std::optional<std::string> not_reproducible{};
};

// One input a run read: a staged version, or live.
struct RunInputRow {
  std::string run_id{};
  std::uint32_t position = 0;
  std::string name{};
  std::optional<std::string> dataset_id{};
  std::optional<std::uint32_t> version{};
  bool live = false;
  std::string coordinate{};  // a coordinate as JSON text
  std::optional<Instant> staged_at{};
  std::int64_t rows = 0;
  std::string digest{};
};

// One row of "SELECT name, type, how, expression, value, note FROM run_parameter …".
struct RunParameterRow {
  std::string name{};
  std::string type{};
  std::string how{};
  std::optional<std::string> expression{};
  std::optional<std::string> value{};
  std::optional<std::string> note{};
};

// The selection of a run list.
struct RunFilter {
  std::optional<Instant> queued_from{};    // queued_at at or after
  std::optional<Instant> queued_before{};  // queued_at before
  std::vector<RunState> states{};          // empty: every state
  std::uint32_t limit = 0;                 // 0 stands for 50
  std::uint32_t offset = 0;
};

// A page of a run list, newest queued first, and the count of every run the filter keeps.
struct RunList {
  std::vector<RunRow> runs{};
  std::int64_t total = 0;
};

// The run of that id, or none (also for an id holding NUL, which no row holds).
std::expected<std::optional<RunRow>, CoreError> read_run(ControlStore& store, std::string_view id);
// The short form of the run of that id, or none; the id is matched byte for byte, NUL
// included, since it comes from a stored row.
std::expected<std::optional<RunBrief>, CoreError> read_run_brief(ControlStore& store,
                                                                 std::string_view id);
// The reconciliation's runs the filter keeps: one page (ORDER BY queued_at DESC, id DESC) and
// the total, counted by its own statement.
std::expected<RunList, CoreError> build_run_query(ControlStore& store, std::string_view recon,
                                                  const RunFilter& filter);
// The reconciliation's newest finished done run that nothing superseded, other than `except`.
std::expected<std::optional<RunRow>, CoreError> read_current_run(ControlStore& store,
                                                                 std::string_view recon,
                                                                 std::string_view except);
// The run's inputs, by position; the id is matched byte for byte, NUL included.
std::expected<std::vector<RunInputRow>, CoreError> read_run_inputs(ControlStore& store,
                                                                   std::string_view run_id);

// What a new run of a reconciliation is asked from: its latest done run (newest finished_at,
// then highest id), its latest run in any state (newest queued_at, then highest id), the runs
// of every reconciliation still queued, running or cancelling (oldest queued first), and the
// configuration text a run prepared, by its config_hash (none when no row, or a NULL text).
std::expected<std::optional<RunRow>, CoreError> read_latest_done_run(ControlStore& store,
                                                                     std::string_view recon);
std::expected<std::optional<RunRow>, CoreError> read_latest_run(ControlStore& store,
                                                                std::string_view recon);
std::expected<std::vector<RunRow>, CoreError> read_runs_in_progress(ControlStore& store);
std::expected<std::optional<std::string>, CoreError> read_prepared_config(
    ControlStore& store, std::string_view config_hash);

// Row mappers, by column position.
RunRow map_run_row(Row& row);
RunParameterRow map_run_parameter(Row& row);

// Steps a bound statement to its end: its first column as text, or its rows mapped by
// map_run_row. The first row that fails fails the whole list.
std::expected<std::vector<std::string>, CoreError> next_text_column(Statement& statement);
std::expected<std::vector<RunRow>, CoreError> collect_run_rows(Statement& statement);

}  // namespace pelcro
