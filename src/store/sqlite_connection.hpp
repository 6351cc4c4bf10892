#pragma once
// The SQLite handle under a ControlStore with its cache of prepared statements, and what the
// statement, row, parameter and transaction pieces share of SQLite: a connection's failure and
// preparing one statement. Only the store's own sources include this header.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/workspace_error.hpp"

namespace pelcro::detail {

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
  // Keyed by the caller's text; entries never move (node-based), so a Statement keeps a
  // pointer to its entry.
  std::unordered_map<std::string, CacheEntry, StringHash, std::equal_to<>> cache;
  // For a read-only connection, the read-write connection of the same database that mends what
  // only a writer can (ControlStore::recover_through); none when it has none.
  std::weak_ptr<Connection> writer;
  // When the current call must have ended (ControlStore::hold_statements_to): the progress
  // handler interrupts a statement still running then. The largest value between calls.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  // The connection's max_page_count as SQLite set it, which a ledger insert lowers while it
  // runs (ControlStore::insert_ledger_row); 0 until first read.
  std::int64_t max_pages = 0;
  // How many ledger inserts changed rows beside their own (ControlStore::side_writes).
  std::int64_t side_writes = 0;

  // ControlStore::passed_schema_version.
  std::optional<std::int64_t> passed_schema_version;

  explicit Connection(sqlite3* handle) : db(handle) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

// SQLite's failure on this connection: the extended code and the connection's message (none
// without a connection). A statement stopped at the call's deadline (SQLITE_INTERRUPT) and one
// past the heap bound (SQLITE_NOMEM) carry their own sentence (see ControlStore) instead.
SqliteError sqlite_failure(sqlite3* db, int code);

// The progress handler of every control-store connection, given its Connection: nonzero, which
// interrupts the statement, once the connection's deadline has passed.
int past_deadline(void* connection);

// Prepares exactly one statement: a text holding a second one is refused ("Multiple statements
// provided"), a parse failure names the text and the offset SQLite reports.
std::expected<sqlite3_stmt*, WorkspaceError> prepare_statement(Connection& connection,
                                                               std::string_view sql);

// When `code` is a read-only connection's failure that only a writer mends (a hot journal left
// by a writer killed mid-commit, which SQLite reports as "attempt to write a readonly
// database"), has the connection's writer mend it by reading the database once. True when it
// did, so that the failed step may be taken once more.
bool mended_by_writer(Connection& connection, int code);

}  // namespace pelcro::detail
