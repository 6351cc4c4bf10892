/*
 * Turns the spec structs of a test into rows of a SQLite file in a throwaway folder. The database
 * is first created and closed on one connection, then reopened on db_, which the later calls share
 * until the destructor closes it and deletes the folder. The add_ methods only name columns and
 * values. They hand them to insert, which writes one parameterised INSERT and lets bind_value pick
 * the SQLite call for each value's kind. No method checks that the rows a new row refers to are
 * there, so a test adds them itself if its reader needs them.
 */
#include "support/workspace_builder.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <stdexcept>

#include "support/control_schema.hpp"

namespace pelcro::testing {

namespace {

// SQLite keeps one current error per connection, so this must run before another call on db
// replaces the message. A null db gives "no connection" instead.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "no connection"));
}

// The caller owns the connection returned and must close it. Without SQLITE_OPEN_CREATE in the
// flags, a missing file is an error and not a new empty database.
sqlite3* open_raw(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. The message belongs to it,
    // so it is copied before the close frees it; a null db means none could be allocated.
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error(fmt::format("opening {}: {}", path.string(), message));
  }
  return db;
}

// Runs statements until the first that fails. Those before it keep their effect unless the SQL is
// inside a transaction. The text is copied because sqlite3_exec needs a terminating NUL, which a
// string_view does not promise.
void exec_on(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string m = message ? message : "unknown error";
    // sqlite3_exec allocates its message, so it is copied and then released before the throw
    // leaves this function.
    sqlite3_free(message);
    throw std::runtime_error(fmt::format("{}: {}", m, text));
  }
}

// Binds by the kind the Value was built with, so the integer 5 and the text "5" reach SQLite as
// different classes. The index counts from 1.
void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case Value::Kind::Null: rc = sqlite3_bind_null(stmt, index); break;
    case Value::Kind::Integer: rc = sqlite3_bind_int64(stmt, index, v.integer()); break;
    case Value::Kind::Real: rc = sqlite3_bind_double(stmt, index, v.real()); break;
    case Value::Kind::Text:
      // The length is passed, so bytes after an embedded NUL are kept. SQLITE_TRANSIENT makes
      // SQLite take its own copy, so the binding does not depend on how long the Value lives.
      rc = sqlite3_bind_text64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
      break;
    case Value::Kind::Blob:
      rc = sqlite3_bind_blob64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) fail(db, "binding");
}

}  // namespace

// Blobs need a named function because every constructor taking a string makes Text.
Value Value::blob(std::string bytes) {
  Value v;
  v.kind_ = Kind::Blob;
  v.bytes_ = std::move(bytes);
  return v;
}

