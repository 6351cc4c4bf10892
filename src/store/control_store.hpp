#pragma once
// The workspace's control database "control.sqlite": opening it (never creating it) as a
// ControlStore, one connection every reader of it goes through. This header gives the whole
// SQLite layer: parameters (sqlite_parameter.hpp), rows (sqlite_row.hpp), statements
// (sqlite_statement.hpp) and transactions (sqlite_transaction.hpp).
//
//   auto inputs = store.query_list(
//       "SELECT name, version FROM run_input WHERE run_id = ?1 ORDER BY position", {run_id},
//       [](Row& row) { return Input{row.text(0), row.opt_u32(1)}; });
//
// A Statement, Row or Transaction must not outlive the ControlStore it came from. Moving the
// ControlStore is fine: they refer to the connection, which stays where it is.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/expected.hpp"
#include "store/sqlite_parameter.hpp"
#include "store/sqlite_row.hpp"
#include "store/sqlite_statement.hpp"
#include "store/sqlite_transaction.hpp"
#include "store/workspace_error.hpp"

struct sqlite3;

namespace pelcro {

// The one schema version this program reads and writes.
inline constexpr std::uint32_t kControlSchemaVersion = 34;
// How long a statement waits for another process's lock before it fails.
inline constexpr int kBusyTimeoutMs = 5000;
// The most memory SQLite may hold in this process (sqlite3_hard_heap_limit64), whatever the
// control store's schema or rows ask of it. A sound workspace's largest statement writes a
// served answer, whose text is at most 128 MiB and which SQLite holds once as its record;
// bench/store_bound_bench.cpp measures what sound workspaces need.
inline constexpr std::int64_t kSqliteHeapBound = std::int64_t{512} << 20;
// How many of SQLite's virtual-machine steps run between two looks at the call's deadline.
inline constexpr int kProgressSteps = 1000;
// The same while a ledger row is written: a CHECK or a DEFAULT the file's schema declares may
// make one step of the insert cost a large share of a second, and an insert takes few steps.
inline constexpr int kLedgerProgressSteps = 1;
// The failure of a statement interrupted at the call's deadline.
inline constexpr std::string_view kPastDeadlineSentence =
    "a statement on the control store was still running at this call's deadline, so it was "
    "stopped and this call has no answer";

// Whether the failure is that of a statement stopped at the deadline its connection was held
// to (kPastDeadlineSentence), which its caller may say in words of its own.
bool stopped_at_deadline(const WorkspaceError& error);

enum class OpenMode { ReadOnly, ReadWrite };

// What a ledger insert may grow control.sqlite by beyond its row's own bytes: the b-tree's
// pages around it (page headers, a split, the application's plain indexes), 1 MiB or 64 pages,
// whichever is more.
inline constexpr std::int64_t kLedgerSlackBytes = std::int64_t{1} << 20;
inline constexpr std::int64_t kLedgerSlackPages = 64;

// One insert of a row into a ledger table.
struct LedgerInsert {
  std::string_view table;  // the table the statement writes, as its sentences name it
  std::string_view sql;
  // Prepared for this row alone rather than taken from the cache: a large row's statement
  // keeps SQLite's copy of it until it next runs.
  bool own_statement = false;
  // The new row's id is read back as the row's id: it must be the row id SQLite gave it.
  bool id_is_row_id = false;
};

// Where a read-write connection stands among the database's changes: its data version (none when
// it could not be read) and its side writes. Two equal marks read on it tell that nothing changed
// the database between them but its own ledger rows.
struct ChangeMark {
  std::optional<std::int64_t> version;
  std::int64_t side_writes = 0;

  bool same_as(const ChangeMark& other) const {
    return version && other.version && *version == *other.version &&
           side_writes == other.side_writes;
  }
};

// One open connection to a workspace's control database.
class ControlStore {
 public:
  ControlStore(ControlStore&& other) noexcept;
  ControlStore& operator=(ControlStore&& other) noexcept;
  ControlStore(const ControlStore&) = delete;
  ControlStore& operator=(const ControlStore&) = delete;
  ~ControlStore();

  // The statement for this text from the connection's cache (prepared on first use). When the
  // cached one is in use already (a nested read of the same text), a fresh one is prepared.
  std::expected<Statement, WorkspaceError> prepare(std::string_view sql);
  // A statement prepared for this use alone and finalized when dropped.
  std::expected<Statement, WorkspaceError> prepare_uncached(std::string_view sql);

