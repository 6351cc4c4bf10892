/*
 * Supplies and reads rows of the proposal tables for tests. One half builds a discovery draft as
 * name and value cells, ready to be stored. The other half runs one SELECT over agent_proposal and
 * copies the rows into plain structs, so a test can compare them after the statement is gone.
 */
#include "support/proposal_rows_fixture.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace pelcro::testing {

namespace {

// The text is asked for before its length, so the byte count is that of the UTF-8 form just
// fetched. A NULL gives an empty string.
std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* bytes = sqlite3_column_text(stmt, column);
  return bytes == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

}  // namespace

std::vector<Cell> draft_row(std::string_view id, std::string_view config) {
  return {
      {"id", id},        {"run_id", "run1"},    {"left_input", "ledger"}, {"right_input", "bank"},
      {"context", "{}"}, {"config", config},    {"changes", "[]"},        {"discovery", nullptr},
      {"preview", "{}"}, {"created_at", 1'000}, {"created_by", "ann"},    {"updated_at", 2'000}};
}

std::vector<ProposalRowView> proposal_rows(WorkspaceBuilder& builder) {
  sqlite3_stmt* stmt = nullptr;
  // The reads below go by position, so this list and the column numbers 0 to 11 must change
  // together.
  const char* sql =
      "SELECT id, connection, session, client, kind, recon, target, request, evidence, base, "
      "fingerprint, made_at FROM agent_proposal ORDER BY id";
  if (sqlite3_prepare_v2(builder.db(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(builder.db()));
  }
  std::vector<ProposalRowView> rows;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ProposalRowView row;
    row.id = sqlite3_column_int64(stmt, 0);
    row.connection = column_text(stmt, 1);
    row.session = column_text(stmt, 2);
    row.client = column_text(stmt, 3);
    row.kind = column_text(stmt, 4);
    // Here NULL stays apart from empty text; in the other text columns both read as "".
    if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) row.recon = column_text(stmt, 5);
    row.target = column_text(stmt, 6);
    row.request = column_text(stmt, 7);
    row.evidence = column_text(stmt, 8);
    row.base = column_text(stmt, 9);
    row.fingerprint = column_text(stmt, 10);
    row.made_at = sqlite3_column_int64(stmt, 11);
    rows.push_back(std::move(row));
  }
  // Finalized before the check, so a failed step releases the statement too.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(builder.db()));
  return rows;
}

}  // namespace pelcro::testing
