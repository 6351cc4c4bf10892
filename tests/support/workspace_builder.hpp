#pragma once
// The test workspace builder: a temporary workspace folder holding a "control.sqlite" made from
// the test schema, and helpers that add the rows tests need. It writes through a raw SQLite
// connection of its own (foreign keys off, so a test can store rows a reader must cope with).
// Setup failures throw std::runtime_error with SQLite's message: a broken fixture should stop
// the test at once, and GoogleTest reports the text.
#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelcro::testing {

// A value for one column of a row the builder inserts.
class Value {
 public:
  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  template <std::integral T>
  Value(T v) : kind_(Kind::Integer), integer_(static_cast<std::int64_t>(v)) {}
  Value(double v) : kind_(Kind::Real), real_(v) {}
  Value(const char* v) : kind_(Kind::Text), bytes_(v) {}
  Value(std::string v) : kind_(Kind::Text), bytes_(std::move(v)) {}
  Value(std::string_view v) : kind_(Kind::Text), bytes_(v) {}
  template <class T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}
  // A BLOB holding these bytes (SQLite never converts a blob to another class).
  static Value blob(std::string bytes);

  enum class Kind { Null, Integer, Real, Text, Blob };
  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::string& bytes() const { return bytes_; }

 private:
  Kind kind_ = Kind::Null;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string bytes_{};
};

struct Cell {
  std::string column{};
  Value value{};
};

// Creates a control database from the test schema at `path` (which must not exist) and sets
// its user_version (34 unless a test asks for another).
void create_control_database(const std::filesystem::path& path, std::int64_t user_version = 34);

struct ConnectionLimits {
  std::uint32_t max_steps = 20;
  std::uint32_t max_seconds = 600;
  std::int64_t max_rows = 100000;
  std::int64_t confirm_above = 1000000;
  std::string acknowledged = "ann";
};

struct ConnectionSpec {
  std::string id = "c1";
  std::string name = "Claude";
  std::string created_by = "ann";
  std::int64_t created_at = 1'000'000;
  // The latest change's enabled value (1 enables); none writes no change row.
  std::optional<std::int64_t> enabled = 1;
  std::string changed_by = "ann";
  std::int64_t changed_at = 2'000'000;
  std::optional<ConnectionLimits> limits = ConnectionLimits{};
};

struct RunSpec {
  std::string id{};
  std::string recon = "r1";
  std::string state = "done";
  std::optional<std::string> stage{};
  std::optional<std::int64_t> percent{};
  std::string config_hash = "cfg1";
  std::optional<std::string> origin = "app";
  std::optional<std::string> requested_by = "ann";
  std::optional<std::string> request{};
  std::int64_t queued_at = 10'000'000;
  std::optional<std::int64_t> started_at = 11'000'000;
  std::optional<std::int64_t> bound_at{};
  std::optional<std::int64_t> finished_at = 12'000'000;
  std::int64_t cancel_requested = 0;
  std::optional<std::string> error{};
  std::optional<std::string> cancelled_at_source{};
  std::optional<std::string> rerun_of{};
  std::optional<std::string> restart_of{};
  std::optional<std::int64_t> discarded_at{};
  std::optional<std::string> superseded_by{};
  std::optional<std::string> not_reproducible{};
  std::optional<std::int64_t> groups{};
  std::optional<std::int64_t> matched{};
  std::optional<std::int64_t> breaks{};
  std::optional<std::string> result_digest{};
  std::optional<std::string> note{};
  std::optional<std::string> run_date{};
};

struct RunInputSpec {
  std::string run_id{};
  std::uint32_t position = 0;
  std::string name = "left";
  std::optional<std::string> dataset_id{};
  std::optional<std::int64_t> version{};
  std::int64_t live = 0;
  std::string coordinate = "{}";
  std::optional<std::int64_t> staged_at{};
  std::int64_t rows = 0;
  std::string digest = "d";
};

