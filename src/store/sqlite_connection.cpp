#include "store/sqlite_connection.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <limits>
#include <optional>

#include "store/control_store.hpp"

namespace pelcro::detail {

Connection::~Connection() {
  for (auto& [sql, cached] : cache) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db);
}

SqliteError sqlite_failure(sqlite3* db, int code) {
  // Only the progress handler interrupts a control-store statement.
  if ((code & 0xFF) == SQLITE_INTERRUPT)
    return SqliteError::failure(code, std::string(kPastDeadlineSentence));
  if ((code & 0xFF) == SQLITE_NOMEM) {
    return SqliteError::failure(
        code, fmt::format("a statement on the control store needed more than the {} MiB of "
                          "memory SQLite may hold, so it was stopped and this call has no answer",
                          kSqliteHeapBound >> 20));
  }
  if (db == nullptr) return SqliteError::failure(code, std::nullopt);
  return SqliteError::failure(code, std::string(sqlite3_errmsg(db)));
}

int past_deadline(void* connection) {
  const auto deadline = static_cast<const Connection*>(connection)->deadline;
  // Between calls no clock is read.
  if (deadline == std::chrono::steady_clock::time_point::max()) return 0;
  return std::chrono::steady_clock::now() >= deadline ? 1 : 0;
}

bool mended_by_writer(Connection& connection, int code) {
  if (code != SQLITE_READONLY_ROLLBACK && code != SQLITE_READONLY_RECOVERY) return false;
  const auto writer = connection.writer.lock();
  if (!writer) return false;
  // Any read takes the writer's shared lock, and taking it rolls a hot journal back (or
  // recovers a log): the writer's own start-up is mended the same way.
  return sqlite3_exec(writer->db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::expected<sqlite3_stmt*, WorkspaceError> prepare_statement(Connection& connection,
                                                               std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(SqliteError::failure(SQLITE_TOOBIG, std::nullopt));
  }
  sqlite3* db = connection.db;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  auto prepare = [&] {
    return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  };
  int rc = prepare();
  // Preparing may read the schema, and so meet a hot journal as a step does.
  if (rc != SQLITE_OK && mended_by_writer(connection, rc)) rc = prepare();
  if (rc != SQLITE_OK) {
    const int offset = sqlite3_error_offset(db);
    if ((rc & 0xFF) == SQLITE_ERROR && offset >= 0) {
      return std::unexpected(
          SqliteError::sql_input(rc, sqlite3_errmsg(db), std::string(sql), offset));
    }
    return std::unexpected(sqlite_failure(db, rc));
  }
  if (stmt == nullptr) {
    // Only white space or comments: nothing to run, which no reader means to do.
    return std::unexpected(SqliteError::failure(SQLITE_MISUSE, std::nullopt));
  }
  if (tail != nullptr) {
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      return std::unexpected(SqliteError::multiple_statements());
    }
  }
  return stmt;
}

}  // namespace pelcro::detail
