#pragma once
// The workspace's control database "control.sqlite": opening it (never creating it), and the
// statement layer every reader of it goes through.
//
// Statements are literals with positional parameters ?1…?n. `prepare` keeps one prepared
// statement per SQL text for the life of the connection; texts built per call (their wording
// varies) go through `prepare_uncached` so the cache cannot grow without bound.
//
// Rows are read by position through a `Row` handed to a mapping function. A read that breaks
// its rule records the first failure in the row and later reads give defaults, so a mapper can
// read its columns in order without checking each one; the helpers then fail with that first
// failure. A mapper may also return std::expected<T, WorkspaceError> for checks of its own.
//
//   auto inputs = store.query_list(
//       "SELECT name, version FROM run_input WHERE run_id = ?1 ORDER BY position", {run_id},
//       [](Row& row) { return Input{row.text(0), row.opt_u32(1)}; });
//
// A Statement, Row or Transaction must not outlive the ControlStore it came from. Moving the
// ControlStore is fine: they refer to the connection, which stays where it is.
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "store/workspace_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pelcro {

// The one schema version this program reads and writes.
inline constexpr std::uint32_t kControlSchemaVersion = 34;
// How long a statement waits for another process's lock before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

enum class OpenMode { ReadOnly, ReadWrite };

namespace detail {
struct Connection;
struct CacheEntry;
}  // namespace detail

// A value for one positional parameter. A text given as an lvalue or a view is referenced,
// not copied, so it must outlive the binding (a temporary lives to the end of the call it is
// passed to); a std::string given as an rvalue is kept by the Param itself, so a vector of
// Params built at run time may hold formatted texts.
class Param {
 public:
  Param() = default;  // NULL
  Param(std::nullopt_t) {}
  template <std::integral T>
  Param(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      kind_ = Kind::Integer;
      integer_ = value ? 1 : 0;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) {
        kind_ = Kind::OutOfRange;
      } else {
        kind_ = Kind::Integer;
        integer_ = static_cast<std::int64_t>(value);
      }
    } else {
      kind_ = Kind::Integer;
      integer_ = static_cast<std::int64_t>(value);
    }
  }
  Param(double value) : kind_(Kind::Real), real_(value) {}
  Param(std::string_view text) : kind_(Kind::Text), text_(text) {}
  Param(const std::string& text) : kind_(Kind::Text), text_(text) {}
  Param(std::string&& text) : kind_(Kind::Text), owned_(std::move(text)), owns_(true) {}
  Param(const char* text) : kind_(Kind::Text), text_(text) {}
  template <class T>
  Param(const std::optional<T>& value) : Param(value ? Param(*value) : Param()) {}

  enum class Kind { Null, Integer, Real, Text, OutOfRange };
  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return owns_ ? std::string_view(owned_) : text_; }

 private:
  Kind kind_ = Kind::Null;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string_view text_;
  std::string owned_;
  bool owns_ = false;
};

// The parameters of one statement, in order: a braced list `{a, b}` or a vector built at run
// time. It only refers to them.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Param> list) : items_(list.begin(), list.size()) {}
  Params(const std::vector<Param>& list) : items_(list) {}
  std::span<const Param> items() const { return items_; }

 private:
  std::span<const Param> items_;
};

// The current row of a stepped statement, read by column position (0-based).
//
// Rules: a required read fails on NULL or another storage class with "Invalid column type
// {type} at index: {i}, name: {name}"; an unsigned read fails on an integer outside its range
// with "Integer {v} out of range at index {i}"; a text that is not UTF-8 fails with the
// decoding fault " at index {i}". The opt_ reads give none for NULL and apply the rule
// otherwise. After the first failure every read gives a default and records nothing more.
class Row {
 public:
  // Not copyable: a mapper takes `Row&`, so the failure it records is the helper's to see.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  std::int64_t i64(int column);
  std::optional<std::int64_t> opt_i64(int column);
  std::uint64_t u64(int column);
  std::optional<std::uint64_t> opt_u64(int column);
  std::uint32_t u32(int column);
  std::optional<std::uint32_t> opt_u32(int column);
  std::uint8_t u8(int column);
  std::optional<std::uint8_t> opt_u8(int column);
  // An INTEGER, true when it is not 0. A column that is true only when it equals 1 reads
  // i64(column) == 1 instead.
  bool flag(int column);
  std::optional<bool> opt_flag(int column);
  // A REAL or an INTEGER.
  double real(int column);
  std::optional<double> opt_real(int column);
  std::string text(int column);
  std::optional<std::string> opt_text(int column);
  // As text(), without copying: valid until the statement steps again or is reset.
  std::string_view text_view(int column);

  bool is_null(int column) const;
  SqlType type(int column) const;  // Null for a column index out of range
  std::string_view name(int column) const;
  int column_count() const;

  // "Conversion error from type {type} at index: {i}, {message}", with the column's type,
  // for a value its mapper refuses.
  SqliteError conversion_error(int column, std::string message) const;
  // Records a failure of the mapper's own (kept only when none was recorded before).
  void fail(WorkspaceError error);

