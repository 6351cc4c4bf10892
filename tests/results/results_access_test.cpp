#include "results/results_access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "results_fixture.hpp"
#include "support/current_directory.hpp"
#include "support/duckdb_files.hpp"
#include "support/hostile_files.hpp"
#include "support/waits.hpp"

namespace pelcro::results {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WrittenRun;

TEST(ResultsAccess, ThePathIsTheRunsResultsFile) {
  EXPECT_EQ(results_path("/w", "run-7"), fs::path("/w/runs/run-7/results.duckdb"));
}

TEST(ResultsAccess, AMissingFileDoesNotExistAndIsNotCreated) {
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  auto opened = open_results(testing::one_call(path));
  ASSERT_FALSE(opened);
  EXPECT_EQ(describe_error(opened.error()), path.string() + " does not exist");
  EXPECT_TRUE(testing::is_results_message(opened.error()));
  EXPECT_FALSE(opened.error().is_refusal());
  EXPECT_FALSE(fs::exists(path));
  auto next = next_group_id(testing::one_call(path));
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), path.string() + " does not exist");
}

TEST(ResultsAccess, AGroupBelowZeroIsNamed) {
  WrittenRun run(testing::matched_run(2), {.match_group = {{.group_id = -7}, {.group_id = -2}}});
  auto next = next_group_id(testing::one_call(run.path));
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), "group -7 cannot be read: its id is below 0");
}

struct BadFileCase {
  std::string name;
  std::function<void(const fs::path&)> make;
  bool duckdb = false;  // a DuckDB database, refused by DuckDB's own text
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class ABadResultsFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ABadResultsFile, FailsWithDuckDbsText) {
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  fs::create_directories(path.parent_path());
  GetParam().make(path);
  auto next = next_group_id(testing::one_call(path));
  ASSERT_FALSE(next);
  EXPECT_TRUE(testing::is_duckdb_failure(next.error())) << describe_error(next.error());
  if (GetParam().duckdb) {
    EXPECT_FALSE(describe_error(next.error()).empty());
  } else {
    EXPECT_EQ(describe_error(next.error()), path.string() + " is not a DuckDB database");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ABadResultsFile,
    ::testing::Values(
        BadFileCase{"Empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary).flush(); }},
        BadFileCase{"Garbage",
                    [](const fs::path& p) {
                      std::ofstream out(p, std::ios::binary);
                      for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(i * 7));
                    }},
        BadFileCase{"Sparse40GB",
                    [](const fs::path& p) { pelcro::testing::make_sparse(p, 40ull << 30); }},
        BadFileCase{"Sqlite", [](const fs::path& p) { pelcro::testing::make_sqlite(p); }},
        BadFileCase{"WithoutMatchGroup",
                    [](const fs::path& p) {
                      pelcro::testing::write_results_file(p, testing::matched_run(1), {},
                                                          {.omit = {"match_group"}});
                    },
                    true}),
    pelcro::testing::CaseName{});

// What stands at the path is not opened at all unless it is a regular file.
TEST(ResultsAccess, AFolderIsNotARegularFile) {
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  fs::create_directories(path);
  auto next = next_group_id(testing::one_call(path));
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), path.string() + " is not a regular file");
}

// What stands at the path, or at its log, and is no regular file is never handed to DuckDB: a
// named pipe or the server's own input would block the open for good.
struct EntryCase {
  std::string name;
  std::string at;  // "" for results.duckdb itself, ".wal" for its log
  std::function<void(const fs::path&)> make;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// Standard input is made a pipe that nothing writes to, whatever the test was started with: the
// link to /dev/stdin then names no regular file, and a reader that opened it would wait forever.
class NotARegularFile : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    writer_ = ends[1];
    if (ends[0] == 0) return;  // standard input was closed: the pipe took its place
    saved_ = ::dup(0);
    ASSERT_EQ(::dup2(ends[0], 0), 0);
    ::close(ends[0]);
  }
  void TearDown() override {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    } else {
      ::close(0);
    }
    ::close(writer_);
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

