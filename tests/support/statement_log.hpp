#pragma once
// Every statement a connection of the control store runs while the log lives, as prepared
// (parameters unexpanded), seen through SQLite's trace.
#include <cstddef>
#include <string>
#include <vector>

#include "store/control_store.hpp"

namespace pelcro::testing {

class StatementLog {
 public:
  explicit StatementLog(const ControlStore& store);
  ~StatementLog();
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }
  // The first `length` bytes of each statement.
  std::vector<std::string> heads(std::size_t length) const;
  // The statements that begin, commit or roll back a transaction.
  std::vector<std::string> transaction_statements() const;
  void clear() { statements_.clear(); }

 private:
  static int on_statement(unsigned kind, void* self, void* statement, void* unused);

  sqlite3* db_;
  std::vector<std::string> statements_;
};

}  // namespace pelcro::testing
