#pragma once
// A run written as the results tests need it: its record ("run.json", read back as the program
// reads it) and its "results.duckdb", both from one description, in a temporary workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "results/group_page.hpp"
#include "results/results_access.hpp"
#include "run/run_record.hpp"
#include "store/core_error.hpp"
#include "support/case_name.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::results::testing {

using pelcro::testing::GroupsDescription;
using pelcro::testing::ResultsOptions;
using pelcro::testing::ResultsRows;
using pelcro::testing::RunDescription;

// The file as one call of its own reads it, for a read written on one line:
// `next_group_id(one_call(path))`. It lives to the end of the full expression.
struct OneCall {
  ResultsFile file;
  operator ResultsFile&() { return file; }
};
inline OneCall one_call(const std::filesystem::path& path) { return OneCall{ResultsFile(path)}; }

inline RunDescription described(std::vector<GroupsDescription> groups) {
  RunDescription run;
  run.run = "run-1";
  run.groups = std::move(groups);
  return run;
}

// `count` matched one-to-one groups.
inline RunDescription matched_run(std::uint64_t count) {
  return described({{.code = "matched", .count = count}});
}

struct WrittenRun {
  pelcro::testing::WorkspaceBuilder ws;
  RunDescription description;
  run::RunRecord record;
  std::filesystem::path path;

  explicit WrittenRun(RunDescription run, const ResultsRows& extra = {},
                      const ResultsOptions& options = {})
      : description(std::move(run)) {
    rewrite(extra, options);
  }

  // Writes the record and the results again (after the description changed).
  void rewrite(const ResultsRows& extra = {}, const ResultsOptions& options = {}) {
    auto parsed = run::parse_run_record(pelcro::testing::run_record_json(description).dump());
    if (!parsed) throw std::runtime_error(parsed.error().text());
    record = std::move(*parsed);
    path = pelcro::testing::write_run_results(ws.folder(), description, extra, options);
  }

  std::vector<GroupRow> page(const ResultsFilter& filter,
                             StatementForm form = StatementForm::bounded,
                             MemberReading members = MemberReading::every) const {
    std::vector<GroupRow> rows;
    PushGroupRow push{rows};
    auto read = read_group_page(one_call(path), record, page_columns(record.plan), filter, push,
                                form, members);
    EXPECT_TRUE(read) << describe_error(read.error());
    return rows;
  }

  std::vector<GroupRow> walk(const ResultsFilter& filter) const {
    std::vector<GroupRow> rows;
    PushGroupRow push{rows};
    auto read = for_each_group(one_call(path), record, filter, push);
    EXPECT_TRUE(read) << describe_error(read.error());
    return rows;
  }

  // The failure of a page (the test fails when it succeeds).
  std::string page_error(const ResultsFilter& filter,
                         MemberReading members = MemberReading::every) const {
    std::vector<GroupRow> rows;
    PushGroupRow push{rows};
    auto read = read_group_page(one_call(path), record, page_columns(record.plan), filter, push,
                                StatementForm::bounded, members);
    EXPECT_FALSE(read) << "the page was read";
    return read ? std::string() : describe_error(read.error());
  }
};

inline std::vector<std::int64_t> ids_of(const std::vector<GroupRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const GroupRow& row : rows) ids.push_back(row.group_id);
  return ids;
}

// True when the error is one of the results reader's own sentences (not a refusal, not DuckDB's).
inline bool is_results_message(const CoreError& error) {
  return error.workspace() != nullptr && error.workspace()->is<WorkspaceError::Message>();
}
inline bool is_duckdb_failure(const CoreError& error) {
  return error.workspace() != nullptr && error.workspace()->is<WorkspaceError::DuckDb>();
}

}  // namespace pelcro::results::testing