TEST_P(NotARegularFile, FailsAtOnceNamingTheEntry) {
  WrittenRun run(testing::matched_run(1));
  const fs::path entry = run.path.string() + GetParam().at;
  fs::remove(entry);
  GetParam().make(entry);
  auto next = next_group_id(testing::one_call(run.path));
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), entry.string() + " is not a regular file");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NotARegularFile,
    ::testing::Values(
        EntryCase{"fifo", "", pelcro::testing::make_fifo},
        EntryCase{"fifo_log", ".wal", pelcro::testing::make_fifo},
        EntryCase{"standard_input", "",
                  [](const fs::path& p) { pelcro::testing::make_link(p, "/dev/stdin"); }},
        EntryCase{"standard_input_log", ".wal",
                  [](const fs::path& p) { pelcro::testing::make_link(p, "/dev/stdin"); }},
        EntryCase{"folder_log", ".wal", [](const fs::path& p) { fs::create_directories(p); }}),
    pelcro::testing::CaseName{});

TEST(ResultsAccess, AViewCannotReadAFileOutside) {
  pelcro::testing::OutsideFile outside;
  WrittenRun run(testing::matched_run(2));
  pelcro::testing::view_reading_outside(run.path, outside.path());
  const std::string error = run.page_error({});
  EXPECT_EQ(error, run.path.string() + " is not read: it holds the view prepared_left");
  EXPECT_EQ(error.find(outside.content()), std::string::npos);
  EXPECT_FALSE(outside.was_read());
}

// A relative workspace path DuckDB could take for a MotherDuck database is opened as a file.
TEST(ResultsAccess, ARelativePathIsALocalFile) {
  pelcro::testing::WorkspaceBuilder parent;
  pelcro::testing::write_results_file(
      parent.folder() / "md:ws" / "runs" / "run-1" / "results.duckdb", testing::matched_run(3));
  pelcro::testing::CurrentDirectory here(parent.folder());
  EXPECT_EQ(next_group_id(testing::one_call(results_path("md:ws", "run-1"))).value(), 3);
}

// ---- one call, one file -----------------------------------------------------------------------

struct ChangeCase {
  std::string name;
  std::function<void(const fs::path&)> change;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class AFileChangedBetweenOpens : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(AFileChangedBetweenOpens, FailsTheCallAtTheNextOpen) {
  WrittenRun run(testing::matched_run(3));
  int opens = 0;
  ResultsFile file(run.path, [&] {
    if (++opens == 2) GetParam().change(run.path);
  });
  std::vector<GroupRow> rows;
  PushGroupRow push{rows};
  auto walk = for_each_group(file, run.record, {}, push);
  ASSERT_FALSE(walk);
  EXPECT_EQ(describe_error(walk.error()),
            run.path.string() + " changed while it was read; nothing was served");
  EXPECT_TRUE(testing::is_results_message(walk.error()));
  EXPECT_EQ(opens, 2);
  EXPECT_TRUE(rows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AFileChangedBetweenOpens,
    ::testing::Values(
        ChangeCase{"replaced",
                   [](const fs::path& p) {
                     const fs::path other = p.string() + ".new";
                     pelcro::testing::write_results_file(other, testing::matched_run(5));
                     fs::rename(other, p);
                   }},
        ChangeCase{"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; }},
        ChangeCase{"touched",
                   [](const fs::path& p) {
                     fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
                   }}),
    pelcro::testing::CaseName{});

TEST(ResultsAccess, TheSameFileServesEveryOpenOfACall) {
  WrittenRun run(testing::matched_run(3));
  int opens = 0;
  ResultsFile file(run.path, [&] { ++opens; });
  EXPECT_EQ(next_group_id(file).value(), 3);
  std::vector<GroupRow> rows;
  PushGroupRow push{rows};
  ASSERT_TRUE(for_each_group(file, run.record, {}, push));
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_GT(opens, 2);
}

// A session remembers the files it found free of views and macros by identity and change
// time: a file changed since is checked again, and one refused is never remembered.
TEST(ResultsAccess, ACheckedFileIsRememberedOnlyWhileItIsUnchanged) {
  WrittenRun run(testing::matched_run(2));
  CatalogChecks checks;
  for (int call = 0; call < 2; ++call) {
    ResultsFile file(run.path, &checks);
    EXPECT_EQ(next_group_id(file).value(), 2);
  }
  auto checked = check_duckdb_file(run.path);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checks.holds(*checked));
  DuckDbFile status_changed = *checked;
  ++status_changed.changed_ns;
  EXPECT_FALSE(checks.holds(status_changed));

  pelcro::testing::write_duckdb(run.path,
                                "CREATE VIEW settings AS SELECT * FROM duckdb_settings()");
  ResultsFile file(run.path, &checks);
  auto next = next_group_id(file);
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()),
            run.path.string() + " is not read: it holds the view settings");
  auto changed = check_duckdb_file(run.path);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(checks.holds(*changed));
}

