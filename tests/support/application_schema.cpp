/*
 * Rebuilds each table of an open SQLite database under a richer declaration while keeping its
 * rows. The new declaration is made by editing the CREATE TABLE text that SQLite stores, so the
 * regexes depend on the layout of control_schema_sql: one column per line, a two-space indent,
 * types inside comments. Each table is created under a temporary name, filled from the old one,
 * and then takes its name. Indexes follow once the tables are in place, and a single transaction
 * spans the whole change.
 */
#include "support/application_schema.hpp"

#include <fmt/format.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelcro::testing {
namespace {

// Runs one or more statements and throws with SQLite's message followed by the SQL. The message is
// copied into a string before sqlite3_free releases it, because the exception outlives that
// buffer.
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "failed";
    sqlite3_free(message);
    throw std::runtime_error(text + ": " + sql);
  }
}

// Reads the whole result into memory as text, with NULL turned into an empty string. The statement
// is finalized before the rows are returned, so a caller can drop or rename tables while it walks
// the list; a SELECT still open would block the DROP.
std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  std::vector<std::vector<std::string>> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = sqlite3_column_text(stmt, c);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return out;
}

// The joins of the program's statements, as the application's foreign keys.
const std::map<std::pair<std::string, std::string>, std::string>& references() {
  // Keyed by table and column, with the referenced table as the value. The reference is to that
  // table's id column, so a target must have one that is a primary key once redeclared.
  static const std::map<std::pair<std::string, std::string>, std::string> kReferences = {
      {{"recon_version", "recon"}, "recon"},
      {{"recon_input", "recon"}, "recon"},
      {{"run_input", "run_id"}, "run"},
      {{"run_parameter", "run_id"}, "run"},
      {{"prep_run", "run_id"}, "run"},
      {{"agent_connection_change", "connection"}, "agent_connection"},
      {{"agent_connection_limit", "connection"}, "agent_connection"},
      {{"agent_investigation_end", "investigation"}, "agent_investigation"},
      {{"agent_served", "investigation"}, "agent_investigation"},
      {{"agent_served", "proposal"}, "agent_proposal"},
      {{"agent_decision", "proposal"}, "agent_proposal"},
      {{"resolution_entry", "resolution"}, "resolution"},
      {{"made_member", "resolution"}, "resolution"},
      {{"tracked_seen", "break"}, "tracked_break"},
      {{"comment", "replaces"}, "comment"},
      {{"narrative_event", "narrative"}, "narrative"},
  };
  return kReferences;
}

// Adjacent literals join into one string, so each statement needs its own semicolon for exec to
// run them all.
constexpr const char* kIndexes =
    "CREATE INDEX app_decision_proposal ON agent_decision (proposal);"
    "CREATE INDEX app_served_investigation ON agent_served (investigation, step);"
    "CREATE INDEX app_change_connection ON agent_connection_change (connection, id);"
    "CREATE INDEX app_limit_connection ON agent_connection_limit (connection);"
    "CREATE INDEX app_end_investigation ON agent_investigation_end (investigation);"
    "CREATE INDEX app_proposal_fingerprint ON agent_proposal (fingerprint);"
    "CREATE INDEX app_confirmation_fingerprint ON agent_query_confirmation (fingerprint);"
    "CREATE INDEX app_turn_scope ON chat_turn (scope, seq);"
    "CREATE INDEX app_run_recon ON run (recon, state, queued_at);"
    "CREATE INDEX app_input_run ON run_input (run_id, position);"
    "CREATE INDEX app_parameter_run ON run_parameter (run_id);"
    "CREATE INDEX app_version_recon ON recon_version (recon, version);"
    "CREATE INDEX app_entry_resolution ON resolution_entry (resolution);"
    "CREATE INDEX app_member_resolution ON made_member (resolution);"
    "CREATE INDEX app_resolution_run ON resolution (run);"
    "CREATE INDEX app_seen_run ON tracked_seen (run, group_id);"
    "CREATE INDEX app_comment_item ON comment (run, group_id);"
    "CREATE INDEX app_narrative_run ON narrative (run, target);"
    "CREATE INDEX app_audit_action ON audit_event (action, at);";

}  // namespace

