#pragma once
// Every row of every table of a workspace's control database, byte for byte, up to the last row
// each table held when taken: what a test compares after the server ran, to show that nothing
// the application wrote was deleted or rewritten (rows the server added since are not taken).
#include <cstdint>
#include <map>
#include <string>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

class StoredRows {
 public:
  explicit StoredRows(WorkspaceBuilder& ws);
  // The same rows as they are now; rows added since are not taken.
  std::string now(WorkspaceBuilder& ws) const;
  const std::string& then() const { return text_; }

 private:
  using Last = std::map<std::string, std::int64_t>;

  static Last last_rows(WorkspaceBuilder& ws);
  static std::string rows_up_to(WorkspaceBuilder& ws, const Last& last);

  Last last_;
  std::string text_;
};

}  // namespace pelcro::testing
