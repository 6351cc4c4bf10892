#include "store/sqlite_connection.hpp"

#include <cstddef>
#include <limits>
#include <optional>

namespace pelcro::detail {

Connection::~Connection() {
  for (auto& [sql, cached] : cache) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db);
}

SqliteError sqlite_failure(sqlite3* db, int code) {
  if (db == nullptr) return SqliteError::failure(code, std::nullopt);
  return SqliteError::failure(code, std::string(sqlite3_errmsg(db)));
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
