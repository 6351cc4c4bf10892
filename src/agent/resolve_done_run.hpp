#pragma once
// The check every tool that reads a run's result makes first: the run the agent named exists
// in this workspace and is done, and its record can be read.
#include <expected>
#include <memory>
#include <string_view>

#include "run/run_record.hpp"
#include "store/core_error.hpp"
#include "store/runs.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

struct DoneRun {
  RunRow row;
  // As the session keeps it: shared, never changed.
  std::shared_ptr<const run::RunRecord> record;
};

// The run's row and record. Refuses "this workspace has no run “{}”; list_runs names them" for
// an id without a row, "run {} is {}: only a done run has a result to read" for a run in another
// state (the id as given and the state as stored, each shown visibly), and passes on the record
// reader's failures unchanged ("run {} has not been matched" among them). The id reaches the
// file system only once its row is found. The record is the session's kept one where the
// context has them (run::RunRecords).
std::expected<DoneRun, CoreError> resolve_done_run(const WorkspaceContext& context,
                                                   std::string_view run_id);

}  // namespace pelcro
