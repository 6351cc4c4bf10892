#include "common/expected.hpp"
#include "store/control_store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <limits>
#include <unordered_map>

namespace pelcro {

namespace detail {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct CacheEntry {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

struct Connection {
  sqlite3* db = nullptr;
  OpenMode mode = OpenMode::ReadOnly;
  // Keyed by the caller's text; entries never move (node-based), so a Statement keeps a
  // pointer to its entry.
  std::unordered_map<std::string, CacheEntry, StringHash, std::equal_to<>> cache;

  Connection(sqlite3* handle, OpenMode open_mode) : db(handle), mode(open_mode) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (auto& [sql, cached] : cache) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db);
  }
};

}  // namespace detail

namespace {

// SQLite's failure on this connection: the extended code and the connection's message.
SqliteError error_from_handle(sqlite3* db, int code) {
  if (db == nullptr) return SqliteError::failure(code, std::nullopt);
  return SqliteError::failure(code, std::string(sqlite3_errmsg(db)));
}

SqlType sql_type_of(int type) {
  switch (type) {
    case SQLITE_INTEGER: return SqlType::Integer;
    case SQLITE_FLOAT: return SqlType::Real;
    case SQLITE_TEXT: return SqlType::Text;
    case SQLITE_BLOB: return SqlType::Blob;
    default: return SqlType::Null;
  }
}

std::expected<sqlite3_stmt*, WorkspaceError> prepare_statement(sqlite3* db, std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(SqliteError::failure(SQLITE_TOOBIG, std::nullopt));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    const int offset = sqlite3_error_offset(db);
    if ((rc & 0xFF) == SQLITE_ERROR && offset >= 0) {
      return std::unexpected(
          SqliteError::sql_input(rc, sqlite3_errmsg(db), std::string(sql), offset));
    }
    return std::unexpected(error_from_handle(db, rc));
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

}  // namespace

// ---- Row ----

bool Row::check(int column, SqlType wanted, bool optional) {
  if (error_) return false;
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    error_ = SqliteError::invalid_column_index(static_cast<std::size_t>(column < 0 ? 0 : column));
    return false;
  }
  const SqlType found = sql_type_of(sqlite3_column_type(stmt_, column));
  if (found == SqlType::Null && optional) return false;
  const bool accepted =
      found == wanted || (wanted == SqlType::Real && found == SqlType::Integer);
  if (!accepted) {
    error_ = SqliteError::invalid_column_type(found, static_cast<std::size_t>(column),
                                              std::string(name(column)));
    return false;
  }
  return true;
}

std::optional<std::int64_t> Row::integer_in(int column, bool optional, std::int64_t lo,
                                            std::uint64_t hi) {
  if (!check(column, SqlType::Integer, optional)) return std::nullopt;
  const std::int64_t v = sqlite3_column_int64(stmt_, column);
  if (v < lo || (v >= 0 && static_cast<std::uint64_t>(v) > hi)) {
    error_ = SqliteError::integer_out_of_range(v, static_cast<std::size_t>(column));
    return std::nullopt;
  }
  return v;
}

namespace {
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// An integer already checked against U's range, in U.
template <class U>
std::optional<U> as(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<U>(*v);
}
}  // namespace

std::int64_t Row::i64(int column) { return integer_in(column, false, kMin64, kMax64).value_or(0); }
std::optional<std::int64_t> Row::opt_i64(int column) {
  return integer_in(column, true, kMin64, kMax64);
}
std::uint64_t Row::u64(int column) {
  return as<std::uint64_t>(integer_in(column, false, 0, kMax64)).value_or(0);
}
std::optional<std::uint64_t> Row::opt_u64(int column) {
  return as<std::uint64_t>(integer_in(column, true, 0, kMax64));
}
std::uint32_t Row::u32(int column) {
  return as<std::uint32_t>(integer_in(column, false, 0, UINT32_MAX)).value_or(0);
}
std::optional<std::uint32_t> Row::opt_u32(int column) {
  return as<std::uint32_t>(integer_in(column, true, 0, UINT32_MAX));
}
std::uint8_t Row::u8(int column) {
  return as<std::uint8_t>(integer_in(column, false, 0, UINT8_MAX)).value_or(0);
}
std::optional<std::uint8_t> Row::opt_u8(int column) {
  return as<std::uint8_t>(integer_in(column, true, 0, UINT8_MAX));
}
bool Row::flag(int column) { return i64(column) != 0; }
std::optional<bool> Row::opt_flag(int column) {
  auto v = opt_i64(column);
  if (!v) return std::nullopt;
  return *v != 0;
}

double Row::real(int column) { return real_in(column, false).value_or(0.0); }

std::optional<double> Row::opt_real(int column) { return real_in(column, true); }

std::optional<double> Row::real_in(int column, bool optional) {
  if (!check(column, SqlType::Real, optional)) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

std::optional<std::string_view> Row::text_in(int column, bool optional) {
  if (!check(column, SqlType::Text, optional)) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int bytes = sqlite3_column_bytes(stmt_, column);
  const std::string_view view(data == nullptr ? "" : data, static_cast<std::size_t>(bytes));
  if (auto fault = utf8_fault(view)) {
    error_ = SqliteError::utf8(std::move(*fault), static_cast<std::size_t>(column));
    return std::nullopt;
  }
  return view;
}

std::string Row::text(int column) { return std::string(text_in(column, false).value_or("")); }
std::string_view Row::text_view(int column) { return text_in(column, false).value_or(""); }
std::optional<std::string> Row::opt_text(int column) {
  auto v = text_in(column, true);
  if (!v) return std::nullopt;
  return std::string(*v);
}

bool Row::is_null(int column) const { return type(column) == SqlType::Null; }

SqlType Row::type(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) return SqlType::Null;
  return sql_type_of(sqlite3_column_type(stmt_, column));
}

