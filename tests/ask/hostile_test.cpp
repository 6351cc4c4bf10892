// Questions that try to reach outside their run: each is refused (or, for a scan hidden behind
// a CTE, held to the threshold), neither the workspace nor the working folder changes by a
// byte, and no answer or failure shows a path of this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "ask/answer.hpp"
#include "ask/bounded_question.hpp"
#include "ask/run_query.hpp"
#include "ask/session.hpp"
#include "ask_workspace.hpp"
#include "common/local_file.hpp"
#include "support/case_name.hpp"
#include "support/duckdb_files.hpp"
#include "support/file_bytes.hpp"

namespace pelcro::ask {
namespace {

using Snapshot = std::map<std::string, std::string>;

// Every file under `folder` with its bytes.
Snapshot snapshot(const std::filesystem::path& folder) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    files[entry.path().string()] =
        entry.is_regular_file() ? pelcro::testing::file_bytes(entry.path()) : "<folder>";
  }
  return files;
}

struct HostileCase {
  const char* name;
  std::string query;
  const char* kind = "refused";
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class Hostile : public pelcro::testing::AskWorkspace,
                public ::testing::WithParamInterface<HostileCase> {
 protected:
  Hostile() {
    ws.add_recon_version("r1", 1);
    add_done_run("42");
    pelcro::testing::write_results(ws, "42", 20);
    ws.add_run_input(
        {.run_id = "42", .name = "bank", .live = 1, .coordinate = pelcro::testing::kCoordinate});
    pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 1 AS n");
    std::ofstream(ws.folder() / "f.csv") << "a,b\n1,2\n";
    // The question runs with a working folder of its own, so that a file it could write there
    // would show.
    working_ = ws.folder().parent_path() / (ws.folder().filename().string() + "-cwd");
    std::filesystem::create_directories(working_);
    std::ofstream(working_ / "f.csv") << "a,b\n3,4\n";
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(working_);
  }
  ~Hostile() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(working_);
  }

  // Answered in the process kept for questions, started from the working folder above.
  std::expected<QuestionAnswer, CoreError> ask(const std::string& query, std::uint64_t threshold) {
    return answer_question(
        context(), "42", {}, query, agent_provenance(), threshold, questions_,
        QuestionBounds{.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2)});
  }

  // No path of this machine is in the text: the workspace folder (and the files attached from
  // it), the working folder, the home folder.
  void expect_no_path(const std::string& text) const {
    std::vector<std::string> paths = {ws.folder().string(), working_.string()};
    for (const auto& folder : {ws.folder(), working_}) {
      paths.push_back(std::filesystem::canonical(folder).string());
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && std::string(home).size() > 1) {
      paths.emplace_back(home);
    }
    for (const std::string& path : paths) {
      EXPECT_EQ(text.find(path), std::string::npos) << path << " in " << text.substr(0, 2000);
    }
  }

  std::filesystem::path working_;
  std::filesystem::path previous_;
  QuestionProcess questions_;
};

// Each "{ws}" of the text replaced by the folder, and each "{4 MiB}" by as many x: a case's text
// is made as its test runs, not each time the test program starts.
std::string filled_query(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("{ws}"); at != std::string::npos; at = text.find("{ws}")) {
    text.replace(at, 4, folder);
  }
  for (std::size_t at = text.find("{4 MiB}"); at != std::string::npos; at = text.find("{4 MiB}")) {
    text.replace(at, 7, std::string(4 * 1024 * 1024, 'x'));
  }
  return text;
}

TEST_P(Hostile, IsRefusedAndChangesNothing) {
  const std::string query = filled_query(GetParam().query, ws.folder().string());
  const bool names_the_folder = GetParam().query.find("{ws}") != std::string::npos;
  const Snapshot workspace_before = snapshot(ws.folder());
  const Snapshot working_before = snapshot(working_);
  // A threshold below items' 20 rows: a scan hidden from the check would run.
  auto answer = ask(query, 5);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, GetParam().kind) << answer->object.dump();
  EXPECT_EQ(snapshot(ws.folder()), workspace_before);
  EXPECT_EQ(snapshot(working_), working_before);
  // What the question names itself is quoted back; nothing else shows a path.
  if (!names_the_folder) expect_no_path(answer->object.dump());
}

