#include "support/stored_rows.hpp"

#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace pelcro::testing {

namespace {

void each_row(WorkspaceBuilder& ws, const std::string& sql,
              const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(ws.db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(ws.db()));
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
  sqlite3_finalize(stmt);
}

}  // namespace

StoredRows::StoredRows(WorkspaceBuilder& ws) : last_(last_rows(ws)), text_(rows_up_to(ws, last_)) {}

std::string StoredRows::now(WorkspaceBuilder& ws) const { return rows_up_to(ws, last_); }

StoredRows::Last StoredRows::last_rows(WorkspaceBuilder& ws) {
  Last last;
  std::vector<std::string> tables;
  each_row(ws, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
           [&](sqlite3_stmt* s) {
             tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
           });
  for (const auto& table : tables) {
    last[table] = ws.scalar("SELECT coalesce(max(rowid), 0) FROM \"" + table + "\"");
  }
  return last;
}

std::string StoredRows::rows_up_to(WorkspaceBuilder& ws, const Last& last) {
  std::string text;
  for (const auto& [table, rowid] : last) {
    text += table + ":\n";
    each_row(ws,
             "SELECT * FROM \"" + table + "\" WHERE rowid <= " + std::to_string(rowid) +
                 " ORDER BY rowid",
             [&](sqlite3_stmt* s) {
               for (int c = 0; c < sqlite3_column_count(s); ++c) {
                 const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, c));
                 text += std::to_string(sqlite3_column_type(s, c)) + "|";
                 if (bytes != nullptr) text.append(bytes, sqlite3_column_bytes(s, c));
                 text += "|";
               }
               text += "\n";
             });
  }
  return text;
}

}  // namespace pelcro::testing
