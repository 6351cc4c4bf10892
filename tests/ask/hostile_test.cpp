// Questions that try to reach outside their run: each is refused (or, for a scan hidden behind
// a CTE, held to the threshold), and neither the workspace nor the working folder changes by a
// byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "ask/answer.hpp"
#include "ask_workspace.hpp"
#include "support/case_name.hpp"

namespace pelcro::ask {
namespace {

using Snapshot = std::map<std::string, std::string>;

// Every file under `folder` with its bytes.
Snapshot snapshot(const std::filesystem::path& folder) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = entry.is_regular_file()
                                       ? std::string(std::istreambuf_iterator<char>(in), {})
                                       : std::string("<folder>");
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
    ws.add_run_input({.run_id = "42", .name = "bank", .live = 1,
                      .coordinate = pelcro::testing::kCoordinate});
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

  std::filesystem::path working_;
  std::filesystem::path previous_;
};

std::string with_folder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("{ws}"); at != std::string::npos; at = text.find("{ws}")) {
    text.replace(at, 4, folder);
  }
  return text;
}

TEST_P(Hostile, IsRefusedAndChangesNothing) {
  const std::string query = with_folder(GetParam().query, ws.folder().string());
  const Snapshot workspace_before = snapshot(ws.folder());
  const Snapshot working_before = snapshot(working_);
  const std::atomic<bool> never = false;
  // A threshold below items' 20 rows: a scan hidden from the check would run.
  auto answer = answer_question(context(), "42", {}, query, agent_provenance(), 5, never);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, GetParam().kind) << answer->object.dump();
  EXPECT_EQ(snapshot(ws.folder()), workspace_before);
  EXPECT_EQ(snapshot(working_), working_before);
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
        HostileCase{"export", "EXPORT DATABASE 'dump'"},
        HostileCase{"install", "INSTALL httpfs"},
        HostileCase{"load", "LOAD httpfs"},
        HostileCase{"set", "SET enable_external_access = true"},
        HostileCase{"pragma", "PRAGMA enable_profiling"},
        HostileCase{"reset", "RESET threads"},
        HostileCase{"call", "CALL duckdb_settings()"},
        HostileCase{"create a table", "CREATE TABLE r0.x AS SELECT 1"},
        HostileCase{"two statements", "SELECT 1; DROP VIEW items"},
        HostileCase{"a statement after a comment", "SELECT 1 /* x */; COPY items TO 'o.csv'"},
        HostileCase{"a CTE hiding a real scan", "SELECT * FROM items, (WITH items AS (SELECT 1 AS "
                                                "item) SELECT * FROM items) s",
                    "estimate"},
        HostileCase{"a CTE named like a relation in its own body",
                    "WITH items AS (SELECT * FROM items) SELECT * FROM items", "estimate"},
        HostileCase{"deep nesting", "SELECT " + std::string(200, '(') + "1" + std::string(200, ')')},
        HostileCase{"a NUL hiding a second statement",
                    std::string("SELECT 1\0; COPY items TO 'o.csv'", 33)},
        HostileCase{"a 4 MiB text", "COPY items TO 'o.csv' /*" + std::string(4 * 1024 * 1024, 'x') + "*/"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::ask