// The order of the edits matters: types are uncommented first, because the patterns for the text
// id and the foreign keys look for a bare TEXT or INTEGER. The database's user_version is not
// touched, so it still reads as the same schema version.
void redeclare_as_application(sqlite3* db) {
  exec(db, "BEGIN");
  for (const auto& table : rows(db,
                                "SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND "
                                "name NOT LIKE 'sqlite%' ORDER BY name")) {
    const std::string& name = table[0];
    std::vector<std::string> columns;
    bool has_id = false;
    // A column that is the rowid already (an id, or cert_event's seq).
    bool integer_id = false;
    for (const auto& column : rows(db, "SELECT name, pk FROM pragma_table_info('" + name + "')")) {
      columns.push_back(column[0]);
      if (column[0] == "id") has_id = true;
      if (column[1] == "1") integer_id = true;
    }
    // The types the readers require, declared.
    std::string sql = std::regex_replace(table[1], std::regex(R"(/\* (TEXT|INTEGER) \*/)"), "$1");
    // Matches only when id is the first column, directly after the opening parenthesis: recon's
    // "id TEXT," becomes "id TEXT PRIMARY KEY,".
    if (has_id && !integer_id) {
      sql = std::regex_replace(sql, std::regex(R"(\(\n  id TEXT,)"), "(\n  id TEXT PRIMARY KEY,");
    }
    // A table such as agent_served gets a new id column in front. cert_event has no id but its seq
    // is the rowid already, and a second primary key would be an error, so it is left as it is.
    if (!has_id && !integer_id) {
      sql = std::regex_replace(sql, std::regex(R"(\(\n)"), "(\n  id INTEGER PRIMARY KEY,\n",
                               std::regex_constants::format_first_only);
    }
    for (const auto& [key, target] : references()) {
      if (key.first != name) continue;
      // The newline and indent before the name, and the space after it, keep the match to a whole
      // column name. For tracked_seen, "break INTEGER" becomes "break INTEGER REFERENCES
      // tracked_break (id)".
      sql = std::regex_replace(sql, std::regex("\n  " + key.second + " (TEXT|INTEGER)"),
                               "\n  " + key.second + " $1 REFERENCES " + target + " (id)");
    }
    // The last parenthesis closes the table; those of the REFERENCES clauses come earlier. Both
    // added columns have defaults, so the copy below need not mention them.
    const auto close = sql.rfind(')');
    sql.insert(close,
               ",\n  app_note TEXT DEFAULT 'kept by the application',\n  app_revision INTEGER NOT "
               "NULL DEFAULT 1\n");
    // Everything before the first parenthesis is the old CREATE TABLE and name, replaced here by
    // the temporary name.
    sql.replace(0, sql.find('('), "CREATE TABLE " + name + "_app ");
    std::string list;
    // Names are quoted because tracked_seen has a column called values, which is an SQL keyword.
    for (const std::string& column : columns) {
      list += (list.empty() ? "\"" : ", \"") + column + "\"";
    }
    // The rows keep their rowids: as the new id where the table had none.
    const std::string row = integer_id ? "" : (has_id ? "rowid, " : "id, ");
    exec(db, sql);
    // For agent_served this selects rowid into id, for recon rowid into rowid beside its text id,
    // and for comment just the listed columns, since its id already is the rowid.
    exec(db, fmt::format("INSERT INTO {0}_app ({1}{2}) SELECT {3}{2} FROM {0}", name, row, list,
                         integer_id ? "" : "rowid, "));
    // The old table must go first to free its name for the rename.
    exec(db, fmt::format("DROP TABLE {0}; ALTER TABLE {0}_app RENAME TO {0}", name));
  }
  // Created last, because dropping a table also drops the indexes on it.
  exec(db, kIndexes);
  exec(db, "COMMIT");
}

}  // namespace pelcro::testing
