#pragma once
// What a test of a tampered control store holds the server to: the application's rows as they
// were, byte for byte, and the schema changed the way another program changes it.
#include <cstdint>
#include <map>
#include <string>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// Every row of every table, byte for byte, up to the last row each table held when taken.
class StoredRows {
 public:
  explicit StoredRows(WorkspaceBuilder& ws);
  // The same rows as they are now; rows added since are not taken.
  std::string now(WorkspaceBuilder& ws) const;
  const std::string& then() const { return text_; }

 private:
  std::map<std::string, std::int64_t> last_;
  std::string text_;
};

// Declares `table` again as the application's schema does, with `from` in its text replaced
// by `to`, keeping its rows (the way SQLite's documentation changes a table's declaration).
void redeclare(WorkspaceBuilder& ws, const std::string& table, const std::string& from,
               const std::string& to);

}  // namespace pelcro::testing
