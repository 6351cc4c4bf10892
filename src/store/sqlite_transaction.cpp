/*
 * Runs BEGIN, COMMIT and ROLLBACK on a store's connection and makes sure an open transaction is
 * ended once. A non-null connection_ means open: commit() and rollback() clear it before they run
 * their SQL, so the destructor does not roll back a second time. Both ways of rolling back meet in
 * run_rollback(), which lifts the connection's deadline meanwhile.
 */
#include "store/sqlite_transaction.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "common/expected.hpp"
#include "store/control_store.hpp"
#include "store/sqlite_connection.hpp"

namespace pelcro {

// Transaction control runs through the connection's cache like any statement.
std::expected<void, WorkspaceError> Transaction::run(detail::Connection& connection,
                                                     std::string_view sql) {
  auto statement = Statement::cached(connection, sql);
  if (!statement) return forward_error(statement);
  auto done = statement->execute({});
  if (!done) return forward_error(done);
  return {};
}

std::expected<Transaction, WorkspaceError> Transaction::begin(ControlStore& store,
                                                              TransactionKind kind) {
  auto& connection = *store.connection_;
  auto begun =
      run(connection, kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return forward_error(begun);
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // The transaction being replaced would otherwise stay open on its connection with no object
    // left to end it.
    if (active()) (void)rollback();
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

Transaction::~Transaction() {
  if (active()) (void)rollback();
}

std::expected<void, WorkspaceError> Transaction::commit() {
  if (!active()) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, std::nullopt));
  auto* connection = std::exchange(connection_, nullptr);
  auto committed = run(*connection, "COMMIT");
  // A failed COMMIT, for instance on a busy database, can leave the transaction open. Autocommit
  // at 0 shows that; at 1 SQLite has already ended it, and a ROLLBACK would only fail.
  if (!committed && sqlite3_get_autocommit(connection->db) == 0) {
    (void)run_rollback(*connection);
  }
  return committed;
}

std::expected<void, WorkspaceError> Transaction::rollback() {
  if (!active()) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, std::nullopt));
  auto* connection = std::exchange(connection_, nullptr);
  return run_rollback(*connection);
}

std::expected<void, WorkspaceError> Transaction::run_rollback(detail::Connection& connection) {
  // A rollback interrupted at the deadline would leave the transaction open for the next call:
  // it runs to its end, which the transaction's own writes bound.
  const auto deadline =
      std::exchange(connection.deadline, std::chrono::steady_clock::time_point::max());
  auto rolled_back = run(connection, "ROLLBACK");
  // Put back whether or not the rollback succeeded, so later statements meet the caller's deadline
  // again.
  connection.deadline = deadline;
  return rolled_back;
}

}  // namespace pelcro
