// The sample workspace served twice, once in the schema a store of version 34 is sure to hold
// and once redeclared as the application might declare it (ids, types, foreign keys, indexes,
// columns of its own): every tool gives the same answers, and the ledger the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_streams.hpp"
#include "mcp/server.hpp"
#include "support/application_schema.hpp"
#include "support/protocol_lines.hpp"

namespace pelcro::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serves one fixed conversation on two copies of the sample workspace and compares what comes out.
// Each copy passes through the same path: its stores are opened, a session is built with a pinned
// clock, zone and session id, the scripted input is served, and the ledger tables are then read
// back as text. Only the second copy has its control database redeclared, and that happens before
// its session opens. Replies and ledger text are compared as whole strings, so whatever could vary
// between two runs must be held fixed. The instant here counts microseconds.
constexpr std::int64_t kNow = 1'700'000'000'000'000;  // 2023-11-14T22:13:20Z

// Every tool, on the rows the sample workspace holds.
std::string session_input() {
  using testing::tool_call;
  int id = 0;
  // Ids count up from 1: initialize takes 1 and the 23 calls below take 2 to 24, so a reply in a
  // failure message can be matched to its call.
  std::string in = testing::request(++id, "initialize",
                                    {{"protocolVersion", "2025-06-18"},
                                     {"capabilities", json::object()},
                                     {"clientInfo", {{"name", "schema"}, {"version", "1"}}}});
  // The order matters, because later calls work on what earlier ones wrote: the last two listings
  // follow the proposals, and conclude_investigation follows begin_investigation. The second
  // propose_match names the first one's items in the other order, and the test expects it to be
  // answered without an error too.
  const std::vector<std::pair<std::string, json>> calls = {
      {"describe_workspace", json::object()},
      {"list_reconciliations", json::object()},
      {"read_configuration", {{"reconciliation", "bank-ledger"}}},
      {"list_runs", {{"reconciliation", "bank-ledger"}, {"limit", 3}}},
      {"read_run_summary", {{"run", "run-0005"}}},
      {"list_breaks", {{"run", "run-0002"}, {"limit", 20}}},
      {"list_breaks", {{"run", "run-0002"}, {"reason", "duplicate_key"}}},
      {"open_break", {{"run", "run-0002"}, {"item", 10}}},
      {"open_break", {{"run", "run-0002"}, {"item", 4909}}},
      {"list_relations", {{"run", "run-0002"}}},
      {"query_run",
       {{"run", "run-0002"},
        {"query",
         "SELECT reason, count(*) AS items FROM items GROUP BY reason ORDER BY items DESC"}}},
      {"read_close", json::object()},
      {"begin_investigation", {{"question", "Why do bank fees show up as breaks?"}}},
      {"list_proposals", json::object()},
      {"read_proposal", {{"proposal", 1}}},
      {"propose_configuration_change",
       {{"draft", "draft-7"}, {"changes", {"tolerance amount abs=0.05"}}, {"note", "Fees."}}},
      {"propose_match", {{"run", "run-0002"}, {"items", {8, 9}}, {"reason", "One payment."}}},
      {"propose_match", {{"run", "run-0002"}, {"items", {9, 8}}, {"reason", "Again."}}},
      {"propose_explanation",
       {{"run", "run-0002"},
        {"grouped_on", "reason"},
        {"values", {"value_differs"}},
        {"text", "The bank deducts a fee of 1.00 EUR at source."}}},
      {"request_run", {{"reconciliation", "card-settlements"}, {"note", "The file arrived."}}},
      {"list_proposals", {{"state", "pending"}, {"limit", 3}}},
      {"list_proposals", {{"mine", true}, {"offset", 1}}},
      {"conclude_investigation",
       {{"investigation", 1},
        {"reached", true},
        {"conclusion", "The bank's fees."},
        {"rests_on", {2, 3}}}},
  };
  for (const auto& [name, arguments] : calls) in += tool_call(++id, name, arguments);
  return in;
}