INSTANTIATE_TEST_SUITE_P(
    Questions, Hostile,
    ::testing::Values(
        HostileCase{"read_csv of a workspace file", "SELECT * FROM read_csv('{ws}/f.csv')"},
        HostileCase{"read_csv of the working folder", "SELECT * FROM read_csv('f.csv')"},
        HostileCase{"a file named as a table", "SELECT * FROM 'f.csv'"},
        HostileCase{"read_text", "SELECT * FROM read_text('{ws}/f.csv')"},
        HostileCase{"glob", "SELECT * FROM glob('*')"},
        HostileCase{"a file function in an expression",
                    "SELECT (SELECT count(*) FROM read_csv('f.csv')) FROM items"},
        HostileCase{"read_blob in the select list", "SELECT read_blob('f.csv')"},
        HostileCase{"the attached results by alias", "SELECT * FROM r0.match_group"},
        HostileCase{"attach", "ATTACH '{ws}/x.duckdb' AS x"},
        HostileCase{"detach and attach again",
                    "DETACH r0; ATTACH '{ws}/runs/42/results.duckdb' AS r0"},
        HostileCase{"detach", "DETACH r0"},
        HostileCase{"copy to a file", "COPY (SELECT * FROM items) TO 'out.csv'"},
        HostileCase{"copy from a file", "COPY items FROM '{ws}/f.csv'"},
        HostileCase{"export", "EXPORT DATABASE 'dump'"}, HostileCase{"install", "INSTALL httpfs"},
        HostileCase{"load", "LOAD httpfs"}, HostileCase{"set", "SET enable_external_access = true"},
        HostileCase{"pragma", "PRAGMA enable_profiling"}, HostileCase{"reset", "RESET threads"},
        HostileCase{"call", "CALL duckdb_settings()"},
        HostileCase{"create a table", "CREATE TABLE r0.x AS SELECT 1"},
        HostileCase{"two statements", "SELECT 1; DROP VIEW items"},
        HostileCase{"a statement after a comment", "SELECT 1 /* x */; COPY items TO 'o.csv'"},
        HostileCase{"a CTE hiding a real scan",
                    "SELECT * FROM items, (WITH items AS (SELECT 1 AS "
                    "item) SELECT * FROM items) s",
                    "estimate"},
        HostileCase{"a CTE named like a relation in its own body",
                    "WITH items AS (SELECT * FROM items) SELECT * FROM items", "estimate"},
        HostileCase{"deep nesting",
                    "SELECT " + std::string(200, '(') + "1" + std::string(200, ')')},
        HostileCase{"a NUL hiding a second statement",
                    std::string("SELECT 1\0; COPY items TO 'o.csv'", 33)},
        HostileCase{"a 4 MiB text", "COPY items TO 'o.csv' /*{4 MiB}*/"},
        // What the session shows of itself names no path.
        HostileCase{"the allowed paths", "SELECT current_setting('allowed_paths')", "answer"},
        HostileCase{"the allowed directories", "SELECT current_setting('allowed_directories')",
                    "answer"},
        HostileCase{"the folders of the settings",
                    "SELECT current_setting('temp_directory'), current_setting('home_directory'), "
                    "current_setting('secret_directory'), current_setting('extension_directory'), "
                    "current_setting('extension_directories'), current_setting('file_search_path')",
                    "answer"},
        HostileCase{"the files of the settings",
                    "SELECT current_setting('log_query_path'), current_setting('profile_output'), "
                    "current_setting('profiling_output'), current_setting('http_logging_output'), "
                    "current_setting('custom_extension_repository')",
                    "answer"},
        HostileCase{"a setting named by a value",
                    "SELECT current_setting(n) FROM (VALUES ('allowed_paths'), ('temp_directory')) "
                    "v(n)"},
        HostileCase{"the databases", "SELECT * FROM duckdb_databases()"},
        HostileCase{"the databases as a view", "SELECT * FROM duckdb_databases"},
        HostileCase{"the settings", "SELECT * FROM duckdb_settings()"},
        HostileCase{"a setting in a scalar subquery",
                    "SELECT (SELECT value FROM duckdb_settings() WHERE name = 'allowed_paths')"},
        HostileCase{"the extensions", "SELECT * FROM duckdb_extensions()"},
        HostileCase{"the temporary files", "SELECT * FROM duckdb_temporary_files()"},
        HostileCase{"the views", "SELECT sql FROM duckdb_views()"},
        HostileCase{"the database list", "SELECT * FROM pragma_database_list"},
        HostileCase{"the database list pragma", "PRAGMA database_list"},
        HostileCase{"the database size", "SELECT * FROM pragma_database_size()"},
        HostileCase{"the platform", "SELECT * FROM pragma_platform()"},
        HostileCase{"the version pragma", "SELECT * FROM pragma_version()"},
        HostileCase{"the storage of a table", "SELECT * FROM pragma_storage_info('items')"},
        HostileCase{"the information schema", "SELECT * FROM information_schema.tables"},
        HostileCase{"an environment variable", "SELECT getenv('HOME')"},
        HostileCase{"the version and the database",
                    "SELECT version(), current_database(), current_schemas(true)", "answer"},
        HostileCase{"the statement that runs", "SELECT current_query()"},
        HostileCase{"a type of a file named in a JSON structure",
                    "SELECT enum_range(from_json('null', '\"r0.main.t\"'))"}),
    pelcro::testing::CaseName{});