void create_control_database(const std::filesystem::path& path, std::int64_t user_version) {
  // SQLITE_OPEN_CREATE opens a file that is already there without complaint, so the rule that the
  // path must be new is checked here.
  if (std::filesystem::exists(path)) {
    throw std::runtime_error(fmt::format("{} already exists", path.string()));
  }
  sqlite3* db = open_raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The connection is a bare pointer, so a throw from any of these statements must pass through
  // the catch to close it.
  try {
    // A test database need not survive a power cut: skip the syncs that make setup slow.
    exec_on(db, "PRAGMA synchronous = OFF");
    // One transaction writes the whole schema with a single commit. The synchronous setting comes
    // before it because SQLite refuses to change that inside a transaction.
    exec_on(db, "BEGIN");
    exec_on(db, control_schema_sql());
    exec_on(db, "COMMIT");
    exec_on(db, fmt::format("PRAGMA user_version = {}", user_version));
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

WorkspaceBuilder::WorkspaceBuilder(std::int64_t user_version) {
  // mkdtemp replaces the six X characters in place with a unique ending, so it needs a writable
  // string, which afterwards holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "pelcro-ws-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("could not create a temporary workspace folder");
  }
  folder_ = pattern;
  open_database(user_version);
}

WorkspaceBuilder::WorkspaceBuilder(const std::filesystem::path& folder, std::int64_t user_version)
    : folder_(folder) {
  // create_directory gives false when the folder is already there. Throwing from the constructor
  // means the destructor does not run, so a folder this object did not make is not deleted. A
  // missing parent is not created but throws a filesystem error.
  if (!std::filesystem::create_directory(folder_)) {
    throw std::runtime_error(fmt::format("{} already exists", folder_.string()));
  }
  open_database(user_version);
}

// Needs folder_ to be set and the folder to exist, so both constructors call it last.
void WorkspaceBuilder::open_database(std::int64_t user_version) {
  create_control_database(control_path(), user_version);
  db_ = open_raw(control_path(), SQLITE_OPEN_READWRITE);
  // Another connection, such as that of the program under test, may hold a lock. A statement here
  // then retries for up to 5000 ms before it fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  // The setting belongs to a connection and is not stored in the file, so the one made while
  // creating the database does not carry over.
  exec("PRAGMA synchronous = OFF");
}

WorkspaceBuilder::~WorkspaceBuilder() {
  // The connection is closed before its files are deleted.
  sqlite3_close_v2(db_);
  // The error_code overload reports a failed removal without throwing, which in a destructor would
  // end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path WorkspaceBuilder::run_folder(std::string_view run_id) const {
  auto path = folder_ / "runs" / std::string(run_id);
  std::filesystem::create_directories(path);
  return path;
}

void WorkspaceBuilder::exec(std::string_view sql) { exec_on(db_, sql); }

// Lets callers write the cells in braces; the work is done in the vector overload.
std::int64_t WorkspaceBuilder::insert(std::string_view table, std::initializer_list<Cell> cells) {
  return insert(table, std::vector<Cell>(cells));
}

// For cells id and name in table workspace the SQL is INSERT INTO workspace ("id", "name") VALUES
// (?1, ?2). A cell without a value is bound as NULL explicitly, so a default in the schema does
// not apply to it; leave the cell out to get the default. An empty list gives SQL that SQLite
// rejects.
std::int64_t WorkspaceBuilder::insert(std::string_view table, const std::vector<Cell>& cells) {
  std::string columns;
  std::string placeholders;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      columns += ", ";
      placeholders += ", ";
    }
    // The quotes allow column names that are SQL keywords, such as "by".
    columns += '"' + cells[i].column + '"';
    placeholders += fmt::format("?{}", i + 1);
  }
  const std::string sql =
      fmt::format("INSERT INTO {} ({}) VALUES ({})", table, columns, placeholders);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    fail(db_, sql);
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    bind_value(db_, stmt, static_cast<int>(i + 1), cells[i].value);
  }
  const int rc = sqlite3_step(stmt);
  // Finalized before the result is checked so that the throwing path releases the statement too.
  // The connection still holds the error for fail.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) fail(db_, sql);
  // Meaningful for tables that have a rowid: SQLite does not record inserts into WITHOUT ROWID
  // tables here.
  return sqlite3_last_insert_rowid(db_);
}

// Compiles just the first statement in sql and steps it once, so later statements and rows are
// ignored. A NULL in the first column also reads as 0.
std::int64_t WorkspaceBuilder::scalar(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const std::string text(sql);
  if (sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(db_, text);
  std::int64_t value = 0;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db_, text);
  return value;
}

void WorkspaceBuilder::add_workspace(std::string_view id, std::string_view name) {
  insert("workspace", {{"id", id}, {"name", name}});
}

void WorkspaceBuilder::add_recon(std::string_view id, std::string_view name,
                                 std::int64_t created_at, std::string_view created_by) {
  insert("recon",
         {{"id", id}, {"name", name}, {"created_at", created_at}, {"created_by", created_by}});
}

// The hash is made up from the arguments, for example "hash-r1-2" for version 2 of r1, so it
// differs between versions but does not depend on config.
void WorkspaceBuilder::add_recon_version(std::string_view recon, std::int64_t version,
                                         const std::vector<std::string>& datasets,
                                         std::string_view config, std::int64_t accepted_at,
                                         std::string_view accepted_by) {
  insert("recon_version", {{"recon", recon},
                           {"version", version},
                           {"config_hash", fmt::format("hash-{}-{}", recon, version)},
                           {"config", config},
                           {"preview", "{}"},
                           {"evidence", "{}"},
                           {"vocab", "{}"},
                           {"accepted_at", accepted_at},
                           {"accepted_by", accepted_by}});
  for (const auto& dataset : datasets) {
    insert("recon_input", {{"recon", recon}, {"version", version}, {"dataset", dataset}});
  }
}

void WorkspaceBuilder::add_connection(const ConnectionSpec& spec) {
  insert("agent_connection", {{"id", spec.id},
                              {"name", spec.name},
                              {"created_by", spec.created_by},
                              {"created_at", spec.created_at}});
  // Tests whether the optional is set, not its value: 0 still writes a change row, one that
  // disables, while none writes no row.
  if (spec.enabled) add_connection_change(spec.id, *spec.enabled, spec.changed_at, spec.changed_by);
  if (spec.limits) {
    const auto& l = *spec.limits;
    insert("agent_connection_limit", {{"connection", spec.id},
                                      {"max_steps", l.max_steps},
                                      {"max_seconds", l.max_seconds},
                                      {"max_rows", l.max_rows},
                                      {"confirm_above", l.confirm_above},
                                      {"acknowledged", l.acknowledged}});
  }
}