  // The Statement helpers, over the cached statement of `sql`.
  template <class F>
  std::expected<Mapped<F>, WorkspaceError> query_row(std::string_view sql, Params params, F&& map);
  template <class F>
  std::expected<std::optional<Mapped<F>>, WorkspaceError> query_optional_row(std::string_view sql,
                                                                             Params params,
                                                                             F&& map);
  template <class F>
  std::expected<std::vector<Mapped<F>>, WorkspaceError> query_list(std::string_view sql,
                                                                   Params params, F&& map);
  std::expected<std::int64_t, WorkspaceError> execute(std::string_view sql, Params params = {});
  std::expected<std::int64_t, WorkspaceError> insert(std::string_view sql, Params params);

  // True while an explicit transaction is open (the connection is not in autocommit mode),
  // so a reader can join the caller's transaction instead of opening its own.
  bool in_transaction() const;
  // True once the open transaction has read the database, and so holds its snapshot.
  bool has_read() const;
  // "PRAGMA data_version": it changes exactly when a connection other than this one has
  // committed since this one last read. None when the database is locked at that moment; the
  // read never waits for a lock, since a caller may hold a snapshot an in-flight writer waits on.
  std::expected<std::optional<std::int64_t>, WorkspaceError> data_version();
  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT.
  std::int64_t changes() const;
  // Holds every statement of this connection to `deadline`: one still running then is
  // interrupted, and fails with kPastDeadlineSentence (a ROLLBACK alone runs to its end).
  // time_point::max() lets statements run unbounded again, as they do between calls.
  void hold_statements_to(std::chrono::steady_clock::time_point deadline);
  // Writes one ledger row (inside the caller's write transaction), held to what the row
  // needs: the file may grow by the row's bytes and kLedgerSlackBytes (or kLedgerSlackPages)
  // at most while the statement runs (SQLite's max_page_count, for that statement alone), so
  // a table that writes more (a column's DEFAULT, an index of many columns) fails it there; in
  // WAL mode control.sqlite-wal may grow by as much and no more; every value the statement
  // builds (a CHECK's, a DEFAULT's) is held to the same bytes, and the deadline is looked at
  // every kLedgerProgressSteps steps.
  // Gives the new row id. What the table refuses is named as control.sqlite's, with the table:
  // the growth past the bound, an AUTOINCREMENT past its last id, a constraint SQLite names,
  // and an id column that is not the row id (with `id_is_row_id`); a full disk keeps SQLite's
  // words.
  std::expected<std::int64_t, WorkspaceError> insert_ledger_row(const LedgerInsert& insert,
                                                                Params params);
  // How many of this connection's ledger inserts changed rows beside their own (a trigger the
  // file declares): what its own writes may have changed that its data version does not tell.
  std::int64_t side_writes() const;
  // data_version and side_writes together.
  std::expected<ChangeMark, WorkspaceError> change_mark();
  // Fails with the sentence of a replaced file once the path this connection opened names
  // another file than its own (replaced by rename, moved or removed): its reads would go on in
  // a file no one else sees, and its writes fail.
  std::expected<void, WorkspaceError> still_in_place() const;
  // "PRAGMA foreign_keys = 1", set on the read-write connection at start-up.
  std::expected<void, WorkspaceError> enable_foreign_keys();
  // Makes `writer`, a read-write connection of the same database, mend what this read-only one
  // cannot: a hot journal left by a writer killed mid-commit, on which every read of a
  // read-only connection fails with "attempt to write a readonly database" until a connection
  // with write access reads the database. The writer then reads it once and the failed read is
  // taken again, once. Holds no more than a weak reference: it ends when the writer is dropped.
  void recover_through(const ControlStore& writer);

  // Frees the pages this connection holds cached that no statement is using; they are read
  // from the file again when next needed.
  void release_cache();

  // The "PRAGMA schema_version" at which this connection's schema was last found to hold
  // nothing schema version 34 does not define (store/foreign_objects.hpp); none until then.
  std::optional<std::int64_t> passed_schema_version() const;
  void set_passed_schema_version(std::optional<std::int64_t> version);

  OpenMode mode() const { return mode_; }
  // The SQLite handle, for tests that observe the statements a connection runs.
  sqlite3* native_handle() const;