  bool ok() const { return !error_.has_value(); }
  const std::optional<WorkspaceError>& error() const { return error_; }

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // True when the column holds a value readable as `wanted`; false for NULL when `optional`,
  // or after recording the failure.
  bool check(int column, SqlType wanted, bool optional);
  std::optional<std::int64_t> integer_in(int column, bool optional, std::int64_t lo,
                                         std::uint64_t hi);
  std::optional<double> real_in(int column, bool optional);
  std::optional<std::string_view> text_in(int column, bool optional);

  sqlite3_stmt* stmt_;
  std::optional<WorkspaceError> error_;
};

namespace detail {
template <class R>
struct Unwrap {
  using type = R;
  static constexpr bool is_expected = false;
};
template <class T>
struct Unwrap<std::expected<T, WorkspaceError>> {
  using type = T;
  static constexpr bool is_expected = true;
};
}  // namespace detail

// What a mapping function gives for one row (T, or the T of std::expected<T, WorkspaceError>).
template <class F>
using Mapped = typename detail::Unwrap<std::invoke_result_t<F&, Row&>>::type;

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
  Statement(sqlite3_stmt* stmt, detail::CacheEntry* entry) : stmt_(stmt), entry_(entry) {}
  static std::expected<Statement, WorkspaceError> cached(detail::Connection& connection,
                                                         std::string_view sql);
  static std::expected<Statement, WorkspaceError> uncached(detail::Connection& connection,
                                                           std::string_view sql);
  void release();
  template <class F>
  std::expected<Mapped<F>, WorkspaceError> map_current(F& map);

  sqlite3_stmt* stmt_ = nullptr;
  detail::CacheEntry* entry_ = nullptr;  // null when prepared for this use alone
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
                                                                            Params params, F&& map);
  template <class F>
  std::expected<std::vector<Mapped<F>>, WorkspaceError> query_list(std::string_view sql,
                                                                   Params params, F&& map);
  std::expected<std::int64_t, WorkspaceError> execute(std::string_view sql, Params params = {});
  std::expected<std::int64_t, WorkspaceError> insert(std::string_view sql, Params params);

  // True while an explicit transaction is open (the connection is not in autocommit mode),
  // so a reader can join the caller's transaction instead of opening its own.
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT.
  std::int64_t changes() const;
  // "PRAGMA foreign_keys = 1", set on the read-write connection at start-up.
  std::expected<void, WorkspaceError> enable_foreign_keys();

  OpenMode mode() const;
  // The SQLite handle, for tests that observe the statements a connection runs.
  sqlite3* native_handle() const;

 private:
  friend class Transaction;
  friend std::expected<ControlStore, WorkspaceError> open_control_store(
      const std::filesystem::path& path, OpenMode mode);
  explicit ControlStore(std::unique_ptr<detail::Connection> connection);
  // Runs `call` on the cached statement of `sql`, or gives the failure to prepare it.
  template <class Call>
  auto on_cached(std::string_view sql, Call&& call) -> std::invoke_result_t<Call&, Statement&>;

  std::unique_ptr<detail::Connection> connection_;
};

// Opens "control.sqlite" at `path` in `mode`, never creating it, and checks its schema version:
// - not a regular file (missing, a folder, unreadable): Io "{path} is not a workspace's control store";
// - SQLite's open failure, or a failed busy timeout or version read: Sqlite;
// - user_version above 34: SchemaNewer; below: SchemaOlder; negative or above 2^32-1: SchemaUnknown.
std::expected<ControlStore, WorkspaceError> open_control_store(const std::filesystem::path& path,
                                                               OpenMode mode);

enum class TransactionKind { Deferred, Immediate };

// An explicit transaction on one connection: "BEGIN DEFERRED" or "BEGIN IMMEDIATE", then
// "COMMIT" or "ROLLBACK". Dropped while still open, it is rolled back (errors ignored).
class Transaction {
 public:
  static std::expected<Transaction, WorkspaceError> begin(ControlStore& store,
                                                          TransactionKind kind);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". When it fails and the transaction is still open, "ROLLBACK" follows (its own
  // failure ignored) and the commit's failure is given. Either way the transaction is over.
  std::expected<void, WorkspaceError> commit();
  // "ROLLBACK", giving its failure. The transaction is over.
  std::expected<void, WorkspaceError> rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  explicit Transaction(detail::Connection* connection) : connection_(connection) {}
  static std::expected<void, WorkspaceError> run(detail::Connection& connection,
                                                 std::string_view sql);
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
std::expected<std::optional<Mapped<F>>, WorkspaceError> Statement::query_optional_row(
    Params params, F&& map) {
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
std::expected<std::vector<Mapped<F>>, WorkspaceError> ControlStore::query_list(
    std::string_view sql, Params params, F&& map) {
  return on_cached(sql, [&](Statement& s) { return s.query_list(params, map); });
}

}  // namespace pelcro