// ---- statements bounded in time ---------------------------------------------------------------

// The statements of one open stop at its bound, whatever they are; a file's own object that
// could run past it is refused before anything is read (below).
TEST(ResultsAccess, AnEndlessStatementIsStoppedAtTheStatementBound) {
  WrittenRun run(testing::matched_run(1));
  // Long enough for the open and its look at the catalog on a loaded machine.
  ResultsFile file(run.path, {}, std::chrono::seconds(3));
  auto connection = open_results(file);
  ASSERT_TRUE(connection) << describe_error(connection.error());
  const auto started = std::chrono::steady_clock::now();
  auto read = connection->for_each_row(
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r",
      [](DuckDbRow&) {});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read);
  EXPECT_EQ(describe_error(read.error()),
            "a statement on " + run.path.string() + " ran for more than 3 s and was stopped");
  EXPECT_LT(took, std::chrono::seconds(3) + pelcro::testing::kPastTheBound);
}

// The call's deadline bounds the statements of every open, and once it has passed no open
// starts: however many opens a walk makes, it ends by the deadline.
TEST(ResultsAccess, TheCallsDeadlineStopsAStatementAndEveryLaterOpen) {
  WrittenRun run(testing::matched_run(1));
  ResultsFile file(run.path, std::chrono::steady_clock::now() + std::chrono::seconds(3));
  auto connection = open_results(file);
  ASSERT_TRUE(connection) << describe_error(connection.error());
  auto read = connection->for_each_row(
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r",
      [](DuckDbRow&) {});
  ASSERT_FALSE(read);
  const std::string passed = "the results of run " + run.path.parent_path().filename().string() +
                             " were not read: reading them passed the time this call may take";
  EXPECT_EQ(describe_error(read.error()), passed);
  EXPECT_TRUE(read.error().is_refusal());
  auto again = next_group_id(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(describe_error(again.error()), passed);
}

// ---- the first open, tried where it can be stopped ------------------------------------------

// Stands for the process that opens a file first: answers each try with `trial`, of the file
// it was given, and counts.
struct ScriptedTrier : OpenTrier {
  explicit ScriptedTrier(OpenTrial answer) : trial(std::move(answer)) {}
  OpenTrial try_open(const DuckDbFile& file, std::chrono::steady_clock::time_point) override {
    ++tried;
    OpenTrial given = trial;
    if (given.end == OpenTrial::End::Opened) given.opened = file.identity;
    return given;
  }
  OpenTrial trial;
  int tried = 0;
};

struct TrialCase {
  std::string name;
  OpenTrial trial;
  std::chrono::seconds deadline_in;  // 0: the call has no deadline
  // The call's error, with {path} and {run} standing for the file's; empty: the file is read.
  std::string error;
};
void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.name; }

std::string with_file(std::string text, const fs::path& path) {
  for (auto [mark, value] : {std::pair{"{path}", path.string()},
                             std::pair{"{run}", path.parent_path().filename().string()}}) {
    if (const auto at = text.find(mark); at != std::string::npos)
      text.replace(at, std::string_view(mark).size(), value);
  }
  return text;
}

class AFirstOpenTried : public ::testing::TestWithParam<TrialCase> {};

TEST_P(AFirstOpenTried, DecidesWhetherTheFileIsOpenedHere) {
  WrittenRun run(testing::matched_run(2));
  ScriptedTrier trier(GetParam().trial);
  CatalogChecks checks;
  const auto deadline = GetParam().deadline_in.count() == 0
                            ? kNoDeadline
                            : std::chrono::steady_clock::now() + GetParam().deadline_in;
  ResultsFile file(run.path, deadline, &checks, &trier);
  auto next = next_group_id(file);
  EXPECT_EQ(trier.tried, 1);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(next) << describe_error(next.error());
    EXPECT_EQ(*next, 2);
    return;
  }
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), with_file(GetParam().error, run.path));
}

constexpr const char* kPassed =
    "the results of run {run} were not read: reading them passed the time this call may take";

