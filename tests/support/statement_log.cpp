/*
 * Records the SQL of a store's connection by registering itself as SQLite's trace callback, which
 * appends to the list that the queries read.
 */
#include "support/statement_log.hpp"

#include <sqlite3.h>

namespace pelcro::testing {

StatementLog::StatementLog(const ControlStore& store) : db_(store.native_handle()) {
  // SQLite keeps this object's address and one callback per connection, so a second log on the
  // same connection takes over from the first.
  sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
}

// Stops the callbacks before the list is destroyed; the connection must still be open here.
StatementLog::~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

std::vector<std::string> StatementLog::heads(std::size_t length) const {
  std::vector<std::string> heads;
  for (const std::string& sql : statements_) heads.push_back(sql.substr(0, length));
  return heads;
}

std::vector<std::string> StatementLog::transaction_statements() const {
  std::vector<std::string> found;
  for (const std::string& sql : statements_) {
    for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK"}) {
      // Matches upper case at the very start only.
      if (sql.starts_with(word)) found.push_back(sql);
    }
  }
  return found;
}

int StatementLog::on_statement(unsigned, void* self, void* statement, void*) {
  static_cast<StatementLog*>(self)->statements_.emplace_back(
      sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

}  // namespace pelcro::testing
