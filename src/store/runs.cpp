/*
 * Reads runs, their inputs and prepared configurations from the control store and turns each row
 * into a struct. Fixed statements are joined at compile time around kRunColumns, and map_run_row
 * takes the columns back by position, so the list and the mapper must change together. Only the
 * filtered listing builds its SQL at run time, with a count and a page that share one condition
 * and one parameter list. Store errors are converted to CoreError on the way out, and a lookup
 * that finds no row yields an empty optional rather than an error.
 */
#include "store/runs.hpp"
#include "common/expected.hpp"

#include <array>
#include <utility>

#include "store/core_result.hpp"
#include "store/row_values.hpp"
#include "store/sql_text.hpp"

namespace pelcro {

namespace {

// Indexed by the numeric value of RunState, so the order here must be the order of the
// enumerators: index 3 is "done" because RunState::Done is 3. The same words are spelled out in
// the SQL conditions below, so renaming one means changing those too.
constexpr std::array<std::string_view, 7> kStateNames = {
    "queued", "running", "cancelling", "done", "failed", "cancelled", "interrupted"};

constexpr std::uint32_t kDefaultPage = 50;

constexpr auto kRunById = sql_join("SELECT ", kRunColumns, " FROM run WHERE id = ?1");
// ?2 is the run to leave out, so a caller can ask what is current apart from a run it already
// holds. The id breaks ties between equal finished_at values, which keeps the choice the same from
// call to call.
constexpr auto kCurrentRun =
    sql_join("SELECT ", kRunColumns,
             " FROM run WHERE recon = ?1 AND state = 'done' AND superseded_by IS NULL AND id <> ?2 "
             "ORDER BY finished_at DESC, id DESC LIMIT 1");

constexpr auto kLatestDoneRun = sql_join(
    "SELECT ", kRunColumns,
    " FROM run WHERE recon = ?1 AND state = 'done' ORDER BY finished_at DESC, id DESC LIMIT 1");
// Ordered by queued_at, not finished_at: the run may be in any state, and one still queued or
// running has no finish to sort by.
constexpr auto kLatestRun = sql_join("SELECT ", kRunColumns,
                                     " FROM run WHERE recon = ?1 ORDER BY queued_at DESC, id "
                                     "DESC LIMIT 1");
// Has no condition on recon, so it spans the whole workspace. A new state that counts as
// unfinished must be added to this list, or its runs will not be returned.
constexpr auto kRunsInProgress =
    sql_join("SELECT ", kRunColumns,
             " FROM run WHERE state IN ('queued', 'running', 'cancelling') ORDER BY queued_at, id");

// Positions follow the short column list written out in read_run_brief, not kRunColumns:
// started_at is column 3 here but column 10 in map_run_row.
RunBrief map_run_brief(Row& row) {
  RunBrief b;
  b.id = row.text(0);
  b.state = row.text(1);
  b.config_hash = row.text(2);
  b.started_at = opt_instant(row.opt_i64(3));
  b.finished_at = opt_instant(row.opt_i64(4));
  b.rerun_of = row.opt_text(5);
  b.not_reproducible = row.opt_text(6);
  return b;
}

RunInputRow map_run_input(Row& row) {
  RunInputRow i;
  i.run_id = row.text(0);
  i.position = row.u32(1);
  i.name = row.text(2);
  i.dataset_id = row.opt_text(3);
  i.version = row.opt_u32(4);
  i.live = row.flag(5);
  i.coordinate = row.text(6);
  i.staged_at = opt_instant(row.opt_i64(7));
  i.rows = row.i64(8);
  i.digest = row.text(9);
  return i;
}

}  // namespace

// The state must be one of the seven enumerators, since the index into kStateNames is not checked.
std::string_view run_state_name(RunState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

// The inverse of run_state_name; the match is exact, so "Done" gives none while "done" gives
// RunState::Done.
std::optional<RunState> run_state_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<RunState>(i);
  }
  return std::nullopt;
}

// Positions count from 0 through kRunColumns: id is 0, queued_at is 9 and note is 25. A column
// inserted in the middle of that list shifts each later index here. queued_at is the one moment
// read as required; the others may be NULL and go through opt_instant.
RunRow map_run_row(Row& row) {
  RunRow r;
  r.id = row.text(0);
  r.state = row.text(1);
  r.stage = row.opt_text(2);
  r.percent = row.opt_u8(3);
  r.config_hash = row.text(4);
  r.recon = row.opt_text(5);
  r.origin = row.opt_text(6);
  r.requested_by = row.opt_text(7);
  r.request = row.opt_text(8);
  r.queued_at = Instant{row.i64(9)};
  r.started_at = opt_instant(row.opt_i64(10));
  r.bound_at = opt_instant(row.opt_i64(11));
  r.finished_at = opt_instant(row.opt_i64(12));
  r.cancel_requested = row.flag(13);
  r.error = row.opt_text(14);
  r.cancelled_at_source = row.opt_text(15);
  r.rerun_of = row.opt_text(16);
  r.restart_of = row.opt_text(17);
  r.discarded_at = opt_instant(row.opt_i64(18));
  r.superseded_by = row.opt_text(19);
  r.not_reproducible = row.opt_text(20);
  r.groups = row.opt_i64(21);
  r.matched = row.opt_i64(22);
  r.breaks = row.opt_i64(23);
  r.result_digest = row.opt_text(24);
  r.note = row.opt_text(25);
  return r;
}

RunParameterRow map_run_parameter(Row& row) {
  RunParameterRow p;
  p.name = row.text(0);
  p.type = row.text(1);
  p.how = row.text(2);
  p.expression = row.opt_text(3);
  p.value = row.opt_text(4);
  p.note = row.opt_text(5);
  return p;
}

