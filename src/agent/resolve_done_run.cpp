/*
 * Looks up the run an agent named and pairs its row with its run record. The steps stop at the
 * first failure, so the record reader is asked only about a run that has a row and is done.
 */
#include "agent/resolve_done_run.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/expected.hpp"
#include "common/text.hpp"

namespace pelcro {

std::expected<DoneRun, CoreError> resolve_done_run(const WorkspaceContext& context,
                                                   std::string_view run_id) {
  auto row = read_run(context.store, run_id);
  if (!row) return forward_error(row);
  // The outer result carries a store failure, the inner one an absent row.
  if (!*row) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "this workspace has no run “{}”; list_runs names them", text::visible_text(run_id))));
  }
  if ((*row)->state != run_state_name(RunState::Done)) {
    return std::unexpected(CoreError::refusal(
        fmt::format("run {} is {}: only a done run has a result to read",
                    text::visible_text(run_id), text::visible_text((*row)->state))));
  }
  run::RunRecords afresh;
  auto record =
      (context.run_records != nullptr ? *context.run_records : afresh).read(context.folder, run_id);
  if (!record) return forward_error(record);
  return DoneRun{std::move(**row), std::move(*record)};
}

}  // namespace pelcro