INSTANTIATE_TEST_SUITE_P(
    Trials, AFirstOpenTried,
    ::testing::Values(
        TrialCase{"quick", {.end = OpenTrial::End::Opened, .took = 1ms}, 600s, ""},
        TrialCase{"quick_without_a_deadline", {.end = OpenTrial::End::Opened, .took = 1ms}, 0s, ""},
        // Two opens of that time would pass the deadline: none is made here.
        TrialCase{"slower_than_half_the_time_left",
                  {.end = OpenTrial::End::Opened, .took = 400s},
                  600s,
                  kPassed},
        TrialCase{"stopped_at_the_deadline", {.end = OpenTrial::End::TimedOut}, 600s, kPassed},
        TrialCase{"stopped_at_the_statement_bound",
                  {.end = OpenTrial::End::TimedOut},
                  0s,
                  "{path} was not read: opening it took more than 10 s"},
        TrialCase{"cancelled",
                  {.end = OpenTrial::End::Cancelled},
                  600s,
                  "the results of run {run} were not read: the call was cancelled"},
        TrialCase{"its_process_crashed",
                  {.end = OpenTrial::End::Failed,
                   .why = "the process running it ended by signal 11 before answering"},
                  600s,
                  "{path} could not be opened: the process running it ended by signal 11 "
                  "before answering"}),
    pelcro::testing::CaseName{});

// A time is kept for the session while the file is unchanged; a try that did not open the
// file leaves none, so the next call tries again.
TEST(ResultsAccess, AFirstOpensTimeIsKeptWhileTheFileIsUnchanged) {
  WrittenRun run(testing::matched_run(2));
  CatalogChecks checks;
  const auto read = [&](OpenTrier& trier) {
    ResultsFile file(run.path, std::chrono::steady_clock::now() + 600s, &checks, &trier);
    return next_group_id(file);
  };
  ScriptedTrier stopped({.end = OpenTrial::End::TimedOut});
  EXPECT_FALSE(read(stopped));
  EXPECT_FALSE(read(stopped));
  EXPECT_EQ(stopped.tried, 2);

  ScriptedTrier quick({.end = OpenTrial::End::Opened, .took = 1ms});
  for (int call = 0; call < 2; ++call) EXPECT_EQ(read(quick).value(), 2);
  EXPECT_EQ(quick.tried, 1);
  fs::last_write_time(run.path, fs::last_write_time(run.path) + 1s);
  EXPECT_EQ(read(quick).value(), 2);
  EXPECT_EQ(quick.tried, 2);
}

// A trial of another file than the one the call holds (the path swapped meanwhile) says
// nothing of this one's open: the call is refused as a changed file and no time is kept.
TEST(ResultsAccess, ATrialOfAnotherFileIsNoTrialOfThisOne) {
  WrittenRun run(testing::matched_run(2));
  struct OtherFile : OpenTrier {
    OpenTrial try_open(const DuckDbFile&, std::chrono::steady_clock::time_point) override {
      ++tried;
      return {.end = OpenTrial::End::Opened, .took = 1ms, .opened = FileIdentity{1, 2, 3, 4}};
    }
    int tried = 0;
  } trier;
  CatalogChecks checks;
  for (int call = 1; call <= 2; ++call) {
    ResultsFile file(run.path, std::chrono::steady_clock::now() + 600s, &checks, &trier);
    auto next = next_group_id(file);
    ASSERT_FALSE(next);
    EXPECT_EQ(describe_error(next.error()),
              run.path.string() + " changed while it was read; nothing was served");
    EXPECT_EQ(trier.tried, call);
  }
}

// A first open whose trial failed leaves the call without a file: its next open tries again
// rather than opening the file here unbounded.
TEST(ResultsAccess, AnOpenAfterAFailedTrialTriesAgain) {
  WrittenRun run(testing::matched_run(2));
  ScriptedTrier stopped({.end = OpenTrial::End::TimedOut});
  ResultsFile file(run.path, std::chrono::steady_clock::now() + 600s, nullptr, &stopped);
  EXPECT_FALSE(next_group_id(file));
  EXPECT_FALSE(next_group_id(file));
  EXPECT_EQ(stopped.tried, 2);
}

