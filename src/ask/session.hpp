#pragma once
// The DuckDB session a question runs on: a database held in memory, private to one call, into
// which each asked run's results and input files are attached read-only, with one temporary
// view per relation a question may read (items, left_lines, right_lines, input_<name>), each
// holding the rows of every asked run with the run's id first. Before anything is read through
// it, the session can reach no other file and its configuration is locked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/query_parser.hpp"
#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "common/local_file.hpp"
#include "store/core_error.hpp"

namespace pelcro::ask {

struct AskSettings {
  std::uint64_t memory_limit = 0;        // bytes
  std::optional<std::uint32_t> threads;  // none: the number of processors
  // Where DuckDB may spill; none: nowhere.
  std::optional<std::filesystem::path> temporary_directory;
};

// A relation a question can read: its columns (name, type as DuckDB writes it) in DESCRIBE's
// order, and its rows over every asked run.
struct Relation {
  std::string name;
  std::vector<std::pair<std::string, std::string>> columns;
  std::uint64_t rows = 0;
};

// One asked run as the session attaches it.
struct SessionRun {
  std::string run;
  std::optional<std::filesystem::path> results;
  std::vector<InputFile> inputs;
};

class AskSession {
 public:
  AskSession(AskSession&&) noexcept = default;
  AskSession& operator=(AskSession&&) noexcept = default;
  ~AskSession();

  DuckDbConnection& connection() { return *connection_; }
  QueryParser& parser() { return *parser_; }
  // items, left_lines, right_lines (when a run gave results), then the inputs in the order
  // their names were first met.
  const std::vector<Relation>& relations() const { return relations_; }
  std::span<const std::string> relation_names() const { return names_; }
  const std::vector<UnavailableRelation>& unavailable() const { return unavailable_; }
  // The readable relation of that name (ASCII letters compared without regard to case).
  const Relation* relation(std::string_view name) const;
  // The text with each path of an attached file replaced by a name of ours, "<results of run
  // 42>" or "<input_bank of run 42>": DuckDB's errors name the file they failed on (as written,
  // or resolved as DuckDB opened it), and nothing a question is answered names a path of this
  // machine.
  std::string without_paths(std::string text) const;

 private:
  friend std::expected<AskSession, CoreError> attach_ask_database(std::span<const SessionRun>,
                                                                  std::vector<UnavailableRelation>,
                                                                  const AskSettings&,
                                                                  CatalogChecks*);
  AskSession() = default;
  std::expected<void, CoreError> fill(std::span<const SessionRun> runs, const AskSettings& settings,
                                      CatalogChecks* checks);
  // The forms of a file's path that an error may show, each with the name that replaces it.
  void hide_path(const std::filesystem::path& path, const std::string& name);

  // Declared in the order they are opened, so each closes before what it depends on.
  std::unique_ptr<DuckDbDatabase> database_;
  std::unique_ptr<DuckDbConnection> connection_;
  std::unique_ptr<QueryParser> parser_;
  std::vector<Relation> relations_;
  std::vector<std::string> names_;
  std::vector<UnavailableRelation> unavailable_;
  std::vector<std::pair<std::string, std::string>> hidden_paths_;  // longest path first
};

// The session over the runs, the run asked about first: the default memory figure, threads by
// processors, nowhere to spill. A failure of DuckDB (a file that is not a DuckDB database, one
// that vanished) is a CoreError of DuckDB's text.
std::expected<AskSession, CoreError> open_ask_session(std::span<const AskedRun> runs);
// The same with other settings. A file `checks` holds as it is found is not checked for views
// and macros again; one that passes the check is added (none: every file is checked).
std::expected<AskSession, CoreError> open_ask_session(std::span<const AskedRun> runs,
                                                      const AskSettings& settings,
                                                      CatalogChecks* checks = nullptr);

// The default memory figure, threads by processors, nowhere to spill.
AskSettings default_ask_settings();

std::expected<AskSession, CoreError> attach_ask_database(
    std::span<const SessionRun> runs, std::vector<UnavailableRelation> unavailable,
    const AskSettings& settings, CatalogChecks* checks = nullptr);

// Half the physical memory, at most 4 GiB; 2 GiB when it cannot be read.
std::uint64_t default_memory_limit();
// The threads a session with these settings runs: the count asked for, else the processors,
// at most one per 32 MiB of its memory limit, at least 1.
std::uint64_t session_threads(const AskSettings& settings);

// "CASE {column} WHEN 1 THEN 'excluded_by_filter' … WHEN 15 THEN 'matched' END".
std::string reason_case_sql(std::string_view column);
// ", p.\"{name}\"" for each column but item, role, run_id, reason and __plc_row.
std::string prepared_columns_sql(std::span<const std::string> columns);

}  // namespace pelcro::ask
