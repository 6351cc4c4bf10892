/*
 * Takes a textual snapshot of a database's rows and can render the same rows again later, so that
 * any change to them shows as a difference. The snapshot first notes each table's highest rowid
 * and then prints rows up to it; `now` reuses those limits. `redeclare` changes a table's schema
 * by building a new table, copying the rows and swapping the names.
 */
#include "support/stored_rows.hpp"

#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace pelcro::testing {
namespace {

using Last = std::map<std::string, std::int64_t>;

// The statement passed to `row` is lent for the current row only; text to keep must be copied.
void each_row(WorkspaceBuilder& ws, const std::string& sql,
              const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(ws.db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(ws.db()));
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
  sqlite3_finalize(stmt);
}

Last last_rows(WorkspaceBuilder& ws) {
  Last last;
  std::vector<std::string> tables;
  each_row(ws, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
           [&](sqlite3_stmt* s) {
             tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
           });
  for (const auto& table : tables) {
    // An empty table gets 0, so rows added to it later with rowids from 1 stay out. The query
    // needs tables that have a rowid.
    last[table] = ws.scalar("SELECT coalesce(max(rowid), 0) FROM \"" + table + "\"");
  }
  return last;
}

// With a limit of 3, a new row 4 is passed over, while a changed or deleted row 2 alters the text.
std::string rows_up_to(WorkspaceBuilder& ws, const Last& last) {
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
                 // The pointer is null for NULL and for an empty blob. Appending by length keeps
                 // zero bytes inside a value.
                 if (bytes != nullptr) text.append(bytes, sqlite3_column_bytes(s, c));
                 text += "|";
               }
               text += "\n";
             });
  }
  return text;
}

}  // namespace

// `last_` is declared before `text_` and so is set first, which the second initializer relies on.
StoredRows::StoredRows(WorkspaceBuilder& ws) : last_(last_rows(ws)), text_(rows_up_to(ws, last_)) {}

std::string StoredRows::now(WorkspaceBuilder& ws) const { return rows_up_to(ws, last_); }

void redeclare(WorkspaceBuilder& ws, const std::string& table, const std::string& from,
               const std::string& to) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(ws.db(), "SELECT sql FROM sqlite_schema WHERE name = ?1", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error("no table " + table);
  std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  // Finished before the swap, because SQLite refuses to drop a table while a read on the
  // connection is still active.
  sqlite3_finalize(stmt);
  const auto at = sql.find(from);
  if (at == std::string::npos) throw std::runtime_error(from + " is not in " + table);
  // Replaces the first occurrence only, so `from` should be long enough to be found first at the
  // intended place.
  sql.replace(at, from.size(), to);
  // A table renamed into place is stored with its name quoted: the name is all before "(".
  sql.replace(0, sql.find('('), "CREATE TABLE " + table + "_redeclared ");
  // The rows keep the values of the columns they had; a column added takes its default.
  std::string columns;
  // The names come from the old table, so `to` may add columns, but the copy fails if it removes
  // or renames one.
  each_row(ws, "SELECT name FROM pragma_table_info('" + table + "')", [&](sqlite3_stmt* s) {
    columns += std::string(columns.empty() ? "" : ", ") + "\"" +
               reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + "\"";
  });
  // The rows are copied before the old table is dropped, and its name is free for the rename only
  // after that. Indexes and triggers of the old table go with it.
  ws.exec(sql + "; INSERT INTO " + table + "_redeclared (" + columns + ") SELECT " + columns +
          " FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE " + table +
          "_redeclared RENAME TO " + table);
}

}  // namespace pelcro::testing