// The call reads the file it first opened through the descriptor it held: one renamed away
// after the trial is still the one DuckDB opens (a named pipe put at the path would hold an
// open by name), and the call is then refused, the path no longer naming it.
TEST(ResultsAccess, TheFileTriedIsTheFileOpened) {
  WrittenRun run(testing::matched_run(2));
  const fs::path aside = run.path.parent_path() / "aside.duckdb";
  struct Swapping : OpenTrier {
    fs::path path, aside;
    OpenTrial try_open(const DuckDbFile& file, std::chrono::steady_clock::time_point) override {
      fs::rename(path, aside);
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return {.end = OpenTrial::End::Opened, .took = 1ms, .opened = file.identity};
    }
  } trier;
  trier.path = run.path;
  trier.aside = aside;
  // Within the statement bound, so that an open held by the pipe would end at the call's
  // deadline with its own sentence.
  ResultsFile file(run.path, std::chrono::steady_clock::now() + 5s, nullptr, &trier);
  auto next = next_group_id(file);
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()),
            run.path.string() + " changed while it was read; nothing was served");
}

// A results file whose bytes were damaged after DuckDB wrote them is named, with DuckDB's
// words and what to do.
TEST(ResultsAccess, ADamagedFileIsNamedWithWhatToDo) {
  WrittenRun run(testing::matched_run(2));
  {
    std::fstream bytes(run.path, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(3 * 4096 + 64);
    bytes << std::string(4096, 'x');
  }
  ResultsFile file(run.path);
  auto next = next_group_id(file);
  ASSERT_FALSE(next);
  const std::string text = describe_error(next.error());
  const std::string head = run.path.string() + " is damaged (IO Error: ";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  const std::string tail = "), so the results of run " +
                           run.path.parent_path().filename().string() +
                           " cannot be read; restore the run's results from a backup of the "
                           "workspace";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// ---- what a file holds besides tables ----------------------------------------------------------

// DuckDB plans a view, or a macro a statement calls, past every interrupt; a file's macro
// stands before DuckDB's function of its name; a view can show the settings. Each is refused
// at the call's first open, naming it, before any statement names a table.
struct ObjectCase {
  std::string name;
  std::string sql;      // run on the written results
  std::string refusal;  // after "{path} is not read: it holds the "
};
void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name; }

std::string self_join(int count) {
  std::string sql = "SELECT g0.* FROM kept_group g0";
  for (int n = 1; n < count; ++n) {
    sql += " JOIN kept_group g" + std::to_string(n) + " ON g" + std::to_string(n) +
           ".group_id = g" + std::to_string(n - 1) + ".group_id";
  }
  return sql;
}

class AFileHoldingAViewOrMacro : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(AFileHoldingAViewOrMacro, IsRefusedAtOnceNamingIt) {
  WrittenRun run(testing::matched_run(2));
  pelcro::testing::write_duckdb(run.path, GetParam().sql);
  const auto started = std::chrono::steady_clock::now();
  auto next = next_group_id(testing::one_call(run.path));
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()),
            run.path.string() + " is not read: it holds the " + GetParam().refusal);
  EXPECT_TRUE(testing::is_results_message(next.error()));
  // Planned, the first case takes many minutes and the second never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - started, pelcro::testing::kHangWait);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, AFileHoldingAViewOrMacro,
    ::testing::Values(
        ObjectCase{"view_of_a_300_way_join",
                   "ALTER TABLE match_group RENAME TO kept_group; CREATE VIEW match_group AS " +
                       self_join(300),
                   "view match_group"},
        ObjectCase{"endless_view",
                   "DROP TABLE match_group; CREATE VIEW match_group AS WITH RECURSIVE r(n) AS "
                   "(SELECT 1 UNION ALL "
                   "SELECT n + 1 FROM r) SELECT n::BIGINT AS group_id FROM r",
                   "view match_group"},
        ObjectCase{"view_of_the_settings",
                   "CREATE VIEW settings AS SELECT * FROM duckdb_settings()", "view settings"},
        ObjectCase{"macro_in_place_of_coalesce",
                   "ALTER TABLE match_group RENAME TO kept_group; CREATE TABLE match_group AS FROM "
                   "kept_group; "
                   "CREATE MACRO coalesce(a, b) AS (SELECT count(*) FROM (" +
                       self_join(300) + "))",
                   "macro coalesce"},
        ObjectCase{"table_macro",
                   "CREATE MACRO everything() AS TABLE SELECT * FROM duckdb_settings()",
                   "macro everything"},
        ObjectCase{"unprintable_name",
                   "CREATE VIEW \"a\x01"
                   "b\" AS SELECT 1",
                   "view a\uFFFDb"}),
    pelcro::testing::CaseName{});

