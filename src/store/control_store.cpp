#include "store/control_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "common/expected.hpp"
#include "common/local_file.hpp"
#include "common/text.hpp"
#include "store/sqlite_connection.hpp"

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

// ---- opening ----

namespace {

// SQLite's own advice for a database file that may have been changed by another program: the
// functions its schema calls are not trusted, and no statement may corrupt the file.
std::expected<void, WorkspaceError> harden(sqlite3* db) {
  for (const auto& [option, value] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0}}) {
    if (const int rc = sqlite3_db_config(db, option, value, nullptr); rc != SQLITE_OK) {
      return std::unexpected(detail::sqlite_failure(db, rc));
    }
  }
  return {};
}

// Schema 34 defines none of these; each is another program's, and would act through the
// server's own statements: a trigger inside its ledger's writes, a view in place of a table it
// reads, an expression, a partial index's condition or a generated column on every read or
// write of its table (trusted_schema off still lets such an expression call any innocuous
// function, hex(zeroblob(n)) among them), and an action onto a ledger table on the
// application's rows (a row the ledger replaced would cascade).
constexpr std::string_view kForeignObjects = R"sql(
WITH tables(name) AS (SELECT name FROM sqlite_schema WHERE type = 'table'),
indexes(name, tbl, partial, expression) AS (
  SELECT i.name, t.name, i.partial,
         EXISTS (SELECT 1 FROM pragma_index_xinfo(i.name) x WHERE x.cid = -2)
  FROM tables t, pragma_index_list(t.name) i),
foreign_keys(tbl, id, parent, columns) AS (
  SELECT tbl, id, parent, group_concat(col, ', ')
  FROM (SELECT t.name AS tbl, f.id AS id, f."table" AS parent, f."from" AS col
        FROM tables t, pragma_foreign_key_list(t.name) f
        WHERE lower(f."table") IN ('agent_investigation', 'agent_investigation_end',
                                   'agent_served', 'agent_proposal', 'audit_event')
          AND (upper(f.on_delete) NOT IN ('NO ACTION', 'RESTRICT')
               OR upper(f.on_update) NOT IN ('NO ACTION', 'RESTRICT'))
        ORDER BY t.name, f.id, f.seq)
  GROUP BY tbl, id),
refused(type, name, tbl, parent) AS (
  SELECT type, name, tbl_name, NULL FROM sqlite_schema WHERE type IN ('trigger', 'view')
  UNION ALL
  SELECT CASE WHEN expression THEN 'expression index' ELSE 'partial index' END, name, tbl, NULL
  FROM indexes WHERE expression OR partial
  UNION ALL
  SELECT 'generated column', c.name, t.name, NULL
  FROM tables t, pragma_table_xinfo(t.name) c WHERE c.hidden IN (2, 3)
  UNION ALL
  SELECT 'foreign key', columns, tbl, parent FROM foreign_keys)
SELECT type, name, tbl, parent, count(*) OVER () FROM refused ORDER BY type, name, tbl LIMIT ?1
)sql";

// A schema of thousands of them is named by its first few, so the start-up line stays short.
constexpr std::int64_t kObjectsNamed = 10;

std::expected<void, WorkspaceError> refuse_foreign_objects(ControlStore& store) {
  std::int64_t count = 0;
  auto objects = store.query_list(kForeignObjects, {kObjectsNamed}, [&count](Row& row) {
    count = row.i64(4);
    std::string named = fmt::format("{} “{}”", row.text(0), text::visible_text(row.text(1)));
    // A view stands for itself; everything else belongs to its table.
    if (row.text(0) != "view") named += fmt::format(" on {}", text::visible_text(row.text(2)));
    if (auto parent = row.opt_text(3)) {
      named += fmt::format(" onto {}", text::visible_text(*parent));
    }
    return named;
  });
  if (!objects) return forward_error(objects);
  if (objects->empty()) return {};
  std::string named;
  for (const std::string& object : *objects) named += (named.empty() ? "" : ", ") + object;
  if (const auto more = count - static_cast<std::int64_t>(objects->size()); more > 0) {
    named += fmt::format(" and {} more", more);
  }
  return std::unexpected(
      WorkspaceError::message(fmt::format("the control store holds what schema version {} does not "
                                          "define ({}), so nothing is served from it",
                                          kControlSchemaVersion, named)));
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
  const int rc = sqlite3_open_v2(local_path_text(path).c_str(), &db, flags, nullptr);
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
  if (auto hardened = harden(db); !hardened) return std::unexpected(hardened.error());
  if (const int busy = sqlite3_busy_timeout(db, kBusyTimeoutMs); busy != SQLITE_OK) {
    return std::unexpected(detail::sqlite_failure(db, busy));
  }
  auto version = store.query_row("PRAGMA user_version", {}, [](Row& row) { return row.i64(0); });
  if (!version) return forward_error(version);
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
  if (auto refused = refuse_foreign_objects(store); !refused) {
    return std::unexpected(refused.error());
  }
  return store;
}

}  // namespace pelcro