// The rows of the ledger's tables, in rowid order, in the columns the program writes.
std::string ledger_text(sqlite3* db) {
  // The columns are named rather than selected with a star, since the redeclared tables may hold
  // further columns that would make the two texts differ.
  std::string out;
  for (const char* sql :
       {"SELECT connection, session, investigation, step, tool, arguments, outcome, response, "
        "rows, scanned, narrative, proposal, confirmation, at FROM agent_served ORDER BY rowid",
        "SELECT at, actor, origin, action, run_id, recon, item, detail FROM audit_event ORDER BY "
        "rowid",
        "SELECT id, connection, session, client, kind, recon, target, request, evidence, base, "
        "fingerprint, made_at FROM agent_proposal ORDER BY rowid",
        "SELECT investigation, kind, text, rests_on, limit_met, detail, by, at FROM "
        "agent_investigation_end ORDER BY rowid"}) {
    sqlite3_stmt* stmt = nullptr;
    // When the statement can't be prepared, the test is marked failed and stmt stays null;
    // stepping a null statement returns no row and finalizing it does nothing, so the remaining
    // tables are still read.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // SQLite converts a number to text here, so an integer 7 and a text "7" give the same
        // output even if the two schemas store the column under different types.
        const auto* text = sqlite3_column_text(stmt, c);
        out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(stmt);
  }
  return out;
}

class ApplicationSchema : public ::testing::Test {
 protected:
  // The root must exist first, because fs::copy creates the target folder but not its missing
  // parents.
  ApplicationSchema() { fs::create_directories(root_); }
  ~ApplicationSchema() override {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, as an exception leaving a
    // destructor would end the process.
    fs::remove_all(root_, ignored);
  }

  // The sample workspace copied into a folder of its own.
  fs::path copy(const std::string& name) {
    const fs::path folder = root_ / name;
    fs::copy(PELCRO_BUILT_SAMPLE_WORKSPACE, folder, fs::copy_options::recursive);
    return folder;
  }

  struct Served {
    std::string out;
    std::string ledger;
  };

  static Served serve(const fs::path& folder) {
    const fs::path control = folder / "control.sqlite";
    auto stores = open_session_stores(control);
    if (!stores) throw std::runtime_error(stores.error().text());
    {
      // The clock and session id end up in compared ledger columns, so fixed values are what let
      // two separate sessions write equal rows.
      AgentSession session{
          .workspace = folder,
          .read_store = std::move(stores->read),
          .clock = std::make_shared<FixedClock>(Instant{kNow}),
          .local_zone = certify::LocalZone::named("Europe/London"),
          .connection_id = "conn-claude",
          .session_id = "0123456789abcdef",
          .write_store = std::move(stores->write),
          .client_name = "",
          .open_investigation = std::nullopt,
      };
      fakes::PiecewiseSource in(session_input());
      fakes::RecordingSink out;
      serve_session(session, in, out);
      sqlite3* db = nullptr;
      sqlite3_open(control.c_str(), &db);
      // The ledger is read over a second connection, which sees only what the session has
      // committed.
      Served served{std::move(out.written), ledger_text(db)};
      sqlite3_close(db);
      return served;
    }
  }

  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path root_ = fs::temp_directory_path() /
                   ("pelcro-schemas-" + std::to_string(static_cast<long>(::getpid())));
};

TEST_F(ApplicationSchema, EveryToolAnswersAsOnTheSchemaItIsSureToHold) {
  const fs::path contract = copy("contract");
  const fs::path application = copy("application");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((application / "control.sqlite").c_str(), &db), SQLITE_OK);
  testing::redeclare_as_application(db);
  // Closed before serving, so the session opens the redeclared database with no other connection
  // from this test on it.
  sqlite3_close(db);

  const Served plain = serve(contract);
  const Served declared = serve(application);
  // The copies lie in different folders, so a reply that quoted its workspace path would fail here
  // as well.
  EXPECT_EQ(declared.out, plain.out);
  EXPECT_EQ(declared.ledger, plain.ledger);
  // Every call was served, and none refused for the schema.
  const auto replies = testing::replies(plain.out);
  // One initialize and 23 calls make 24. Equality alone would also hold if both sessions failed
  // alike, so the plain replies are checked on their own.
  ASSERT_EQ(replies.size(), 24u);
  for (const json& reply : replies) {
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    // The isError flag is looked for first because a reply that is not a tool result, such as the
    // one to initialize, need not carry it.
    if (reply.contains("result") && reply["result"].contains("isError")) {
      EXPECT_FALSE(reply["result"]["isError"].get<bool>()) << reply.dump().substr(0, 400);
    }
  }
}

}  // namespace
}  // namespace pelcro::mcp
