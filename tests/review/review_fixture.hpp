#pragma once
// A done run written whole (its record and its results) in a temporary workspace, with the
// narrow context the review reads it through.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/control_store.hpp"
#include "store/workspace_context.hpp"
#include "support/open_store.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"
#include "values/time.hpp"

namespace pelcro::review::testing {

using namespace pelcro::testing;

class ReviewTest : public ::testing::Test {
 protected:
  // Writes run.json and results.duckdb (with `extra` rows after the described ones).
  void write(const ResultsRows& extra = {}) {
    write_run_record(ws.folder(), run);
    write_run_results(ws.folder(), run, extra);
  }

  WorkspaceContext context() {
    if (!store) store.emplace(open_store(ws, OpenMode::ReadOnly));
    return {ws.folder(), *store, clock};
  }

  WorkspaceBuilder ws;
  RunDescription run = review_run("run1");
  FixedClock clock{Instant{1'700'000'000'000'000}};
  std::optional<ControlStore> store;
};

}  // namespace pelcro::review::testing
