#pragma once
// A workspace with one done run that end-to-end tests serve, the runs they write, and the
// question that runs on such a run for hours.
#include <cstdint>
#include <string>
#include <vector>

#include "server_binary.hpp"
#include "support/process.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// 20,000 items: the self join below returns 8 * 10^12 rows, hours of work.
inline constexpr std::uint64_t kLargeRun = 20'000;
inline constexpr const char* kSlowJoin =
    "SELECT count(*) FROM items a JOIN items b ON a.kind = b.kind JOIN items c ON b.kind = c.kind";

// run-1 with that many groups, all matched.
inline RunDescription matched_run(std::uint64_t groups) {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched", .count = groups}};
  return run;
}

// run-1 with groups 0 and 1 matched, 2 and 3 value_differs, 4 no_counterpart (left only):
// breaks 2, 3 and 4.
inline RunDescription run_with_breaks() {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched", .count = 2},
                {.code = "value_differs", .count = 2},
                {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"}};
  return run;
}

// The done run of r1 in workspace ws1, served over connection c1 with that max_seconds.
class ServedRun {
 public:
  explicit ServedRun(std::uint32_t max_seconds, std::uint64_t groups = 1200)
      : ServedRun(max_seconds, matched_run(groups)) {}
  ServedRun(std::uint32_t max_seconds, const RunDescription& run) {
    ws.add_workspace("ws1", "Books");
    ws.add_connection({.limits = ConnectionLimits{.max_seconds = max_seconds}});
    ws.add_recon("r1", "bank");
    ws.add_run(done_run_row(run));
    write_run_record(ws.folder(), run);
    write_run_results(ws.folder(), run);
  }

  // `environment` as LineProcess takes it.
  LineProcess serve(const ChildLimits& limits = {},
                    const std::vector<std::string>& environment = {}) {
    return LineProcess(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"}, limits,
                       environment);
  }

  WorkspaceBuilder ws;
};

}  // namespace pelcro::testing