std::int64_t WorkspaceBuilder::add_connection_change(std::string_view connection,
                                                     std::int64_t enabled, std::int64_t at,
                                                     std::string_view by) {
  return insert("agent_connection_change",
                {{"connection", connection}, {"enabled", enabled}, {"by", by}, {"at", at}});
}

// The fields are stored as given and none is derived from another. The defaults describe a
// finished run, so a test that sets state to something unfinished must also clear finished_at, and
// started_at if it has not begun.
void WorkspaceBuilder::add_run(const RunSpec& s) {
  insert("run", {{"id", s.id},
                 {"state", s.state},
                 {"stage", s.stage},
                 {"percent", s.percent},
                 {"config_hash", s.config_hash},
                 {"recon", s.recon},
                 {"origin", s.origin},
                 {"requested_by", s.requested_by},
                 {"request", s.request},
                 {"queued_at", s.queued_at},
                 {"started_at", s.started_at},
                 {"bound_at", s.bound_at},
                 {"finished_at", s.finished_at},
                 {"cancel_requested", s.cancel_requested},
                 {"error", s.error},
                 {"cancelled_at_source", s.cancelled_at_source},
                 {"rerun_of", s.rerun_of},
                 {"restart_of", s.restart_of},
                 {"discarded_at", s.discarded_at},
                 {"superseded_by", s.superseded_by},
                 {"not_reproducible", s.not_reproducible},
                 {"groups", s.groups},
                 {"matched", s.matched},
                 {"breaks", s.breaks},
                 {"result_digest", s.result_digest},
                 {"note", s.note},
                 {"run_date", s.run_date}});
}

// position is not counted up here: a run with two inputs needs it set on the second, or both are
// stored with 0.
void WorkspaceBuilder::add_run_input(const RunInputSpec& s) {
  insert("run_input", {{"run_id", s.run_id},
                       {"position", s.position},
                       {"name", s.name},
                       {"dataset_id", s.dataset_id},
                       {"version", s.version},
                       {"live", s.live},
                       {"coordinate", s.coordinate},
                       {"staged_at", s.staged_at},
                       {"rows", s.rows},
                       {"digest", s.digest}});
}

std::int64_t WorkspaceBuilder::add_proposal(const ProposalSpec& s) {
  return insert("agent_proposal", {{"connection", s.connection},
                                   {"session", s.session},
                                   {"client", s.client},
                                   {"kind", s.kind},
                                   {"recon", s.recon},
                                   {"target", s.target},
                                   {"request", s.request},
                                   {"evidence", s.evidence},
                                   {"base", s.base},
                                   {"fingerprint", s.fingerprint},
                                   {"made_at", s.made_at}});
}

// proposal defaults to 0, while SQLite numbers rows from 1, so pass the id of a real proposal.
std::int64_t WorkspaceBuilder::add_decision(const DecisionSpec& s) {
  return insert("agent_decision", {{"proposal", s.proposal},
                                   {"kind", s.kind},
                                   {"reason", s.reason},
                                   {"by", s.by},
                                   {"at", s.at},
                                   {"outcome", s.outcome}});
}

std::int64_t WorkspaceBuilder::add_investigation(const InvestigationSpec& s) {
  return insert("agent_investigation", {{"connection", s.connection},
                                        {"session", s.session},
                                        {"client", s.client},
                                        {"question", s.question},
                                        {"max_steps", s.max_steps},
                                        {"max_seconds", s.max_seconds},
                                        {"max_rows", s.max_rows},
                                        {"begun_at", s.begun_at}});
}

// The resolution row goes in first because its rowid links the entry and member rows that follow.
// Unless the test has opened a transaction, each insert commits by itself, so a failure part way
// leaves the earlier rows in place.
std::int64_t WorkspaceBuilder::add_resolution(const ResolutionSpec& s) {
  const auto id = insert("resolution", {{"run", s.run},
                                        {"kind", s.kind},
                                        {"batch", s.batch},
                                        {"actor", s.actor},
                                        {"origin", s.origin},
                                        {"at", s.at},
                                        {"reason", s.reason},
                                        {"detail", s.detail}});
  for (const auto& [entry, role] : s.entries) {
    insert("resolution_entry", {{"resolution", id}, {"entry", entry}, {"role", role}});
  }
  for (const auto& m : s.made) {
    insert("made_member", {{"resolution", id},
                           {"entry", m.entry},
                           {"side", m.side},
                           {"rid", m.rid},
                           {"row", m.row},
                           {"role", m.role}});
  }
  return id;
}

}  // namespace pelcro::testing