std::expected<std::vector<std::string>, CoreError> next_text_column(Statement& statement) {
  return to_core(statement.collect([](Row& row) { return row.text(0); }));
}

// The statement must select kRunColumns in order and already have its parameters bound, as
// build_run_query does before calling this.
std::expected<std::vector<RunRow>, CoreError> collect_run_rows(Statement& statement) {
  return to_core(statement.collect(map_run_row));
}

std::expected<std::optional<RunRow>, CoreError> read_run(ControlStore& store, std::string_view id) {
  // Answers before the store is touched, because binding a key with NUL would turn a plain "not
  // found" into an error.
  if (!can_name_a_row(id)) return std::optional<RunRow>();
  return to_core(store.query_optional_row(kRunById.view(), {id}, map_run_row));
}

std::expected<std::optional<RunBrief>, CoreError> read_run_brief(ControlStore& store,
                                                                 std::string_view id) {
  return to_core(store.query_optional_row(
      "SELECT id, state, config_hash, started_at, finished_at, rerun_of, not_reproducible FROM "
      "run WHERE id = ?1",
      {Param::exact(id)}, map_run_brief));
}

// Builds one condition and uses it twice. With states Done and Failed and a queued_from, it reads
// "recon = ?1 AND state IN (?2, ?3) AND queued_at >= ?4", with the values in params in that same
// order. Filter parts left unset add neither text nor parameter.
std::expected<RunList, CoreError> build_run_query(ControlStore& store, std::string_view recon,
                                                  const RunFilter& filter) {
  // Only fixed texts and parameter numbers go into the condition; every value is bound.
  std::vector<Param> params{Param(recon)};
  std::string condition = "recon = ?1";
  // The number is the size of params, so each value must be appended before its placeholder is
  // asked for: after recon and one state the size is 2, giving "?2". Calling it first would point
  // at the previous value.
  const auto placeholder = [&params] { return "?" + std::to_string(params.size()); };
  if (!filter.states.empty()) {
    std::string placeholders;
    for (RunState state : filter.states) {
      params.emplace_back(run_state_name(state));
      if (!placeholders.empty()) placeholders += ", ";
      placeholders += placeholder();
    }
    condition += " AND state IN (" + placeholders + ")";
  }
  // The two bounds form a half-open range, so adjacent ranges that share an end never list a run
  // twice.
  if (filter.queued_from) {
    params.emplace_back(filter.queued_from->utc_micros);
    condition += " AND queued_at >= " + placeholder();
  }
  if (filter.queued_before) {
    params.emplace_back(filter.queued_before->utc_micros);
    condition += " AND queued_at < " + placeholder();
  }

  // Counts without limit or offset, so total covers the whole selection, and a page past the end
  // comes back empty with the same total.
  auto count = store.prepare_uncached("SELECT count(*) FROM run WHERE " + condition);
  if (!count) return forward_error<CoreError>(count);
  auto total = count->query_row(params, [](Row& row) { return row.i64(0); });
  if (!total) return forward_error<CoreError>(total);

  const std::uint32_t limit = filter.limit == 0 ? kDefaultPage : filter.limit;
  // limit and offset are unsigned integers written as digits, which leaves the parameter numbers
  // equal to those of the count and lets both statements bind the same params.
  auto page =
      store.prepare_uncached("SELECT " + std::string(kRunColumns) + " FROM run WHERE " + condition +
                             " ORDER BY queued_at DESC, id DESC LIMIT " + std::to_string(limit) +
                             " OFFSET " + std::to_string(filter.offset));
  if (!page) return forward_error<CoreError>(page);
  if (auto bound = page->bind(params); !bound) {
    return forward_error<CoreError>(bound);
  }
  auto runs = collect_run_rows(*page);
  if (!runs) return forward_error(runs);
  return RunList{std::move(*runs), *total};
}

std::expected<std::optional<RunRow>, CoreError> read_current_run(ControlStore& store,
                                                                 std::string_view recon,
                                                                 std::string_view except) {
  return to_core(store.query_optional_row(kCurrentRun.view(), {recon, except}, map_run_row));
}

std::expected<std::vector<RunInputRow>, CoreError> read_run_inputs(ControlStore& store,
                                                                   std::string_view run_id) {
  return to_core(store.query_list(
      "SELECT run_id, position, name, dataset_id, version, live, coordinate, staged_at, rows, "
      "digest FROM run_input WHERE run_id = ?1 ORDER BY position",
      {Param::exact(run_id)}, map_run_input));
}

std::expected<std::optional<RunRow>, CoreError> read_latest_done_run(ControlStore& store,
                                                                     std::string_view recon) {
  return to_core(store.query_optional_row(kLatestDoneRun.view(), {recon}, map_run_row));
}

std::expected<std::optional<RunRow>, CoreError> read_latest_run(ControlStore& store,
                                                                std::string_view recon) {
  return to_core(store.query_optional_row(kLatestRun.view(), {recon}, map_run_row));
}

std::expected<std::vector<RunRow>, CoreError> read_runs_in_progress(ControlStore& store) {
  return to_core(store.query_list(kRunsInProgress.view(), {}, map_run_row));
}

std::expected<std::optional<std::string>, CoreError> read_prepared_config(
    ControlStore& store, std::string_view config_hash) {
  auto text =
      to_core(store.query_optional_row("SELECT text FROM prep_config WHERE hash = ?1",
                                       {config_hash}, [](Row& row) { return row.opt_text(0); }));
  if (!text) return forward_error(text);
  // Two kinds of absence meet here: an outer empty optional means no row, an inner one a row whose
  // text is NULL. The first returns here, the second passes through the return below, and the
  // caller sees none for both.
  if (!*text) return std::optional<std::string>{};
  return std::move(**text);
}

}  // namespace pelcro