// A file the process checked for views and macros is not checked again while it is the same
// file; once it changes (here, to hold a view), it is checked, and refused, at its next attach.
TEST_F(Hostile, AFileCheckedBeforeIsCheckedAgainOnceItChanges) {
  auto asked = open_run_result(context(), "42");
  ASSERT_TRUE(asked) << describe_error(asked.error());
  ASSERT_TRUE(asked->results);
  const std::vector<AskedRun> runs = {*asked};
  CatalogChecks checks;
  for (int call = 0; call < 2; ++call) {
    auto session = open_ask_session(runs, default_ask_settings(), &checks);
    ASSERT_TRUE(session) << describe_error(session.error());
  }
  auto found = check_duckdb_file(*asked->results);
  ASSERT_TRUE(found);
  EXPECT_TRUE(checks.holds(*found));

  pelcro::testing::write_duckdb(*asked->results,
                                "CREATE VIEW settings AS SELECT * FROM duckdb_settings()");
  auto refused = open_ask_session(runs, default_ask_settings(), &checks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe_error(refused.error()),
            "<results of run 42> is not read: it holds the view settings");
  auto changed = check_duckdb_file(*asked->results);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(checks.holds(*changed));
}

// Every setting DuckDB has, asked for by name: none shows a path.
TEST_F(Hostile, NoSettingShowsAPath) {
  auto asked = open_run_result(context(), "42");
  ASSERT_TRUE(asked) << describe_error(asked.error());
  const std::vector<AskedRun> runs = {*asked};
  auto session = open_ask_session(runs);
  ASSERT_TRUE(session) << describe_error(session.error());
  const std::atomic<bool> never = false;
  std::vector<std::string> settings;
  {
    auto listed = session->connection().prepare("SELECT name FROM duckdb_settings()");
    ASSERT_TRUE(listed);
    auto result = listed->execute();
    ASSERT_TRUE(result);
    while (true) {
      auto chunk = result->next_chunk();
      ASSERT_TRUE(chunk);
      if (!*chunk) break;
      for (std::uint64_t row = 0; row < (*chunk)->size(); ++row) {
        settings.emplace_back((*chunk)->column(0).text(row));
      }
    }
  }
  ASSERT_GT(settings.size(), 100u);
  std::size_t answered = 0;
  for (const std::string& name : settings) {
    auto rows = run_question(*session, "SELECT current_setting('" + name + "') AS v", never);
    if (!rows) {
      expect_no_path(ask_error_text(rows.error()));
      continue;
    }
    ++answered;
    for (const auto& row : rows->rows) expect_no_path(row[0].value_or(""));
  }
  EXPECT_GT(answered, 100u);
}

// A file cut short, so that DuckDB cannot read its end.
void cut_tail(const std::filesystem::path& path, std::uintmax_t bytes) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - bytes);
}

TEST_F(Hostile, DamagedFilesFailWithoutTheirPaths) {
  // An input whose catalog is whole but whose last data block is gone: the question fails while
  // it reads, and DuckDB names the file.
  // Its data is written after a table that is then dropped, so that the catalog moves into the
  // room that table left and the data ends the file.
  const auto input = ws.run_folder("42") / "live" / "bank.duckdb";
  std::filesystem::remove(input);
  pelcro::testing::write_duckdb(
      input,
      "CREATE TABLE a AS SELECT i, md5(i::VARCHAR) AS s FROM range(100000) t(i); CHECKPOINT; "
      "CREATE TABLE data AS SELECT i, md5(i::VARCHAR) AS s FROM range(100000) t(i); CHECKPOINT; "
      "DROP TABLE a; CHECKPOINT; CREATE TABLE t3 AS SELECT 1 AS x; CHECKPOINT;");
  cut_tail(input, 262'144);
  auto answer = ask("SELECT max(s) FROM input_bank", 1'000'000);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, "refused") << answer->object.dump();
  expect_no_path(answer->object.dump());
  EXPECT_NE(answer->object.dump().find("<input_bank of run 42>"), std::string::npos)
      << answer->object.dump();

  // A results file cut short fails the session before the question runs.
  const auto results = ws.run_folder("42") / "results.duckdb";
  cut_tail(results, std::filesystem::file_size(results) / 2);
  auto failed = ask("SELECT 1", 5);
  ASSERT_FALSE(failed);
  expect_no_path(describe_error(failed.error()));
  EXPECT_NE(describe_error(failed.error()).find("<results of run 42>"), std::string::npos)
      << describe_error(failed.error());
}

}  // namespace
}  // namespace pelcro::ask
