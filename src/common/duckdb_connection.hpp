#pragma once
// One connection to an open DuckDB database: statements run on it one at a time, from the
// thread that owns it. Another thread may only interrupt it, through a DuckDbInterrupt, which
// stays safe to use after the connection has closed (it then does nothing).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/duckdb_api.hpp"
#include "common/duckdb_database.hpp"
#include "common/duckdb_prepared.hpp"

namespace pelcro {

namespace detail {
struct DuckDbInterruptSlot;
}

class DuckDbInterrupt {
 public:
  // Asks DuckDB to stop the query running on the connection, if the connection is still open.
  void interrupt() const;

 private:
  friend class DuckDbConnection;
  explicit DuckDbInterrupt(std::shared_ptr<detail::DuckDbInterruptSlot> slot)
      : slot_(std::move(slot)) {}
  std::shared_ptr<detail::DuckDbInterruptSlot> slot_;
};

class DuckDbConnection {
 public:
  // The database must outlive the connection.
  static std::expected<DuckDbConnection, DuckDbError> connect(const DuckDbDatabase& database);

  DuckDbConnection(DuckDbConnection&& other) noexcept = default;
  DuckDbConnection& operator=(DuckDbConnection&& other) noexcept;
  DuckDbConnection(const DuckDbConnection&) = delete;
  DuckDbConnection& operator=(const DuckDbConnection&) = delete;
  ~DuckDbConnection();

  // Runs one statement, or a script of several in order, and discards what they return.
  std::expected<void, DuckDbError> execute(std::string_view sql);
  // Prepares one statement.
  std::expected<DuckDbPrepared, DuckDbError> prepare(std::string_view sql);
  // How many statements the parser finds in `text`: 0 for a text of only white space,
  // comments or semicolons; the parser's message when it cannot read the text.
  std::expected<std::uint64_t, DuckDbError> count_statements(std::string_view text);

  DuckDbInterrupt interrupt_handle() const { return DuckDbInterrupt(slot_); }
  const DuckDbApi& api() const { return *api_; }

 private:
  DuckDbConnection(const DuckDbApi* api, std::shared_ptr<detail::DuckDbInterruptSlot> slot)
      : api_(api), slot_(std::move(slot)) {}
  duckdb_connection handle() const;
  void close();

  const DuckDbApi* api_;
  std::shared_ptr<detail::DuckDbInterruptSlot> slot_;
};

}  // namespace pelcro
