/*
 * Adds agent rows for tests and reads them back, using SQLite directly on the builder's
 * connection. The readers each hand a fixed query and a mapper to read_rows, which runs the
 * statement and collects one view per row; the add functions go through the builder's insert.
 * Mappers fetch columns by position, so a SELECT list, its indexes and the field order of the view
 * must change together.
 */
#include "support/agent_rows.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace pelcro::testing {

namespace {

// Reads every row of `sql`, one mapper call per row.
template <class T, class F>
std::vector<T> read_rows(WorkspaceBuilder& builder, const char* sql, F map) {
  sqlite3_stmt* stmt = nullptr;
  // The length -1 makes SQLite read the query up to its terminating zero. When preparing fails,
  // stmt is left null, so there is nothing to finalize before throwing.
  if (sqlite3_prepare_v2(builder.db(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(builder.db()));
  }
  std::vector<T> rows;
  // Keeps the code that ended the loop: SQLITE_DONE after the last row, anything else for a
  // failure partway.
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(map(stmt));
  // Finalizing comes before the check so that the throw does not leak the statement. After a
  // failed step, finalize reports that same error again, so the message is still there to read.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(builder.db()));
  return rows;
}

// Turns NULL into an empty string. The text is fetched before its byte count, because fetching may
// convert the value and change its size. Passing the length keeps any zero bytes inside the text.
std::string text(sqlite3_stmt* stmt, int column) {
  const unsigned char* bytes = sqlite3_column_text(stmt, column);
  return bytes == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The type is checked before the value is fetched, since text() would make NULL look like an empty
// string and a conversion would leave the reported type undefined.
std::optional<std::string> opt_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return text(stmt, column);
}

// SQLite gives 0 for NULL here, so columns where the two must be told apart go through
// opt_integer.
std::int64_t integer(sqlite3_stmt* stmt, int column) { return sqlite3_column_int64(stmt, column); }

std::optional<std::int64_t> opt_integer(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return integer(stmt, column);
}

}  // namespace

std::vector<ServedRowView> served_rows(WorkspaceBuilder& builder) {
  return read_rows<ServedRowView>(
      builder,
      "SELECT rowid, connection, session, investigation, step, tool, arguments, outcome, "
      "response, "
      "rows, scanned, narrative, proposal, confirmation, at FROM agent_served ORDER BY rowid",
      [](sqlite3_stmt* s) {
        // The indexes run from 0 to 14 in the order of the SELECT. Only investigation, step,
        // proposal and confirmation are read as optional.
        return ServedRowView{integer(s, 0),      text(s, 1),         text(s, 2),
                             opt_integer(s, 3),  opt_integer(s, 4),  text(s, 5),
                             text(s, 6),         text(s, 7),         text(s, 8),
                             integer(s, 9),      integer(s, 10),     integer(s, 11),
                             opt_integer(s, 12), opt_integer(s, 13), integer(s, 14)};
      });
}

std::vector<EndRowView> investigation_ends(WorkspaceBuilder& builder) {
  return read_rows<EndRowView>(
      builder,
      "SELECT investigation, kind, text, rests_on, limit_met, detail, by, at FROM "
      "agent_investigation_end ORDER BY rowid",
      [](sqlite3_stmt* s) {
        // text and limit_met, at indexes 2 and 4, keep NULL apart from an empty string;
        // add_investigation_end stores NULL in both.
        return EndRowView{integer(s, 0),  text(s, 1), opt_text(s, 2), text(s, 3),
                          opt_text(s, 4), text(s, 5), text(s, 6),     integer(s, 7)};
      });
}

std::vector<AuditRowView> audit_events(WorkspaceBuilder& builder) {
  return read_rows<AuditRowView>(builder,
                                 "SELECT at, actor, origin, action, run_id, recon, item, detail "
                                 "FROM audit_event ORDER BY rowid",
                                 [](sqlite3_stmt* s) {
                                   // The run, recon and item at indexes 4 to 6 may each be NULL,
                                   // for events that do not concern one.
                                   return AuditRowView{
                                       integer(s, 0),  text(s, 1),     text(s, 2),     text(s, 3),
                                       opt_text(s, 4), opt_text(s, 5), opt_text(s, 6), text(s, 7)};
                                 });
}

std::vector<InvestigationRowView> investigations(WorkspaceBuilder& builder) {
  return read_rows<InvestigationRowView>(
      builder,
      "SELECT id, connection, session, client, question, max_steps, max_seconds, max_rows, "
      "begun_at FROM agent_investigation ORDER BY id",
      [](sqlite3_stmt* s) {
        return InvestigationRowView{integer(s, 0), text(s, 1),    text(s, 2),
                                    text(s, 3),    text(s, 4),    integer(s, 5),
                                    integer(s, 6), integer(s, 7), integer(s, 8)};
      });
}

void add_investigation_end(WorkspaceBuilder& builder, std::int64_t investigation,
                           std::string_view kind, std::string_view by, std::int64_t at) {
  // Only four values vary. An end added here reads back through investigation_ends with text and
  // limit_met empty, and with "[]" and "{}" as plain text.
  builder.insert("agent_investigation_end", {{"investigation", investigation},
                                             {"kind", kind},
                                             {"text", nullptr},
                                             {"rests_on", "[]"},
                                             {"limit_met", nullptr},
                                             {"detail", "{}"},
                                             {"by", by},
                                             {"at", at}});
}

std::int64_t add_query_confirmation(WorkspaceBuilder& builder, std::string_view fingerprint,
                                    std::int64_t served, std::string_view by, std::int64_t at) {
  return builder.insert("agent_query_confirmation",
                        {{"served", served}, {"fingerprint", fingerprint}, {"by", by}, {"at", at}});
}

std::int64_t add_served_step(WorkspaceBuilder& builder, const ServedStepSpec& spec) {
  // rows and scanned both take spec.scanned, so the two are equal in steps added here.
  // confirmation is NULL and reads back as an empty optional. The time is the same for each step,
  // so it cannot tell their order; served_rows sorts by rowid.
  return builder.insert("agent_served", {{"connection", spec.connection},
                                         {"session", spec.session},
                                         {"investigation", spec.investigation},
                                         {"step", spec.step},
                                         {"tool", spec.tool},
                                         {"arguments", "{}"},
                                         {"outcome", spec.outcome},
                                         {"response", "{}"},
                                         {"rows", spec.scanned},
                                         {"scanned", spec.scanned},
                                         {"narrative", spec.narrative},
                                         {"proposal", spec.proposal},
                                         {"confirmation", nullptr},
                                         {"at", 6'000'000}});
}

}  // namespace pelcro::testing
