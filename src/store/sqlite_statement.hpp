#pragma once
// One prepared statement of a control-store connection, and the helpers that bind it, step it
// and map its rows.
//
// Statements are literals with positional parameters ?1…?n. A connection keeps one prepared
// statement per SQL text for its whole life (`ControlStore::prepare`); texts built per call
// (their wording varies) are prepared for one use (`ControlStore::prepare_uncached`) so the
// cache cannot grow without bound.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "store/sqlite_parameter.hpp"
#include "store/sqlite_row.hpp"
#include "store/workspace_error.hpp"

struct sqlite3_stmt;

namespace pelcro {

class ControlStore;
class Transaction;

namespace detail {
struct Connection;
struct CacheEntry;
}  // namespace detail

// One prepared statement, taken from the connection's cache or prepared for this use alone.
// A cached statement goes back to the cache (reset, bindings cleared) when this is dropped.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds every parameter by position. The count must equal the
  // statement's ("Wrong number of parameters passed to query. Got {}, needed {}"); a text
  // holding NUL is refused ("nul byte found in provided data at position: {}").
  std::expected<void, WorkspaceError> bind(Params params);
  // Steps once: true when a row is ready in row(), false at the end.
  std::expected<bool, WorkspaceError> step();
  // The current row; valid until the next step.
  Row row() { return Row(stmt_); }
  // Steps and maps the next row; none at the end.
  template <class F>
  std::expected<std::optional<Mapped<F>>, WorkspaceError> next(F&& map);
  // Steps to the end mapping every row; the first failure fails the whole list.
  template <class F>
  std::expected<std::vector<Mapped<F>>, WorkspaceError> collect(F&& map);

  // bind + the first row ("Query returned no rows" when there is none; later rows ignored).
  template <class F>
  std::expected<Mapped<F>, WorkspaceError> query_row(Params params, F&& map);
  // bind + the first row, or none.
  template <class F>
  std::expected<std::optional<Mapped<F>>, WorkspaceError> query_optional_row(Params params,
                                                                             F&& map);
  // bind + every row.
  template <class F>
  std::expected<std::vector<Mapped<F>>, WorkspaceError> query_list(Params params, F&& map);
  // bind + one step of a statement that returns no rows ("Execute returned results - did you
  // mean to call query?" otherwise); gives the rows changed.
  std::expected<std::int64_t, WorkspaceError> execute(Params params);
  // execute that must change exactly one row ("Query changed {} rows"); gives the new rowid.
  std::expected<std::int64_t, WorkspaceError> insert(Params params);

  // Ends the current stepping (releases its read of the database); bindings stay.
  void reset();
  int parameter_count() const;
  int column_count() const;
  std::string_view sql() const;

 private:
  friend class ControlStore;
  friend class Transaction;
  Statement(sqlite3_stmt* stmt, detail::CacheEntry* entry, detail::Connection* connection)
      : stmt_(stmt), entry_(entry), connection_(connection) {}
  static std::expected<Statement, WorkspaceError> cached(detail::Connection& connection,
                                                         std::string_view sql);
  static std::expected<Statement, WorkspaceError> uncached(detail::Connection& connection,
                                                           std::string_view sql);
  void release();
  template <class F>
  std::expected<Mapped<F>, WorkspaceError> map_current(F& map);

  sqlite3_stmt* stmt_ = nullptr;
  detail::CacheEntry* entry_ = nullptr;  // null when prepared for this use alone
  detail::Connection* connection_ = nullptr;
};

// ---- templates ----

template <class F>
std::expected<Mapped<F>, WorkspaceError> Statement::map_current(F& map) {
  Row row(stmt_);
  auto mapped = map(row);  // T, or std::expected<T, WorkspaceError>
  if (!row.ok()) return std::unexpected(*row.error());
  return mapped;
}

template <class F>
std::expected<std::optional<Mapped<F>>, WorkspaceError> Statement::next(F&& map) {
  auto stepped = step();
  if (!stepped) return forward_error(stepped);
  if (!*stepped) return std::optional<Mapped<F>>();
  auto mapped = map_current(map);
  if (!mapped) return forward_error(mapped);
  return std::optional<Mapped<F>>(std::move(*mapped));
}

template <class F>
std::expected<std::vector<Mapped<F>>, WorkspaceError> Statement::collect(F&& map) {
  std::vector<Mapped<F>> rows;
  for (;;) {
    auto stepped = step();
    if (!stepped) return forward_error(stepped);
    if (!*stepped) break;
    auto mapped = map_current(map);
    if (!mapped) return forward_error(mapped);
    rows.push_back(std::move(*mapped));
  }
  return rows;
}

template <class F>
std::expected<std::optional<Mapped<F>>, WorkspaceError> Statement::query_optional_row(Params params,
                                                                                      F&& map) {
  if (auto bound = bind(params); !bound) return forward_error(bound);
  auto row = next(map);
  reset();
  return row;
}

template <class F>
std::expected<Mapped<F>, WorkspaceError> Statement::query_row(Params params, F&& map) {
  auto row = query_optional_row(params, map);
  if (!row) return forward_error(row);
  if (!*row) return std::unexpected(SqliteError::query_returned_no_rows());
  return std::move(**row);
}

template <class F>
std::expected<std::vector<Mapped<F>>, WorkspaceError> Statement::query_list(Params params,
                                                                            F&& map) {
  if (auto bound = bind(params); !bound) return forward_error(bound);
  auto rows = collect(map);
  reset();
  return rows;
}

}  // namespace pelcro