std::string_view Row::name(int column) const {
  const char* n = sqlite3_column_name(stmt_, column);
  return n == nullptr ? std::string_view() : std::string_view(n);
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

SqliteError Row::conversion_error(int column, std::string message) const {
  return SqliteError::conversion(type(column), static_cast<std::size_t>(column < 0 ? 0 : column),
                                 std::move(message));
}

void Row::fail(WorkspaceError error) {
  if (!error_) error_ = std::move(error);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (entry_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    entry_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  entry_ = nullptr;
}

std::expected<Statement, WorkspaceError> Statement::cached(detail::Connection& connection,
                                                           std::string_view sql) {
  auto it = connection.cache.find(sql);
  if (it == connection.cache.end()) {
    auto stmt = prepare_statement(connection.db, sql);
    if (!stmt) return forward_error(stmt);
    it = connection.cache.emplace(std::string(sql), detail::CacheEntry{*stmt, false}).first;
  }
  // A nested read of the same text gets a statement of its own.
  if (it->second.in_use) return uncached(connection, sql);
  it->second.in_use = true;
  return Statement(it->second.stmt, &it->second);
}

std::expected<Statement, WorkspaceError> Statement::uncached(detail::Connection& connection,
                                                             std::string_view sql) {
  auto stmt = prepare_statement(connection.db, sql);
  if (!stmt) return forward_error(stmt);
  return Statement(*stmt, nullptr);
}

std::expected<void, WorkspaceError> Statement::bind(Params params) {
  sqlite3_reset(stmt_);
  const auto items = params.items();
  const int needed = sqlite3_bind_parameter_count(stmt_);
  if (items.size() != static_cast<std::size_t>(needed)) {
    return std::unexpected(
        SqliteError::invalid_parameter_count(items.size(), static_cast<std::size_t>(needed)));
  }
  for (int i = 0; i < needed; ++i) {
    const Param& p = items[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case Param::Kind::Null: rc = sqlite3_bind_null(stmt_, i + 1); break;
      case Param::Kind::Integer: rc = sqlite3_bind_int64(stmt_, i + 1, p.integer()); break;
      case Param::Kind::Real: rc = sqlite3_bind_double(stmt_, i + 1, p.real()); break;
      case Param::Kind::OutOfRange:
        return std::unexpected(
            SqliteError::to_sql_conversion("out of range integral type conversion attempted"));
      case Param::Kind::Text: {
        const auto text = p.text();
        // A NUL would let a value read differently from what it holds; refuse it outright.
        if (auto nul = text.find('\0'); nul != std::string_view::npos) {
          return std::unexpected(SqliteError::nul_byte(nul));
        }
        rc = sqlite3_bind_text64(stmt_, i + 1, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return std::unexpected(error_from_handle(sqlite3_db_handle(stmt_), rc));
  }
  return {};
}

std::expected<bool, WorkspaceError> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto error = error_from_handle(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

std::expected<std::int64_t, WorkspaceError> Statement::execute(Params params) {
  if (auto bound = bind(params); !bound) return forward_error(bound);
  auto stepped = step();
  reset();
  if (!stepped) return forward_error(stepped);
  if (*stepped) return std::unexpected(SqliteError::execute_returned_results());
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

std::expected<std::int64_t, WorkspaceError> Statement::insert(Params params) {
  auto changed = execute(params);
  if (!changed) return forward_error(changed);
  if (*changed != 1) return std::unexpected(SqliteError::changed_rows(*changed));
  return sqlite3_last_insert_rowid(sqlite3_db_handle(stmt_));
}

void Statement::reset() { sqlite3_reset(stmt_); }
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view Statement::sql() const { return sqlite3_sql(stmt_); }

// ---- ControlStore ----

ControlStore::ControlStore(std::unique_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {}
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
std::int64_t ControlStore::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(connection_->db);
}
std::int64_t ControlStore::changes() const { return sqlite3_changes64(connection_->db); }

std::expected<void, WorkspaceError> ControlStore::enable_foreign_keys() {
  auto done = execute("PRAGMA foreign_keys = 1");
  if (!done) return forward_error(done);
  return {};
}

OpenMode ControlStore::mode() const { return connection_->mode; }
sqlite3* ControlStore::native_handle() const { return connection_->db; }

// ---- opening ----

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

  int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
              SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(shown.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (db == nullptr) return std::unexpected(SqliteError::failure(rc, shown));
    auto error = error_from_handle(db, rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN && error.message) {
      error = SqliteError::failure(rc, *error.message + ": " + shown);
    }
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
#ifndef SQLITE_OPEN_EXRESCODE
  sqlite3_extended_result_codes(db, 1);
#endif
  ControlStore store(std::make_unique<detail::Connection>(db, mode));
  if (const int busy = sqlite3_busy_timeout(db, kBusyTimeoutMs); busy != SQLITE_OK) {
    return std::unexpected(error_from_handle(db, busy));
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
  return store;
}

// ---- Transaction ----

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
  if (!committed && sqlite3_get_autocommit(connection->db) == 0) {
    (void)run(*connection, "ROLLBACK");
  }
  return committed;
}

std::expected<void, WorkspaceError> Transaction::rollback() {
  if (!active()) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, std::nullopt));
  auto* connection = std::exchange(connection_, nullptr);
  return run(*connection, "ROLLBACK");
}

}  // namespace pelcro
