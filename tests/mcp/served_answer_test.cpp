// A reading tool's answer as the session serves it: the reply line's exact bytes (the content
// text, the structured content) and the ledger row written for it, fixed as they were first
// written. A closed period's close comes from its stored text (keys out of order, an unknown
// key, absent optional fields, texts that need escaping); an open one is computed for today.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "byte_streams.hpp"
#include "mcp/server.hpp"
#include "support/close_rows.hpp"
#include "support/file_bytes.hpp"
#include "support/open_store.hpp"
#include "support/protocol_lines.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::mcp {
namespace {

using testing::WorkspaceBuilder;

constexpr std::int64_t kNow = 1'700'000'000'000'000;  // 2023-11-14T22:13:20Z

const std::string kStoredClose =
    R"({"kind":"month","period":"oct","label":"Oct \"books\" \\ é 🙂 \u0001 )"
    R"(\u2028 end","first_day":"2023-10-01","last_day":"2023-10-31","as_of":)"
    R"("2023-11-05","in_scope":2,"counts":{"overdue":1,"certified":1},"accounts":[)"
    R"({"code":"1000","name":"Cash\tdesk","owner":"ann","risk":"high","level":)"
    R"("balance","frequency":"monthly","recon":"r1","due":"2023-11-03","category":)"
    R"("certified","days_overdue":null,"runs":4,"submitted_by":"ann","certified_by":)"
    R"("bo","automatic":false,"separation":"on","reason":null,"barred":null},)"
    R"({"recon":"r2","code":"2000","name":"Bank \u00e9","owner":"bo","risk":"low",)"
    R"("level":"account","frequency":"quarterly","category":"overdue","runs":0,)"
    R"("days_overdue":11,"automatic":false,"extra":[1,{"a":"b"}]}],"expected":[)"
    R"({"source":"location","input":"bank","expected":"2023-10-31","when":"07:30"}],)"
    R"("all_certified":false,"unknown":{"x":[true]}})";

class ServedAnswer : public ::testing::Test {
 protected:
  ServedAnswer() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection();
    testing::add_period(ws, {.id = "oct",
                             .first_day = "2023-10-01",
                             .last_day = "2023-10-31",
                             .label = "Oct \"books\" é"});
    testing::add_period(
        ws,
        {.id = "nov", .first_day = "2023-11-01", .last_day = "2023-11-30", .label = "Nov\u2028"});
    testing::add_period_event(ws, "oct", "opened");
    testing::add_period_event(ws, "oct", "closed", kStoredClose, "all certified");
    testing::add_period_event(ws, "nov", "opened");
    testing::add_person(ws, "ann");
    testing::add_account(ws, {.code = "1000", .name = "Cash \"desk\" é"});
    testing::add_account(ws, {.code = "2000", .name = "Bank", .owner = "nobody"});
    testing::add_account(ws, {.code = "3000", .name = "Sold", .excluded = "sold\nlast year"});
  }

  // The whole standard output of a session given these lines.
  std::string serve(const std::string& input) {
    AgentSession session{
        .workspace = ws.folder(),
        .read_store = testing::open_store(ws, OpenMode::ReadOnly),
        .clock = std::make_shared<FixedClock>(Instant{kNow}),
        .local_zone = certify::LocalZone::named("Europe/London"),
        .connection_id = "c1",
        .session_id = "0123456789abcdef",
        .write_store = testing::open_store(ws, OpenMode::ReadWrite),
        .client_name = "",
        .open_investigation = std::nullopt,
    };
    fakes::PiecewiseSource in(input);
    fakes::RecordingSink out;
    serve_session(session, in, out);
    return out.written;
  }

  // Every column of every ledger row, in order, as "name=value" lines (NULL as NULL).
  std::vector<std::string> ledger_rows() {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(ws.db(), "SELECT * FROM agent_served ORDER BY rowid", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        row += sqlite3_column_name(stmt, c);
        row += '=';
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row += "NULL";
        } else {
          row.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
        }
        row += '\n';
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  WorkspaceBuilder ws;
};

// The golden of this name, as first written.
std::string golden(const std::string& name) {
  return pelcro::testing::file_bytes(std::string(PELCRO_GOLDEN_DIR) + "/" + name);
}

void expect_golden(const std::string& actual, const std::string& name) {
  EXPECT_EQ(actual, golden(name)) << name;
}

// Every ledger row of the session, one after the other.
std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += row + "--\n";
  return out;
}

TEST_F(ServedAnswer, AClosedPeriodsCloseAsStored) {
  const std::string out = serve(testing::tool_call(1, "read_close", {{"period", "oct"}}));
  expect_golden(out, "closed_reply.jsonl");
  expect_golden(joined(ledger_rows()), "closed_ledger.txt");
}

TEST_F(ServedAnswer, AnOpenPeriodsCloseForToday) {
  const std::string out = serve(testing::tool_call(2, "read_close"));
  expect_golden(out, "open_reply.jsonl");
  expect_golden(joined(ledger_rows()), "open_ledger.txt");
}

// Besides the close: a refusal recorded, and other tools' answers.
TEST_F(ServedAnswer, ARefusalAndOtherTools) {
  const std::string out = serve(testing::tool_call(3, "read_close", {{"period", "dec\x01"}}) +
                                testing::tool_call(4, "describe_workspace") +
                                testing::tool_call(5, "list_runs", {{"reconciliation", "r1"}}));
  expect_golden(out, "other_replies.jsonl");
  expect_golden(joined(ledger_rows()), "other_ledger.txt");
}

}  // namespace
}  // namespace pelcro::mcp
