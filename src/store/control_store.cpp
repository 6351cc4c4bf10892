#include "store/control_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/expected.hpp"
#include "common/local_file.hpp"
#include "common/test_signal.hpp"
#include "store/foreign_objects.hpp"
#include "store/sqlite_connection.hpp"
#include "store/wal_bound.hpp"
#include "values/time.hpp"

namespace pelcro {

ControlStore::ControlStore(std::shared_ptr<detail::Connection> connection, OpenMode mode)
    : connection_(std::move(connection)), mode_(mode) {}
ControlStore::ControlStore(ControlStore&& other) noexcept = default;
ControlStore& ControlStore::operator=(ControlStore&& other) noexcept = default;
ControlStore::~ControlStore() = default;

std::expected<Statement, WorkspaceError> ControlStore::prepare(std::string_view sql) {
  return Statement::cached(*connection_, sql);
}

std::expected<Statement, WorkspaceError> ControlStore::prepare_uncached(std::string_view sql) {
  return Statement::uncached(*connection_, sql);
}

std::expected<std::int64_t, WorkspaceError> ControlStore::execute(std::string_view sql,
                                                                  Params params) {
  auto statement = prepare(sql);
  if (!statement) return forward_error(statement);
  return statement->execute(params);
}

std::expected<std::int64_t, WorkspaceError> ControlStore::insert(std::string_view sql,
                                                                 Params params) {
  auto statement = prepare(sql);
  if (!statement) return forward_error(statement);
  return statement->insert(params);
}

bool ControlStore::in_transaction() const { return sqlite3_get_autocommit(connection_->db) == 0; }
bool ControlStore::has_read() const {
  return sqlite3_txn_state(connection_->db, "main") != SQLITE_TXN_NONE;
}

std::expected<std::optional<std::int64_t>, WorkspaceError> ControlStore::data_version() {
  sqlite3* db = connection_->db;
  sqlite3_busy_timeout(db, 0);
  auto version = query_row("PRAGMA data_version", {}, [](Row& row) { return row.i64(0); });
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (!version) {
    const auto* failed = version.error().get_if<SqliteError>();
    if (failed != nullptr && (failed->code & 0xFF) == SQLITE_BUSY) return std::nullopt;
    return forward_error(version);
  }
  return *version;
}
bool stopped_at_deadline(const WorkspaceError& error) {
  const SqliteError* failed = error.sqlite();
  return failed != nullptr && failed->kind == SqliteError::Kind::Failure &&
         (failed->code & 0xFF) == SQLITE_INTERRUPT;
}

std::int64_t ControlStore::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(connection_->db);
}
std::int64_t ControlStore::changes() const { return sqlite3_changes64(connection_->db); }

std::expected<void, WorkspaceError> ControlStore::enable_foreign_keys() {
  auto done = execute("PRAGMA foreign_keys = 1");
  if (!done) return forward_error(done);
  return {};
}

void ControlStore::hold_statements_to(std::chrono::steady_clock::time_point deadline) {
  connection_->deadline = deadline;
}

void ControlStore::recover_through(const ControlStore& writer) {
  connection_->writer = writer.connection_;
}

void ControlStore::release_cache() { sqlite3_db_release_memory(connection_->db); }

sqlite3* ControlStore::native_handle() const { return connection_->db; }

std::optional<std::int64_t> ControlStore::passed_schema_version() const {
  return connection_->passed_schema_version;
}
void ControlStore::set_passed_schema_version(std::optional<std::int64_t> version) {
  connection_->passed_schema_version = version;
}

// ---- opening ----

namespace {

// SQLite's own advice for a database file that may have been changed by another program: the
// functions its schema calls are not trusted, and no statement may corrupt the file. The
// application declares no trigger and no view, so none is let act or resolve, whatever
// sqlite_schema holds or gains while the session runs.
std::expected<void, WorkspaceError> harden(sqlite3* db) {
  for (const auto& [option, value] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
    if (const int rc = sqlite3_db_config(db, option, value, nullptr); rc != SQLITE_OK) {
      return std::unexpected(detail::sqlite_failure(db, rc));
    }
  }
  return {};
}

// What a backup mends: the file's schema or rows as another program left them.
constexpr std::string_view kRestore = "restore control.sqlite from a backup of the workspace";

}  // namespace

