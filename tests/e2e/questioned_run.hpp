#pragma once
// The workspace the end-to-end tests of questions ask about: a done run run-1 of r1 (three
// groups matched, two value_differs) with its record and results, served over connection c1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server_binary.hpp"
#include "support/process.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

class QuestionedRun : public ::testing::Test {
 protected:
  QuestionedRun() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection({});
    ws.add_recon("r1", "bank");
    RunDescription run;
    run.run = "run-1";
    run.groups = {{.code = "matched", .count = 3}, {.code = "value_differs", .count = 2}};
    ws.add_run(done_run_row(run));
    write_run_record(ws.folder(), run);
    results = write_run_results(ws.folder(), run);
  }

  // `standard_error`, when given, is the file the server's standard error goes to.
  LineProcess serve(const ChildLimits& limits = {},
                    const std::filesystem::path& standard_error = {}) {
    return LineProcess(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"}, limits,
                       standard_error);
  }

  WorkspaceBuilder ws;
  std::filesystem::path results;
};

}  // namespace pelcro::testing