// A column of match_group's own named rowid, in any case, stands for DuckDB's row number, and
// so for the order that tells which of a group's rows is its last: the file is refused at the
// call's first open. The name in any other table hides nothing the reader reads.
struct RowidCase {
  std::string name;
  std::string sql;  // run on the written results
  bool refused;
};
void PrintTo(const RowidCase& c, std::ostream* os) { *os << c.name; }

class AColumnNamedRowid : public ::testing::TestWithParam<RowidCase> {};

TEST_P(AColumnNamedRowid, InMatchGroupIsRefused) {
  WrittenRun run(testing::matched_run(2));
  pelcro::testing::write_duckdb(run.path, GetParam().sql);
  auto next = next_group_id(testing::one_call(run.path));
  if (!GetParam().refused) {
    EXPECT_EQ(next.value(), 2);
    return;
  }
  ASSERT_FALSE(next);
  EXPECT_EQ(
      describe_error(next.error()),
      run.path.string() + " is not read: its table match_group declares a column named rowid");
  EXPECT_TRUE(testing::is_results_message(next.error()));
}

INSTANTIATE_TEST_SUITE_P(
    Columns, AColumnNamedRowid,
    ::testing::Values(RowidCase{"in_match_group",
                                "ALTER TABLE match_group ADD COLUMN rowid BIGINT DEFAULT 0", true},
                      RowidCase{"in_match_group_in_capitals",
                                "ALTER TABLE match_group ADD COLUMN \"ROWID\" BIGINT DEFAULT 0",
                                true},
                      RowidCase{"in_match_member",
                                "ALTER TABLE match_member ADD COLUMN rowid BIGINT DEFAULT 0",
                                false}),
    pelcro::testing::CaseName{});

// ---- links and logs ----------------------------------------------------------------------------

// A file reached through a link is read as the file it leads to, wherever that lies.
TEST(ResultsAccess, AFileLinkedFromOutsideIsRead) {
  WrittenRun outside(testing::matched_run(3));
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  pelcro::testing::make_link(path, outside.path);
  EXPECT_EQ(next_group_id(testing::one_call(path)).value(), 3);
}

// A log DuckDB would apply to what it reads, or pass over beside a link, is never read past.
TEST(ResultsAccess, AFileWithAWriteAheadLogIsRefused) {
  WrittenRun run(testing::matched_run(3));
  const fs::path log = run.path.string() + ".wal";
  std::ofstream(log, std::ios::binary) << "log";
  auto next = next_group_id(testing::one_call(run.path));
  ASSERT_FALSE(next);
  EXPECT_EQ(
      describe_error(next.error()),
      run.path.string() + " cannot be read while its write-ahead log " + log.string() + " exists");
}

TEST(ResultsAccess, ALogBesideTheFileALinkLeadsToIsRefused) {
  WrittenRun outside(testing::matched_run(3));
  const fs::path log = outside.path.string() + ".wal";
  std::ofstream(log, std::ios::binary) << "log";
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  pelcro::testing::make_link(path, outside.path);
  auto next = next_group_id(testing::one_call(path));
  ASSERT_FALSE(next);
  EXPECT_EQ(
      describe_error(next.error()),
      path.string() + " cannot be read while its write-ahead log " + log.string() + " exists");
}

TEST(ResultsAccess, NextGroupIdIsOnePastTheLargest) {
  WrittenRun empty(testing::matched_run(0));
  EXPECT_EQ(next_group_id(testing::one_call(empty.path)).value(), 0);
  WrittenRun holed(testing::matched_run(2), {.match_group = {{.group_id = 9}}});
  EXPECT_EQ(next_group_id(testing::one_call(holed.path)).value(), 10);
}

TEST(ResultsAccess, ReadingLeavesTheFileAsItWas) {
  WrittenRun run(testing::matched_run(3));
  const auto size = fs::file_size(run.path);
  const auto written = fs::last_write_time(run.path);
  EXPECT_EQ(run.walk({}).size(), 3u);
  EXPECT_EQ(fs::file_size(run.path), size);
  EXPECT_EQ(fs::last_write_time(run.path), written);
  EXPECT_FALSE(fs::exists(fs::path(run.path.string() + ".wal")));
}

}  // namespace
}  // namespace pelcro::results