struct ProposalSpec {
  std::string connection = "c1";
  std::string session = "0123456789abcdef";
  std::string client = "test-client";
  std::string kind = "run";
  std::optional<std::string> recon = "r1";
  std::string target = "r1";
  std::string request = R"({"kind":"run"})";
  std::string evidence = "{}";
  std::string base = "{}";
  std::string fingerprint = "fp";
  std::int64_t made_at = 3'000'000;
};

struct DecisionSpec {
  std::int64_t proposal = 0;
  std::string kind = "accepted";
  std::optional<std::string> reason{};
  std::string by = "ann";
  std::int64_t at = 4'000'000;
  std::string outcome = "{}";
};

struct InvestigationSpec {
  std::string connection = "c1";
  std::string session = "0123456789abcdef";
  std::string client = "test-client";
  std::string question = "why?";
  std::int64_t max_steps = 20;
  std::int64_t max_seconds = 600;
  std::int64_t max_rows = 100000;
  std::int64_t begun_at = 5'000'000;
};

struct ResolutionSpec {
  std::string run{};
  std::string kind = "match";
  std::optional<std::int64_t> batch{};
  std::string actor = "ann";
  std::string origin = "app";
  std::int64_t at = 6'000'000;
  std::string reason = "";
  std::string detail = "{}";
  // (entry, role) in the order they are recorded.
  std::vector<std::pair<std::int64_t, std::string>> entries{};
  struct Member {
    std::int64_t entry = 0;
    std::int64_t side = 0;
    std::string rid = "0";
    std::int64_t row = 0;
    std::string role = "member";
  };
  std::vector<Member> made{};
};

// A workspace folder in the system's temporary folder, removed with everything in it when
// the builder is dropped.
class WorkspaceBuilder {
 public:
  // Creates the folder and its control database at `user_version`.
  explicit WorkspaceBuilder(std::int64_t user_version = 34);
  // The same at `folder`, a path of the caller's choosing whose parent exists (for tests of
  // folder names); the folder must not exist yet, and is removed like a temporary one.
  explicit WorkspaceBuilder(const std::filesystem::path& folder, std::int64_t user_version = 34);
  WorkspaceBuilder(const WorkspaceBuilder&) = delete;
  WorkspaceBuilder& operator=(const WorkspaceBuilder&) = delete;
  ~WorkspaceBuilder();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path control_path() const { return folder_ / "control.sqlite"; }
  // The folder runs/<run id>, created when absent.
  std::filesystem::path run_folder(std::string_view run_id) const;
  sqlite3* db() const { return db_; }

  // Runs SQL (several statements allowed).
  void exec(std::string_view sql);
  // Inserts one row; gives its rowid.
  std::int64_t insert(std::string_view table, std::initializer_list<Cell> cells);
  std::int64_t insert(std::string_view table, const std::vector<Cell>& cells);
  // The first column of the first row of `sql` as an integer (0 when there is no row), for
  // tests that count rows the program wrote.
  std::int64_t scalar(std::string_view sql);

  void add_workspace(std::string_view id = "ws1", std::string_view name = "Books");
  void add_recon(std::string_view id, std::string_view name, std::int64_t created_at = 1'000,
                 std::string_view created_by = "ann");
  // An accepted configuration version with its input datasets.
  void add_recon_version(std::string_view recon, std::int64_t version,
                         const std::vector<std::string>& datasets = {},
                         std::string_view config = "match on id", std::int64_t accepted_at = 2'000,
                         std::string_view accepted_by = "ann");
  // The connection, its change row (when `enabled` is set) and its limits (when set).
  void add_connection(const ConnectionSpec& spec = {});
  std::int64_t add_connection_change(std::string_view connection, std::int64_t enabled,
                                     std::int64_t at, std::string_view by = "ann");
  void add_run(const RunSpec& spec);
  void add_run_input(const RunInputSpec& spec);
  std::int64_t add_proposal(const ProposalSpec& spec = {});
  std::int64_t add_decision(const DecisionSpec& spec);
  std::int64_t add_investigation(const InvestigationSpec& spec = {});
  std::int64_t add_resolution(const ResolutionSpec& spec);

 private:
  void open_database(std::int64_t user_version);

  std::filesystem::path folder_{};
  sqlite3* db_ = nullptr;
};

}  // namespace pelcro::testing
