#pragma once
// A workspace for the run-query tests: reconciliation r1, the rows a test adds, the files it
// writes (tests/support/duckdb_files.hpp, results_writer.hpp), and the narrow context the run
// queries read it by.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "ask/asked_run.hpp"
#include "store/control_store.hpp"
#include "store/workspace_context.hpp"
#include "support/duckdb_files.hpp"
#include "support/open_store.hpp"
#include "support/results_writer.hpp"
#include "support/staging_rows.hpp"
#include "support/workspace_builder.hpp"
#include "values/time.hpp"

namespace pelcro::testing {

// A coordinate every run input of these tests records.
inline constexpr const char* kCoordinate = R"({"shape":"snapshot","id":"s1"})";

class AskWorkspace : public ::testing::Test {
 protected:
  AskWorkspace() {
    ws.add_workspace("ws1", "Books");
    ws.add_recon("r1", "bank");
  }

  // A done run of r1 with the configuration hash of version 1 (added when absent).
  void add_done_run(std::string_view id, RunSpec spec = {}) {
    spec.id = std::string(id);
    if (spec.config_hash == "cfg1") spec.config_hash = "hash-r1-1";
    ws.add_run(spec);
  }

  // A staged dataset with one kept version whose data a run read.
  void add_staged_input(std::string_view run, std::uint32_t position, std::string_view name,
                        std::string_view dataset, std::int64_t version,
                        std::string_view select_sql) {
    if (ws.scalar(fmt::format("SELECT count(*) FROM staged_dataset WHERE id = '{}'", dataset)) ==
        0) {
      ws.insert("staged_dataset", staged_dataset_row(dataset, dataset));
    }
    ws.insert("staged_version", staged_version_row(dataset, version));
    ws.add_run_input({.run_id = std::string(run),
                      .position = position,
                      .name = std::string(name),
                      .dataset_id = std::string(dataset),
                      .version = version,
                      .coordinate = kCoordinate,
                      .staged_at = 5'000 + version});
    write_staged_data(ws, dataset, version, select_sql);
  }

  WorkspaceContext context() {
    if (!store_) store_ = open_store(ws, OpenMode::ReadOnly);
    return {ws.folder(), *store_, clock};
  }

  WorkspaceBuilder ws;
  FixedClock clock{Instant{1'700'000'000'000'000}};

 private:
  std::optional<ControlStore> store_;
};

}  // namespace pelcro::testing

namespace pelcro::ask {

inline void PrintTo(const UnavailableRelation& relation, std::ostream* out) {
  *out << relation.name << ": " << relation.reason;
}

}  // namespace pelcro::ask
