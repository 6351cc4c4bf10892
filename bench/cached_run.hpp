#pragma once
// Large runs for the benchmarks: written once under the build folder (PELCRO_BENCH_CACHE), kept
// between runs and rewritten when their layout changes, and linked into a benchmark's workspace
// as its done run.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::bench {

// One group in ten a break, of five reasons (value_differs at offset 9 of each 50), two members
// each.
inline testing::RunDescription dense_run(std::int64_t groups) {
  const auto matched = [](std::uint64_t count) {
    return testing::GroupsDescription{.code = "matched", .count = count};
  };
  testing::RunDescription run;
  run.run = "run-1";
  run.groups = {matched(9), {.code = "value_differs"},
                matched(9), {.code = "counterpart_outside_tolerance", .kind = "tolerance"},
                matched(9), {.code = "duplicate_key", .occurrences = 2},
                matched(9), {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"},
                matched(9), {.code = "missing_key", .kind = "unmatched"}};
  run.repeat = static_cast<std::uint64_t>(groups / 50);
  return run;
}
// The run sizes the results tools are measured at, in groups.
inline constexpr std::array<std::int64_t, 3> kRunSizes = {100'000, 1'000'000, 10'000'000};

inline constexpr std::string_view kDenseLayout =
    "layout 1: 50 groups per repetition, five of them breaks of five reasons";

// The folder holding the run's "run.json" and "results.duckdb" (runs/<run>/…), written unless it
// holds them in `layout` already.
inline std::filesystem::path cached_run(std::string_view name, const testing::RunDescription& run,
                                        std::string_view layout) {
  const std::filesystem::path folder = std::filesystem::path(PELCRO_BENCH_CACHE) / name;
  const std::filesystem::path stamp = folder / "layout.txt";
  std::stringstream written;
  if (std::ifstream in(stamp); in) written << in.rdbuf();
  if (written.str() != layout) {
    std::filesystem::remove_all(folder);
    testing::write_run_record(folder, run);
    testing::write_run_results(folder, run);
    std::ofstream(stamp) << layout;
  }
  return folder;
}

// Workspace ws1 with connection c1 and the cached run as its done run.
inline void link_cached_run(testing::WorkspaceBuilder& ws, const std::filesystem::path& folder,
                            const testing::RunDescription& run) {
  ws.add_workspace("ws1", "Books");
  ws.add_connection();
  ws.add_run(testing::done_run_row(run));
  std::filesystem::create_directories(ws.folder() / "runs");
  std::filesystem::create_directory_symlink(folder / "runs" / run.run,
                                            ws.folder() / "runs" / run.run);
}

}  // namespace pelcro::bench
