/*
 * Hands out prepared statements from the connection's cache or for a single use, runs them, and
 * gives them back when dropped. Whether entry_ is set decides which way release() goes: a cached
 * handle is emptied and marked free, any other is finalized. The destructor and move assignment
 * both go through it. A run is bind, step, then reset; execute() does all three in one call, and
 * insert() adds a row check on top of execute().
 */
#include "store/sqlite_statement.hpp"

#include <string>

#include "store/sqlite_connection.hpp"

namespace pelcro {

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // What this held goes back first. Without the self check above, a self-move would release the
    // very statement it should keep.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (entry_ != nullptr) {
    // The cache still owns the handle, so it is emptied rather than finalized. in_use is cleared
    // last, once the entry is ready for its next taker.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    entry_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  entry_ = nullptr;
  connection_ = nullptr;
}

std::expected<Statement, WorkspaceError> Statement::cached(detail::Connection& connection,
                                                           std::string_view sql) {
  auto it = connection.cache.find(sql);
  if (it == connection.cache.end()) {
    auto stmt = detail::prepare_statement(connection, sql);
    if (!stmt) return forward_error(stmt);
    it = connection.cache.emplace(std::string(sql), detail::CacheEntry{*stmt, false}).first;
  }
  // A nested read of the same text gets a statement of its own.
  if (it->second.in_use) return uncached(connection, sql);
  it->second.in_use = true;
  // The Statement keeps the entry's address, so entries must stay in place while later texts join
  // the cache.
  return Statement(it->second.stmt, &it->second, &connection);
}

std::expected<Statement, WorkspaceError> Statement::uncached(detail::Connection& connection,
                                                             std::string_view sql) {
  auto stmt = detail::prepare_statement(connection, sql);
  if (!stmt) return forward_error(stmt);
  return Statement(*stmt, nullptr, &connection);
}

std::expected<void, WorkspaceError> Statement::bind(Params params) {
  return detail::bind_parameters(stmt_, params);
}

std::expected<bool, WorkspaceError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  // Only the first step of a read takes the lock that meets a hot journal: nothing was read
  // yet, and once the writer has rolled the journal back the step is taken again, once.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && detail::mended_by_writer(*connection_, rc)) {
    sqlite3_reset(stmt_);
    rc = sqlite3_step(stmt_);
  }
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Built before the reset, while the connection still describes the failed step.
  auto error = detail::sqlite_failure(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

std::expected<std::int64_t, WorkspaceError> Statement::execute(Params params) {
  // Stepped once while the parameters live: the texts need not be copied.
  if (auto bound = detail::bind_parameters(stmt_, params, detail::Texts::Borrowed); !bound) {
    // A later parameter may be refused after earlier texts were bound as borrowed; clearing drops
    // those pointers before the caller's texts go away.
    sqlite3_clear_bindings(stmt_);
    return forward_error(bound);
  }
  auto stepped = step();
  reset();
  sqlite3_clear_bindings(stmt_);
  if (!stepped) return forward_error(stepped);
  if (*stepped) return std::unexpected(SqliteError::execute_returned_results());
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

std::expected<std::int64_t, WorkspaceError> Statement::insert(Params params) {
  auto changed = execute(params);
  if (!changed) return forward_error(changed);
  // With no row changed, the rowid read below would be that of an earlier insert. The check
  // follows the change, so undoing a wrong count takes a rollback of the caller's transaction.
  if (*changed != 1) return std::unexpected(SqliteError::changed_rows(*changed));
  return sqlite3_last_insert_rowid(sqlite3_db_handle(stmt_));
}

void Statement::reset() { sqlite3_reset(stmt_); }
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view Statement::sql() const { return sqlite3_sql(stmt_); }

}  // namespace pelcro
