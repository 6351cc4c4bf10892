#pragma once
// A done run of the test workspace as the proposal checks read it: its row, its "run.json" and
// its "results.duckdb", all from one description.
#include <string>

#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

inline void add_done_run(WorkspaceBuilder& builder, const RunDescription& run,
                         const ResultsRows& extra = {}) {
  builder.add_run(done_run_row(run));
  write_run_record(builder.folder(), run);
  write_run_results(builder.folder(), run, extra);
}

// The run's results file taken away, its row and record kept.
inline void remove_results(const WorkspaceBuilder& builder, const std::string& run) {
  std::filesystem::remove(builder.run_folder(run) / "results.duckdb");
}

}  // namespace pelcro::testing