 private:
  friend class Transaction;
  friend std::expected<ControlStore, WorkspaceError> open_control_store(
      const std::filesystem::path& path, OpenMode mode);
  ControlStore(std::shared_ptr<detail::Connection> connection, OpenMode mode);
  // Runs `call` on the cached statement of `sql`, or gives the failure to prepare it.
  template <class Call>
  auto on_cached(std::string_view sql, Call&& call) -> std::invoke_result_t<Call&, Statement&>;

  // Shared only so that a read-only connection can refer to its writer without outliving it.
  std::shared_ptr<detail::Connection> connection_;
  OpenMode mode_;
};

// Opens "control.sqlite" at `path` in `mode`, never creating it, and checks its schema version:
// - not a regular file (missing, a folder, unreadable): Io "{path} is not a workspace's control
// store";
// - SQLite's open failure, or a failed busy timeout or version read: Sqlite; a file that is no
//   database (SQLITE_NOTADB) and one another process kept locked past the busy timeout
//   (SQLITE_BUSY) keep their code, and their text is a sentence naming the file and what to do;
// - user_version above 34: SchemaNewer; below: SchemaOlder; negative or above 2^32-1:
// SchemaUnknown.
// Both modes are opened defensive (SQLITE_DBCONFIG_DEFENSIVE), with the schema untrusted
// (trusted_schema off) and with triggers and views switched off (SQLITE_DBCONFIG_ENABLE_TRIGGER,
// SQLITE_DBCONFIG_ENABLE_VIEW) before the first read, through the VFS of store/wal_bound.hpp, with
// the progress handler of hold_statements_to, and with SQLite's heap in this process held to
// kSqliteHeapBound: a statement that needs more fails with "a statement on the control store needed
// more than the 512 MiB of memory SQLite may hold, so it was stopped and this call has no answer".
// The file opened is the one `path` names in the file system, whatever the SQLite library
// would make of it as a URI ("file:…"). What the schema holds beyond version 34's is the
// session's check (open_session_stores, store/foreign_objects.hpp).
std::expected<ControlStore, WorkspaceError> open_control_store(const std::filesystem::path& path,
                                                               OpenMode mode);

// A failure SQLite gives for a damaged file (SQLITE_CORRUPT: a schema it cannot load, a page
// it cannot read) as a sentence naming `file` and what to do: "{file} is damaged ({SQLite's
// words}), so nothing is served from it: another program changed it, or it was damaged on
// disk; restore control.sqlite from a backup of the workspace". Any other failure as it came.
WorkspaceError named_if_damaged(WorkspaceError error, std::string_view file);

// The two connections a session holds to one "control.sqlite".
struct SessionStores {
  ControlStore read;
  ControlStore write;
};

// Opens `path` as a session holds it. The read-write connection first: its first read rolls
// back a hot journal left by a writer killed mid-commit, which the read-only one cannot do and
// would fail on; every call writes its ledger row through it, so a file or folder this process
// cannot write is refused (the file opened read-only by SQLite, or its folder closed to the
// journal SQLite writes beside it outside WAL mode), naming control.sqlite and what to do. Then
// the read-only connection, mended through the writer (ControlStore::recover_through). The
// schema is checked once, on the read-only connection (refuse_foreign_objects), whose schema
// the session's first reads load anyway; the read-write connection, the same file, loads its
// own at its first write. Both must then still be the file `path` names.
std::expected<SessionStores, WorkspaceError> open_session_stores(const std::filesystem::path& path);

// ---- templates ----

template <class Call>
auto ControlStore::on_cached(std::string_view sql, Call&& call)
    -> std::invoke_result_t<Call&, Statement&> {
  auto statement = prepare(sql);
  if (!statement) return forward_error(statement);
  return call(*statement);
}

template <class F>
std::expected<Mapped<F>, WorkspaceError> ControlStore::query_row(std::string_view sql,
                                                                 Params params, F&& map) {
  return on_cached(sql, [&](Statement& s) { return s.query_row(params, map); });
}

template <class F>
std::expected<std::optional<Mapped<F>>, WorkspaceError> ControlStore::query_optional_row(
    std::string_view sql, Params params, F&& map) {
  return on_cached(sql, [&](Statement& s) { return s.query_optional_row(params, map); });
}

template <class F>
std::expected<std::vector<Mapped<F>>, WorkspaceError> ControlStore::query_list(std::string_view sql,
                                                                               Params params,
                                                                               F&& map) {
  return on_cached(sql, [&](Statement& s) { return s.query_list(params, map); });
}

}  // namespace pelcro