WorkspaceError named_if_damaged(WorkspaceError error, std::string_view file) {
  const SqliteError* failed = error.sqlite();
  if (failed == nullptr || failed->kind != SqliteError::Kind::Failure ||
      (failed->code & 0xFF) != SQLITE_CORRUPT) {
    return error;
  }
  return WorkspaceError::message(
      fmt::format("{} is damaged ({}), so nothing is served from it: another program changed "
                  "it, or it was damaged on disk; {}",
                  file, failed->text(), kRestore));
}

namespace {

// The folder of a file in WAL mode that this process cannot write: SQLite keeps the log and
// its shared memory beside the file, and a read already needs the shared memory.
WorkspaceError wal_folder_unwritable(const std::filesystem::path& folder) {
  return WorkspaceError::message(fmt::format(
      "the folder {} cannot be written by this process, and SQLite keeps the write-ahead log of "
      "control.sqlite there (control.sqlite-wal and control.sqlite-shm) for every call the "
      "server records; give the user this server runs as write access to the folder, then "
      "start the server again",
      folder.string()));
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The failures of the first reads of a file, named with it: SQLite's own words name none.
WorkspaceError named_at_open(WorkspaceError error, const std::string& shown) {
  const SqliteError* failed = error.sqlite();
  if (failed == nullptr || failed->kind != SqliteError::Kind::Failure) return error;
  switch (failed->code & 0xFF) {
    // Only a file in WAL mode fails its first read so, when its folder cannot be written.
    case SQLITE_READONLY:
      if (::faccessat(AT_FDCWD, folder_of(shown).c_str(), W_OK, AT_EACCESS) == 0) return error;
      return wal_folder_unwritable(folder_of(shown));
    case SQLITE_CORRUPT: return named_if_damaged(std::move(error), shown);
    case SQLITE_NOTADB:
      return SqliteError::failure(
          failed->code, fmt::format("{} is not a SQLite database (file is not a database), so "
                                    "it is no workspace's control store: it was damaged, or "
                                    "another file was put in its place; {}",
                                    shown, kRestore));
    case SQLITE_BUSY:
      return SqliteError::failure(
          failed->code,
          fmt::format("{} stayed locked by another program writing it (most likely pelcro "
                      "itself) for the {} seconds this server waits, so the server did not "
                      "start; start it again once pelcro has finished writing",
                      shown, kBusyTimeoutMs / 1000));
    default: return error;
  }
}

// Every call the server answers writes its ledger row, so a file it cannot write serves
// nothing: SQLite opens a read-only file for reading alone, and outside WAL mode writes a
// journal beside the file, in its folder.
std::expected<void, WorkspaceError> refuse_unwritable(ControlStore& writer,
                                                      const std::filesystem::path& path) {
  if (sqlite3_db_readonly(writer.native_handle(), "main") == 1) {
    return std::unexpected(WorkspaceError::message(fmt::format(
        "{} cannot be written by this process, and every call the server answers is recorded "
        "there; give the user this server runs as write access to it, then start the server "
        "again",
        path.string())));
  }
  const std::filesystem::path folder = folder_of(path);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return {};
  auto mode = writer.query_row("PRAGMA journal_mode", {}, [](Row& row) { return row.text(0); });
  // In WAL mode a read already needs the shared-memory file beside control.sqlite, which
  // SQLite creates there when it is missing.
  const bool unreadable = !mode && mode.error().sqlite() != nullptr &&
                          (mode.error().sqlite()->code & 0xFF) == SQLITE_READONLY;
  if (!mode && !unreadable) return forward_error(mode);
  if (unreadable || *mode == "wal") {
    const auto writable_beside = [&](std::string_view suffix) {
      const std::string beside = path.string() + std::string(suffix);
      return ::faccessat(AT_FDCWD, beside.c_str(), W_OK, AT_EACCESS) == 0;
    };
    if (!unreadable && writable_beside("-wal") && writable_beside("-shm")) return {};
    return std::unexpected(wal_folder_unwritable(folder));
  }
  return std::unexpected(WorkspaceError::message(fmt::format(
      "the folder {} cannot be written by this process, and SQLite writes the journal of "
      "control.sqlite there for every call the server records; give the user this server runs "
      "as write access to the folder, then start the server again",
      folder.string())));
}

// The bytes a row's values take in its record: each value and its header.
std::int64_t row_bytes(Params params) {
  constexpr std::int64_t kValueHeader = 9;
  std::int64_t bytes = 0;
  for (const Param& p : params.items()) {
    bytes += kValueHeader;
    if (p.kind() == Param::Kind::Text) bytes += static_cast<std::int64_t>(p.text().size());
    if (p.kind() == Param::Kind::Integer || p.kind() == Param::Kind::Real) bytes += 8;
  }
  return bytes;
}

std::expected<void, WorkspaceError> set_max_pages(sqlite3* db, std::int64_t most) {
  const std::string pragma = fmt::format("PRAGMA max_page_count = {}", most);
  if (const int rc = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return std::unexpected(detail::sqlite_failure(db, rc));
  }
  return {};
}

// The bytes free where the file grows, or none when the system does not say.
std::optional<std::int64_t> free_bytes_beside(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// The AUTOINCREMENT counter of `table` when it has given out the last id; none otherwise.
std::optional<std::int64_t> exhausted_counter(ControlStore& store, std::string_view table) {
  auto counter =
      store.query_optional_row("SELECT seq FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE",
                               {table}, [](Row& row) { return row.i64(0); });
  // No table of the schema has AUTOINCREMENT when there is no sqlite_sequence.
  if (!counter || !*counter || **counter != INT64_MAX) return std::nullopt;
  return **counter;
}
// A ledger row's size as its bound sentence gives it: its own bytes and all it may take.
struct RowRoom {
  std::int64_t bytes = 0;
  std::int64_t allowed = 0;
};

// What a ledger table refused of the server's row, named as control.sqlite's with the table;
// any other failure as it came.
WorkspaceError refused_ledger_row(ControlStore& store, std::string_view table, WorkspaceError error,
                                  RowRoom room) {
  const SqliteError* failed = error.sqlite();
  if (failed == nullptr || failed->kind != SqliteError::Kind::Failure) return error;
  const int code = failed->code & 0xFF;
  if (code == SQLITE_CONSTRAINT) {
    return SqliteError::failure(
        failed->code, fmt::format("control.sqlite's {} refused the server's row ({}), so nothing "
                                  "was written and this call has no answer: the table declares "
                                  "a constraint schema version {} does not; {}",
                                  table, failed->text(), kControlSchemaVersion, kRestore));
  }
  if (code == SQLITE_TOOBIG) {
    return SqliteError::failure(
        failed->code,
        fmt::format("writing a row into control.sqlite's {} made a value longer than the {} "
                    "bytes a row of {} bytes may take, so nothing was written and this call has "
                    "no answer: the table declares more than schema version {} does (a "
                    "column's default, or a CHECK constraint, that builds more than the row); {}",
                    table, format_thousands(static_cast<std::uint64_t>(room.allowed)),
                    format_thousands(static_cast<std::uint64_t>(room.bytes)), kControlSchemaVersion,
                    kRestore));
  }
  if (code != SQLITE_FULL) return error;
  if (auto counter = exhausted_counter(store, table)) {
    return SqliteError::failure(
        failed->code,
        fmt::format("control.sqlite's {} has given out its last row id ({}) by AUTOINCREMENT, "
                    "so no row can be added to it and this call has no answer ({}); {}",
                    table, *counter, failed->text(), kRestore));
  }
  // The disk may be full instead: SQLite says the same of both.
  const auto free = free_bytes_beside(store.native_handle());
  if (free && *free <= room.allowed) return error;
  return SqliteError::failure(
      failed->code,
      fmt::format("writing a row into control.sqlite's {} would have grown the file by more "
                  "than the {} bytes a row of {} bytes may take, so nothing was written and this "
                  "call has no answer: the table declares more than schema version {} does (a "
                  "column's default, or an index, that writes more than the row); {}",
                  table, format_thousands(static_cast<std::uint64_t>(room.allowed)),
                  format_thousands(static_cast<std::uint64_t>(room.bytes)), kControlSchemaVersion,
                  kRestore));
}

}  // namespace

std::expected<ControlStore, WorkspaceError> open_control_store(const std::filesystem::path& path,
                                                               OpenMode mode) {
  const std::string shown = path.string();
  const auto not_a_store = [&] {
    return WorkspaceError(IoError::with_message(shown + " is not a workspace's control store"));
  };
  // A path holding NUL names no file; stat() would see only the part before it.
  struct stat info {};
  if (shown.find('\0') != std::string::npos || ::stat(shown.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::unexpected(not_a_store());
  }
  if (auto nul = shown.find('\0'); nul != std::string::npos) {
    return std::unexpected(SqliteError::nul_byte(nul));
  }
  if (sqlite3_threadsafe() == 0) return std::unexpected(SqliteError::single_threaded());
  // Process-wide, and the same value at every open.
  sqlite3_hard_heap_limit64(kSqliteHeapBound);

  int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
              SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  sqlite3* db = nullptr;
  // SQLite built to accept URIs (Debian's is) reads a name that starts with "file:" as one, so
  // "file:ws/control.sqlite" would open another file than the one checked; written from "/" or
  // "./", it opens exactly the file checked, "?", "#" and "%" in it included.
  const int rc =
      sqlite3_open_v2(local_path_text(path).c_str(), &db, flags, detail::bounded_vfs_name());
  if (rc != SQLITE_OK) {
    if (db == nullptr) return std::unexpected(SqliteError::failure(rc, shown));
    auto error = detail::sqlite_failure(db, rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN && error.message) {
      error = SqliteError::failure(rc, *error.message + ": " + shown);
    }
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
#ifndef SQLITE_OPEN_EXRESCODE
  sqlite3_extended_result_codes(db, 1);
#endif
  auto connection = std::make_shared<detail::Connection>(db);
  sqlite3_progress_handler(db, kProgressSteps, detail::past_deadline, connection.get());
  ControlStore store(std::move(connection), mode);
  if (auto hardened = harden(db); !hardened) return forward_error(hardened);
  if (const int busy = sqlite3_busy_timeout(db, kBusyTimeoutMs); busy != SQLITE_OK) {
    return std::unexpected(detail::sqlite_failure(db, busy));
  }
  auto version = store.query_row("PRAGMA user_version", {}, [](Row& row) { return row.i64(0); });
  if (!version) return std::unexpected(named_at_open(std::move(version.error()), shown));
  const std::int64_t found = *version;
  if (found < 0 || found > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(WorkspaceError::SchemaUnknown{found});
  }
  const auto found32 = static_cast<std::uint32_t>(found);
  if (found32 > kControlSchemaVersion) {
    return std::unexpected(WorkspaceError::SchemaNewer{found32, kControlSchemaVersion});
  }
  if (found32 < kControlSchemaVersion) {
    return std::unexpected(WorkspaceError::SchemaOlder{found32, kControlSchemaVersion});
  }
  return store;
}

std::expected<SessionStores, WorkspaceError> open_session_stores(
    const std::filesystem::path& path) {
  auto write = open_control_store(path, OpenMode::ReadWrite);
  if (!write) return forward_error(write);
  if (auto writable = refuse_unwritable(*write, path); !writable) return forward_error(writable);
  auto read = open_control_store(path, OpenMode::ReadOnly);
  if (!read) return forward_error(read);
  // A writer killed while the server runs leaves the same journal: the read-write connection
  // rolls it back for the read-only one then too.
  read->recover_through(*write);
  if (auto foreign = refuse_foreign_objects_since(*read, path.string()); !foreign) {
    return std::unexpected(named_at_open(std::move(foreign.error()), path.string()));
  }
  // The file checked is the one both connections hold: none was swapped in between.
  for (const ControlStore* store : {&*write, &*read}) {
    if (auto in_place = store->still_in_place(); !in_place) return forward_error(in_place);
  }
  return SessionStores{std::move(*read), std::move(*write)};
}

std::expected<void, WorkspaceError> ControlStore::still_in_place() const {
  int moved = 0;
  sqlite3* db = connection_->db;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) {
    return {};
  }
  const char* file = sqlite3_db_filename(db, "main");
  return std::unexpected(WorkspaceError::message(fmt::format(
      "{} is no longer the file this session opened: it was replaced, moved or removed while "
      "the server was running, so nothing more is served from it; start the server again to "
      "serve the workspace as it is now",
      file == nullptr ? "control.sqlite" : file)));
}

std::int64_t ControlStore::side_writes() const { return connection_->side_writes; }

std::expected<ChangeMark, WorkspaceError> ControlStore::change_mark() {
  auto version = data_version();
  if (!version) return forward_error(version);
  return ChangeMark{.version = *version, .side_writes = side_writes()};
}

std::expected<std::int64_t, WorkspaceError> ControlStore::insert_ledger_row(
    const LedgerInsert& insert, Params params) {
  sqlite3* db = connection_->db;
  // Each pragma a statement of its own: a pragma's table-valued form prepares it anew at every
  // run.
  const auto pragma_value = [&](std::string_view pragma) {
    return query_row(pragma, {}, [](Row& row) { return row.i64(0); });
  };
  // The connection's own max_page_count is read once: only this sets it, and sets it back.
  if (connection_->max_pages == 0) {
    auto most = pragma_value("PRAGMA max_page_count");
    if (!most) return forward_error(most);
    connection_->max_pages = *most;
  }
  auto pages = pragma_value("PRAGMA page_count");
  if (!pages) return forward_error(pages);
  auto page_size = pragma_value("PRAGMA page_size");
  if (!page_size) return forward_error(page_size);
  const std::int64_t bytes = row_bytes(params);
  const std::int64_t page = std::max<std::int64_t>(*page_size, 512);
  const std::int64_t allowed = bytes + std::max(kLedgerSlackBytes, kLedgerSlackPages * page);
  // max_page_count is never set below the file's pages, nor above what it was.
  const std::int64_t most = std::min(connection_->max_pages, *pages + (allowed + page - 1) / page);
  if (auto held = set_max_pages(db, most); !held) return forward_error(held);
  signal_test("ledger row");
  sqlite3_progress_handler(db, kLedgerProgressSteps, detail::past_deadline, connection_.get());
  // SQLite looks at the deadline only where its program loops, never inside a CHECK's or a
  // DEFAULT's expression: each value those build is held to the bytes the row may take, which
  // bounds what each of their steps can cost.
  const int longest = sqlite3_limit(
      db, SQLITE_LIMIT_LENGTH,
      static_cast<int>(std::min<std::int64_t>(allowed, std::numeric_limits<int>::max())));
  const sqlite3_int64 changed_before = sqlite3_total_changes64(db);
  auto inserted = [&]() -> std::expected<std::int64_t, WorkspaceError> {
    // In WAL mode the log takes a copy of every page the row changes: its growth is held to
    // the same bound, and the pages are written into it here, where a write past the bound
    // fails the row, rather than at the commit.
    const detail::WalGrowthHold log(db, allowed);
    auto statement = insert.own_statement ? prepare_uncached(insert.sql) : prepare(insert.sql);
    if (!statement) return forward_error(statement);
    auto id = statement->insert(params);
    if (!id || !log.held()) return id;
    // A failed flush leaves no message of its own on the connection.
    if (const int rc = sqlite3_db_cacheflush(db); rc != SQLITE_OK) {
      return std::unexpected(SqliteError::failure(rc, std::string(sqlite3_errstr(rc))));
    }
    return id;
  }();
  if (sqlite3_total_changes64(db) != changed_before + (inserted ? 1 : 0)) {
    ++connection_->side_writes;
  }
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, longest);
  sqlite3_progress_handler(db, kProgressSteps, detail::past_deadline, connection_.get());
  if (auto released = set_max_pages(db, connection_->max_pages); !released && inserted) {
    return forward_error(released);
  }
  if (!inserted) {
    return std::unexpected(
        refused_ledger_row(*this, insert.table, std::move(inserted.error()), {bytes, allowed}));
  }
  if (!insert.id_is_row_id) return inserted;
  // An id declared otherwise than INTEGER PRIMARY KEY is a column of its own, which the
  // server's insert leaves to its default.
  auto id = query_optional_row(fmt::format("SELECT id FROM {} WHERE rowid = ?1", insert.table),
                               {*inserted}, [](Row& row) { return row.opt_i64(0); });
  if (!id) return forward_error(id);
  if (*id && **id == *inserted) return inserted;
  return std::unexpected(WorkspaceError::message(fmt::format(
      "control.sqlite's {}.id is not the row id SQLite gave the server's new row (the column is "
      "declared otherwise than INTEGER PRIMARY KEY), so the row was not kept and this call has "
      "no answer; {}",
      insert.table, kRestore)));
}

}  // namespace pelcro
