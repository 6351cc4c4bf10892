/*
 * Binds a call's values to a prepared statement, matching each item to the placeholder at its
 * position. The statement is reset and the counts compared before anything is bound, and the first
 * value that cannot be bound ends the work with its error.
 */
#include "store/sqlite_parameter.hpp"

#include "store/sqlite_connection.hpp"

namespace pelcro::detail {

std::expected<void, WorkspaceError> bind_parameters(sqlite3_stmt* stmt, Params params,
                                                    Texts texts) {
  // SQLite refuses to bind to a statement that is still mid-run. The result is ignored because
  // reset only repeats the failure of the last step.
  sqlite3_reset(stmt);
  const auto items = params.items();
  const int needed = sqlite3_bind_parameter_count(stmt);
  // Without this check a missing value would silently be read as NULL, since SQLite does so for
  // unbound parameters.
  if (items.size() != static_cast<std::size_t>(needed)) {
    return std::unexpected(
        SqliteError::invalid_parameter_count(items.size(), static_cast<std::size_t>(needed)));
  }
  // SQLite counts parameters from 1, so items[0] goes to ?1.
  for (int i = 0; i < needed; ++i) {
    const Param& p = items[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case Param::Kind::Null: rc = sqlite3_bind_null(stmt, i + 1); break;
      case Param::Kind::Integer: rc = sqlite3_bind_int64(stmt, i + 1, p.integer()); break;
      case Param::Kind::Real: rc = sqlite3_bind_double(stmt, i + 1, p.real()); break;
      // Param's constructor marks an unsigned value above INT64_MAX this way, as SQLite's integers
      // are signed 64-bit.
      case Param::Kind::OutOfRange:
        return std::unexpected(
            SqliteError::to_sql_conversion("out of range integral type conversion attempted"));
      case Param::Kind::Text: {
        const auto text = p.text();
        // A NUL would let a value read differently from what it holds; refuse it outright,
        // unless the text is a stored key bound to be matched exactly.
        if (auto nul = text.find('\0'); nul != std::string_view::npos && !p.binds_nul()) {
          return std::unexpected(SqliteError::nul_byte(nul));
        }
        rc = sqlite3_bind_text64(stmt, i + 1, text.data(), text.size(),
                                 texts == Texts::Borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(sqlite3_db_handle(stmt), rc));
  }
  return {};
}

}  // namespace pelcro::detail
