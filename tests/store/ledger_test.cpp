/*
 * Reads and writes the agent tables of control.sqlite through the ledger functions and checks
 * results, stored cells and exact error texts. Most tests put rows in through the workspace
 * builder's own connection and read them back through the store's read-only or read-write
 * connection; the insert tests go the other way and inspect the stored cells with plain SQL.
 * Inserts run inside in_write_transaction, while end_investigation is called directly and handles
 * its own transaction. The failure tests share one pattern: the error text, then no rows left
 * behind, then no transaction left open.
 */
#include "store/ledger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "readers_fixture.hpp"
#include "support/case_name.hpp"
#include "support/stored_rows.hpp"

namespace pelcro::testing {
namespace {

using LedgerTest = ReadersTest;

// A bad cell in a row and the read failure it must give.
struct BadLedgerCell {
  std::string name;
  std::string table;
  std::string column;
  // Carries its SQL type along, so that a NULL, an integer, a real or a text can be put into any
  // column.
  Value value;
  // The complete message, compared for equality: a changed word or column index fails the case.
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of BadLedgerCell. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadLedgerCell& c, std::ostream* os) { *os << c.table << "." << c.column; }

// Builds the longer message that a bad limits cell gives. The words argument is the plain read
// error, which other tables report bare and which stands here in parentheses; shown is the value
// as the message displays it.
std::string limit_sentence(const std::string& column, const std::string& shown,
                           const std::string& kind, const std::string& words) {
  // The connection is fixed as c1, the one that LedgerBadCellTest stores and reads.
  return "agent_connection_limit." + column + " of c1 is " + shown + ", not " + kind + " (" +
         words +
         "); nothing is served through the connection until a person enables it again in "
         "pelcro, under Agents, which writes its limits anew";
}

// ---- connections ----

TEST_F(LedgerTest, ConnectionsNeedTheirLatestChangeAndComeInCreationOrder) {
  // c2 is stored before c1 with the same created_at, so c1 can come first only through the
  // tie-break on id.
  ws.add_connection({.id = "c2", .name = "Second", .created_at = 5});
  ws.add_connection({.id = "c1", .name = "First", .created_at = 5});
  ws.add_connection({.id = "c0", .name = "Early", .created_at = 1, .enabled = 1});
  ws.add_connection_change("c0", 2, 9'000, "bob");  // latest: enabled 2 is not enabled
  // Its created_at of 0 would put it at the head of the list, but it has no change row and is left
  // out.
  ws.add_connection({.id = "lonely", .created_at = 0, .enabled = std::nullopt});

  auto rows = read_agent_connections(ro);
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, "c0");
  // c0 was created enabled with 1; its later change holds 2, and a value other than 1 counts as
  // disabled.
  EXPECT_FALSE((*rows)[0].enabled);
  EXPECT_EQ((*rows)[0].changed_by, "bob");
  EXPECT_EQ((*rows)[0].changed_at, Instant{9'000});
  EXPECT_EQ((*rows)[1].id, "c1");
  EXPECT_EQ((*rows)[2].id, "c2");
  EXPECT_TRUE((*rows)[1].enabled);
  EXPECT_EQ((*rows)[1].name, "First");
  EXPECT_EQ((*rows)[1].created_by, "ann");
  EXPECT_EQ((*rows)[1].created_at, Instant{5});

  auto found = find_agent_connection(ro, "c1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "First");
  // A different case, a connection without a change and a trailing space all give a successful
  // read that found nothing, not an error.
  for (const char* absent : {"C1", "lonely", "c1 "}) {
    auto none = find_agent_connection(ro, absent);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(*none) << absent;
  }
}

// Each connection's row is that of its change with the highest id, however the changes of
// the connections lie among one another; a change names its connection by SQL's equality, so
// the integer 7 is not the connection "7", nor "C1" the connection "c1".
TEST_F(LedgerTest, EachConnectionTakesItsChangeOfTheHighestId) {
  for (const char* id : {"a", "b", "7", "C1", "c1", "unchanged"}) {
    // created_at is the character code of the id's first letter: 55 for "7", 67 for "C1", 97 for
    // "a". That fixes the order of the listing apart from the order of insertion.
    ws.add_connection({.id = id, .created_at = static_cast<std::int64_t>(id[0]), .enabled = {}});
  }
  struct Change {
    // A Value rather than a string, so the column can also hold the integer 7, the real 7.0 and
    // NULL.
    Value connection;
    std::int64_t enabled;
    const char* by;
  };
  // No ids are given, so SQLite numbers the changes in this order. Connection "a" has the first
  // and the eighth and must take the eighth. The real 7 comes after the text "7" and would win if
  // the two compared equal.
  for (const Change& c : std::vector<Change>{{Value("a"), 1, "a first"},
                                             {Value("b"), 0, "b first"},
                                             {Value(std::int64_t{7}), 0, "the integer 7"},
                                             {Value("7"), 1, "seven"},
                                             {Value("b"), 1, "b latest"},
                                             {Value(), 1, "no connection"},
                                             {Value("c1"), 1, "lower case"},
                                             {Value("a"), 0, "a latest"},
                                             {Value(7.0), 0, "the real 7"},
                                             {Value("C1"), 0, "upper case"}}) {
    // Every change has the same time, so the choice of the latest can rest on the id alone.
    ws.insert("agent_connection_change",
              {{"connection", c.connection}, {"enabled", c.enabled}, {"by", c.by}, {"at", 1}});
  }
  auto rows = read_agent_connections(ro);
  ASSERT_TRUE(rows) << error_text(rows);
  std::vector<std::string> read;
  for (const ConnectionRow& row : *rows) {
    // Folds id, state and author into one text, so a single comparison covers which change was
    // taken for each connection and in what order they came.
    read.push_back(row.id + (row.enabled ? " enabled by " : " disabled by ") + row.changed_by);
  }
  // By created_at (the id's first letter here), then id.
  EXPECT_EQ(read, (std::vector<std::string>{"7 enabled by seven", "C1 disabled by upper case",
                                            "a disabled by a latest", "b enabled by b latest",
                                            "c1 enabled by lower case"}));
  // One connection read alone is the row the listing gives for it.
  for (const ConnectionRow& row : *rows) {
    // The lookup of one connection and the listing must agree on which change is the latest; a
    // difference would show one connection in two states.
    auto found = find_agent_connection(ro, row.id);
    ASSERT_TRUE(found && *found) << row.id;
    EXPECT_EQ((*found)->changed_by, row.changed_by) << row.id;
    EXPECT_EQ((*found)->enabled, row.enabled) << row.id;
  }
  // A connection with no change is absent here as it is from the listing.
  auto unchanged = find_agent_connection(ro, "unchanged");
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
}

// Where the change's connection is declared INTEGER, the change naming "07" names the
// connection "7" (its id declared TEXT), as SQL compares them; a text differing only in case
// still does not.
TEST_F(LedgerTest, AChangeNamesItsConnectionAsTheirDeclaredTypesCompareThem) {
  // An INTEGER column stores the text "07" as the integer 7, and comparing it with a TEXT column
  // applies numeric affinity to the id, so "7" equals it. "c1" and "C1" are no numbers, stay texts
  // and compare by case.
  ws.exec(
      "DROP TABLE agent_connection; CREATE TABLE agent_connection (id TEXT PRIMARY KEY, name, "
      "created_by, created_at); DROP TABLE agent_connection_change; CREATE TABLE "
      "agent_connection_change (id INTEGER PRIMARY KEY, connection INTEGER, enabled, by, at)");
  ws.add_connection({.id = "7", .created_at = 1, .enabled = {}});
  ws.add_connection({.id = "c1", .created_at = 2, .enabled = {}});
  // "7" and "07" both end up naming connection "7", and the second has the higher id, so the
  // expected row is the enabled one by "oh seven". The change for "C1" matches no connection.
  for (const auto& [connection, enabled, by] :
       std::vector<std::tuple<const char*, std::int64_t, const char*>>{{"7", 0, "seven"},
                                                                       {"07", 1, "oh seven"},
                                                                       {"c1", 1, "lower case"},
                                                                       {"C1", 0, "upper case"}}) {
    ws.insert("agent_connection_change",
              {{"connection", connection}, {"enabled", enabled}, {"by", by}, {"at", 1}});
  }
  auto rows = read_agent_connections(ro);
  ASSERT_TRUE(rows) << error_text(rows);
  std::vector<std::string> read;
  for (const ConnectionRow& row : *rows) {
    read.push_back(row.id + (row.enabled ? " enabled by " : " disabled by ") + row.changed_by);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"7 enabled by oh seven", "c1 enabled by lower case"}));
}

TEST_F(LedgerTest, ConnectionEnabledOnlyWhenTheLatestChangeIsOne) {
  struct Case {
    // Oldest first: the last one decides.
    std::vector<std::int64_t> changes;
    bool enabled;
  };
  // No change at all, 2 and -1 all mean disabled. The pairs {1, 0} and {0, 1} hold the same
  // values, so they tell the latest change from any change.
  const std::vector<Case> cases = {{{}, false},     {{1}, true},    {{2}, false},
                                   {{1, 0}, false}, {{0, 1}, true}, {{-1}, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    // With enabled left empty no first change is stored, so the case's own list is all there is.
    ws.add_connection({.id = id, .enabled = std::nullopt});
    for (auto enabled : c.changes) ws.add_connection_change(id, enabled, 1);
    auto enabled = connection_enabled(rw, id);
    ASSERT_TRUE(enabled) << error_text(enabled);
    EXPECT_EQ(*enabled, c.enabled) << id;
  }
}

TEST_F(LedgerTest, ConnectionLimitReadsItsRowOrNone) {
  // max_rows is negative on purpose: it is read back as stored, while a negative number of steps
  // is refused as out of range.
  ws.add_connection({.id = "c1",
                     .limits = ConnectionLimits{.max_steps = 7,
                                                .max_seconds = 90,
                                                .max_rows = -5,
                                                .confirm_above = 1234,
                                                .acknowledged = "yes"}});
  ws.add_connection({.id = "c2", .limits = std::nullopt});

  auto limit = read_connection_limit(ro, "c1");
  ASSERT_TRUE(limit && *limit) << error_text(limit);
  EXPECT_EQ((*limit)->max_steps, 7u);
  EXPECT_EQ((*limit)->max_seconds, 90u);
  EXPECT_EQ((*limit)->max_rows, -5);
  EXPECT_EQ((*limit)->confirm_above, 1234);
  EXPECT_EQ((*limit)->acknowledged, "yes");

  // A connection without a limits row is a successful read with an empty optional; callers must
  // tell that apart from a failed read.
  auto none = read_connection_limit(ro, "c2");
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_FALSE(*none);
}

// Takes one bad cell per run and sends it to the function that reads its table, so each table's
// reader is covered by the same body.
class LedgerBadCellTest : public ReadersTest,
                          public ::testing::WithParamInterface<BadLedgerCell> {};

// Each table gets one good row, whose named cell is then replaced by the bad value.
TEST_P(LedgerBadCellTest, FailsTheRead) {
  const BadLedgerCell& c = GetParam();
  ws.add_connection();
  const auto investigation = ws.add_investigation();
  // Every column the reader takes from the end is filled with a good value, so the one failure can
  // come only from the cell replaced later.
  ws.insert("agent_investigation_end", {{"investigation", investigation},
                                        {"kind", "stopped"},
                                        {"rests_on", "[]"},
                                        {"detail", "{}"},
                                        {"by", "ann"},
                                        {"at", 1}});
  ws.insert("agent_served", {{"connection", "c1"},
                             {"investigation", investigation},
                             {"step", 1},
                             {"outcome", "served"},
                             {"scanned", 0},
                             {"narrative", 0}});
  ws.insert("agent_query_confirmation",
            {{"served", 1}, {"fingerprint", "fp"}, {"by", "ann"}, {"at", 1}});
  // The value is bound as a parameter and not written into the SQL, so it reaches the column with
  // its own type and needs no quoting. Only the table and column names, which come from the cases
  // below, are joined into the text.
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "UPDATE " + c.table + " SET " + c.column + " = ?1";
  ASSERT_EQ(sqlite3_prepare_v2(ws.db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  switch (c.value.kind()) {
    case Value::Kind::Null: sqlite3_bind_null(stmt, 1); break;
    case Value::Kind::Integer: sqlite3_bind_int64(stmt, 1, c.value.integer()); break;
    case Value::Kind::Real: sqlite3_bind_double(stmt, 1, c.value.real()); break;
    // Length -1 makes SQLite read up to the terminating zero, and SQLITE_TRANSIENT makes it take
    // its own copy before the call returns.
    default: sqlite3_bind_text(stmt, 1, c.value.bytes().c_str(), -1, SQLITE_TRANSIENT); break;
  }
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  // Ends the statement before the store's connections read, so no unfinished statement of the
  // builder's connection stands in their way.
  sqlite3_finalize(stmt);

  std::string text;
  // Both tables go into one connection row, so a bad cell in either must fail the same listing.
  if (c.table == "agent_connection" || c.table == "agent_connection_change") {
    text = error_text(read_agent_connections(ro));
  } else if (c.table == "agent_connection_limit") {
    text = error_text(read_connection_limit(ro, "c1"));
  } else if (c.table == "agent_investigation" || c.table == "agent_investigation_end") {
    // An investigation and its end are likewise read as one row, which is why cells of the end
    // have column indexes that follow those of the investigation.
    text = error_text(read_investigations(rw, investigation));
  } else if (c.table == "agent_served") {
    // The step 4294967295 is itself a valid unsigned 32-bit number; it fails only where the next
    // step is computed as 4294967296. A negative step already fails when the steps are read, so it
    // takes the other branch.
    text = c.column == "step" && c.value.kind() == Value::Kind::Integer && c.value.integer() > 0
               ? error_text(next_served_step(rw, investigation))
               : error_text(read_served_steps(rw, investigation));
  } else {
    text = error_text(find_query_confirmation(rw, "fp"));
  }
  EXPECT_EQ(text, c.text);
}

// Indexes in the messages are positions in the reader's query, so adding or moving a selected
// column changes these texts. 4294967296 is one above the greatest unsigned 32-bit value and -1 is
// one below the least. The line break in the max_rows text is shown as the sign U+23CE, which
// keeps the sentence on one line.
INSTANTIATE_TEST_SUITE_P(
    Cells, LedgerBadCellTest,
    ::testing::Values(
        BadLedgerCell{"connection_name_null", "agent_connection", "name", Value(),
                      "Invalid column type Null at index: 1, name: name"},
        BadLedgerCell{"connection_created_at_text", "agent_connection", "created_at", Value("soon"),
                      "Invalid column type Text at index: 3, name: created_at"},
        BadLedgerCell{"change_enabled_null", "agent_connection_change", "enabled", Value(),
                      "Invalid column type Null at index: 4, name: enabled"},
        BadLedgerCell{"change_at_real", "agent_connection_change", "at", Value(1.5),
                      "Invalid column type Real at index: 6, name: at"},
        // A limits row's value is named with its connection and what to do, SQLite's words
        // inside.
        BadLedgerCell{"limit_acknowledged_null", "agent_connection_limit", "acknowledged", Value(),
                      limit_sentence("acknowledged", "NULL", "a text",
                                     "Invalid column type Null at index: 4, name: acknowledged")},
        BadLedgerCell{"limit_max_steps_negative", "agent_connection_limit", "max_steps", Value(-1),
                      limit_sentence("max_steps", "-1", "a number of steps",
                                     "Integer -1 out of range at index 0")},
        BadLedgerCell{"limit_max_seconds_too_large", "agent_connection_limit", "max_seconds",
                      Value(std::int64_t{4294967296}),
                      limit_sentence("max_seconds", "4294967296", "a number of seconds",
                                     "Integer 4294967296 out of range at index 1")},
        BadLedgerCell{"limit_max_rows_text", "agent_connection_limit", "max_rows",
                      Value("many\nrows"),
                      limit_sentence("max_rows", "“many\u23CErows”", "a number of rows",
                                     "Invalid column type Text at index: 2, name: max_rows")},
        BadLedgerCell{"limit_confirm_above_real", "agent_connection_limit", "confirm_above",
                      Value(0.5),
                      limit_sentence("confirm_above", "0.5", "a number of rows",
                                     "Invalid column type Real at index: 3, name: confirm_above")},
        BadLedgerCell{"investigation_question_null", "agent_investigation", "question", Value(),
                      "Invalid column type Null at index: 4, name: question"},
        BadLedgerCell{"investigation_max_seconds_too_large", "agent_investigation", "max_seconds",
                      Value(std::int64_t{4294967296}),
                      "Integer 4294967296 out of range at index 6"},
        BadLedgerCell{"end_rests_on_null", "agent_investigation_end", "rests_on", Value(),
                      "Invalid column type Null at index: 11, name: rests_on"},
        BadLedgerCell{"end_at_text", "agent_investigation_end", "at", Value("now"),
                      "Invalid column type Text at index: 15, name: at"},
        BadLedgerCell{"served_step_negative", "agent_served", "step", Value(-1),
                      "Integer -1 out of range at index 0"},
        BadLedgerCell{"served_scanned_null", "agent_served", "scanned", Value(),
                      "Invalid column type Null at index: 2, name: scanned"},
        BadLedgerCell{"served_proposal_text", "agent_served", "proposal", Value("p"),
                      "Invalid column type Text at index: 4, name: proposal"},
        // the highest step + 1 passes the unsigned 32-bit range
        BadLedgerCell{"served_step_too_large", "agent_served", "step",
                      Value(std::int64_t{4294967295}),
                      "Integer 4294967296 out of range at index 0"},
        BadLedgerCell{"confirmation_by_null", "agent_query_confirmation", "by", Value(),
                      "Invalid column type Null at index: 3, name: by"},
        BadLedgerCell{"confirmation_served_text", "agent_query_confirmation", "served", Value("x"),
                      "Invalid column type Text at index: 1, name: served"}),
    CaseName{});

// ---- investigations and their steps ----

TEST_F(LedgerTest, InvestigationReadsWithItsEnd) {
  ws.add_connection();
  // Only question, max_steps and begun_at are given; the session, client, 600 seconds and 100000
  // rows expected below are the builder's defaults.
  const auto open_one = ws.add_investigation({.question = "open?", .max_steps = 3, .begun_at = 77});
  const auto ended = ws.add_investigation({.question = "ended?"});
  const auto null_kind = ws.add_investigation();
  ws.insert("agent_investigation_end", {{"investigation", ended},
                                        {"kind", "concluded"},
                                        {"text", "it was"},
                                        {"rests_on", "[1]"},
                                        {"limit_met", Value()},
                                        {"detail", "{}"},
                                        {"by", "Claude (agent, connection c1)"},
                                        {"at", 99}});
  // Its other columns are left NULL too. Reading rests_on or at from this row would fail, as the
  // bad-cell cases show, so the kind must be looked at first.
  ws.insert("agent_investigation_end", {{"investigation", null_kind}, {"kind", Value()}});

  auto rows = read_investigations(rw, open_one);
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = (*rows)[0];
  EXPECT_EQ(row.id, open_one);
  EXPECT_EQ(row.connection, "c1");
  EXPECT_EQ(row.session, "0123456789abcdef");
  EXPECT_EQ(row.client, "test-client");
  EXPECT_EQ(row.question, "open?");
  EXPECT_EQ(row.max_steps, 3u);
  EXPECT_EQ(row.max_seconds, 600u);
  EXPECT_EQ(row.max_rows, 100000);
  EXPECT_EQ(row.begun_at, Instant{77});
  EXPECT_FALSE(row.end);

  // Assigning to rows invalidates the reference row taken above, and the later assignment does the
  // same to end, so neither may be used past that point.
  rows = read_investigations(rw, ended);
  ASSERT_TRUE(rows && rows->size() == 1) << error_text(rows);
  ASSERT_TRUE((*rows)[0].end);
  const auto& end = *(*rows)[0].end;
  EXPECT_EQ(end.kind, "concluded");
  EXPECT_EQ(end.text, "it was");
  EXPECT_EQ(end.rests_on, "[1]");
  // A NULL limit_met is allowed and reads as an empty optional, unlike a NULL rests_on, which
  // fails the read.
  EXPECT_EQ(end.limit_met, std::nullopt);
  EXPECT_EQ(end.detail, "{}");
  EXPECT_EQ(end.by, "Claude (agent, connection c1)");
  EXPECT_EQ(end.at, Instant{99});

  // An end whose kind is NULL is no end, and its other (NULL) columns are not read.
  rows = read_investigations(rw, null_kind);
  ASSERT_TRUE(rows && rows->size() == 1) << error_text(rows);
  EXPECT_FALSE((*rows)[0].end);

  // An id that no investigation has gives an empty list, not an error.
  rows = read_investigations(rw, 12345);
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(LedgerTest, ServedStepsComeInStepOrder) {
  ws.add_connection();
  const auto mine = ws.add_investigation();
  const auto other = ws.add_investigation();
  // The proposal is optional, so a step can be stored with NULL there.
  struct Step {
    std::int64_t investigation, step;
    const char* outcome;
    std::int64_t scanned, narrative;
    std::optional<std::int64_t> proposal;
  };
  // Steps of the investigation are stored as 3, 1, 2, with step 9 of another one between them, so
  // neither insertion order nor a missing filter would give the expected list.
  for (const Step& s : std::vector<Step>{{mine, 3, "refused", 0, 0, std::nullopt},
                                         {mine, 1, "served", 40, 1, 7},
                                         {other, 9, "served", 1, 1, std::nullopt},
                                         {mine, 2, "served", -3, 2, std::nullopt}}) {
    ws.insert("agent_served", {{"connection", "c1"},
                               {"investigation", s.investigation},
                               {"step", s.step},
                               {"outcome", s.outcome},
                               {"scanned", s.scanned},
                               {"narrative", s.narrative},
                               {"proposal", s.proposal}});
  }
  auto steps = read_served_steps(rw, mine);
  ASSERT_TRUE(steps) << error_text(steps);
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].step, 1u);
  EXPECT_TRUE((*steps)[0].served);
  EXPECT_EQ((*steps)[0].scanned, 40);
  EXPECT_TRUE((*steps)[0].narrative);
  EXPECT_EQ((*steps)[0].proposal, 7);
  EXPECT_EQ((*steps)[1].step, 2u);
  // A negative count is read as stored; scanned is signed and has no range check of its own.
  EXPECT_EQ((*steps)[1].scanned, -3);
  EXPECT_FALSE((*steps)[1].narrative) << "narrative is true only when it equals 1";
  EXPECT_EQ((*steps)[2].step, 3u);
  // The outcome "refused" makes served false, but the step still counts and keeps its number.
  EXPECT_FALSE((*steps)[2].served);
  EXPECT_EQ((*steps)[2].proposal, std::nullopt);

  // The highest step of this investigation is 3, so the next is 4. The other investigation's step
  // 9 must not raise it.
  auto next = next_served_step(rw, mine);
  ASSERT_TRUE(next) << error_text(next);
  EXPECT_EQ(*next, 4u);
  // With no steps stored the numbering starts at 1, and the investigation need not exist.
  next = next_served_step(rw, 999);
  ASSERT_TRUE(next) << error_text(next);
  EXPECT_EQ(*next, 1u);
}

TEST_F(LedgerTest, InvestigationEndedSeesAnyEndRow) {
  ws.add_connection();
  const auto open_one = ws.add_investigation();
  const auto ended = ws.add_investigation();
  // Just the kind is filled in: the check asks whether a row is there and does not read the
  // columns that read_investigations would refuse as NULL.
  ws.insert("agent_investigation_end", {{"investigation", ended}, {"kind", "stopped"}});
  auto result = investigation_ended(rw, open_one);
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_FALSE(*result);
  result = investigation_ended(rw, ended);
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_TRUE(*result);
}

TEST_F(LedgerTest, QueryConfirmationIsTheNewestWithThatFingerprint) {
  // Id 4 has the later time, 10 against 5, and still loses to id 9: the newest is the one with the
  // highest id, not the latest time.
  ws.insert("agent_query_confirmation",
            {{"id", 4}, {"served", 1}, {"fingerprint", "fp"}, {"by", "ann"}, {"at", 10}});
  ws.insert("agent_query_confirmation",
            {{"id", 9}, {"served", 2}, {"fingerprint", "fp"}, {"by", "bob"}, {"at", 5}});
  // The highest id of all belongs to another fingerprint, so picking the newest before filtering
  // would find the wrong row.
  ws.insert("agent_query_confirmation",
            {{"id", 12}, {"served", 3}, {"fingerprint", "other"}, {"by", "cy"}, {"at", 20}});
  auto found = find_query_confirmation(rw, "fp");
  ASSERT_TRUE(found && *found) << error_text(found);
  EXPECT_EQ((*found)->id, 9);
  EXPECT_EQ((*found)->served, 2);
  EXPECT_EQ((*found)->fingerprint, "fp");
  EXPECT_EQ((*found)->by, "bob");
  EXPECT_EQ((*found)->at, Instant{5});
  // Fingerprints are compared by exact case, and finding none is a success with an empty optional.
  auto none = find_query_confirmation(rw, "FP");
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_FALSE(*none);
}

// ---- inserts ----

// One stored row's columns as text ("NULL" for NULL), to compare with what was written.
std::vector<std::string> stored_row(sqlite3* db, const std::string& sql) {
  // Text cells get a leading apostrophe and no closing one, so the text '42 and the number 42
  // differ and an empty text shows as a lone apostrophe.
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> cells;
  // A statement that cannot be prepared gives a value that no expected row equals, so the
  // comparison fails and shows why.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"bad sql"};
  // Takes the first row alone; no row gives an empty list. Callers that want a later row use LIMIT
  // and OFFSET.
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      const bool is_text = sqlite3_column_type(stmt, i) == SQLITE_TEXT;
      cells.push_back(text == nullptr ? "NULL"
                                      : (is_text ? "'" : "") +
                                            std::string(reinterpret_cast<const char*>(text)));
    }
  }
  sqlite3_finalize(stmt);
  return cells;
}

using Cells = std::vector<std::string>;

TEST_F(LedgerTest, InsertsWriteEveryColumnInOrder) {
  ws.add_connection();
  auto id = in_write_transaction(rw, [&] {
    // 4294967295 is the greatest unsigned 32-bit number and must be stored as that positive
    // integer. The empty client must become an empty text and not NULL, and the time before the
    // epoch must keep its sign.
    return insert_investigation_row(rw, {.connection = "c1",
                                         .session = "s1",
                                         .client = "",
                                         .question = "q?",
                                         .max_steps = 4294967295u,
                                         .max_seconds = 60,
                                         .max_rows = 500,
                                         .begun_at = Instant{-7}});
  });
  ASSERT_TRUE(id) << error_text(id);
  EXPECT_EQ(
      stored_row(ws.db(),
                 "SELECT id, connection, session, client, question, max_steps, "
                 "max_seconds, max_rows, begun_at FROM agent_investigation"),
      (Cells{std::to_string(*id), "'c1", "'s1", "'", "'q?", "4294967295", "60", "500", "-7"}));

  // A call within an investigation: rows and scanned get different values, so two swapped columns
  // would show up in the comparison.
  AgentServed inside{.connection = "c1",
                     .session = "s1",
                     .investigation = *id,
                     .tool = "query_run",
                     .arguments = R"({"run":"r1"})",
                     .outcome = "served",
                     .response = R"({"kind":"answer"})",
                     .rows = 40,
                     .scanned = 12000,
                     .narrative = true,
                     .proposal = std::nullopt,
                     .confirmation = 3,
                     .at = Instant{55}};
  // A call outside any investigation. The fields not named here must be stored as 0 for the counts
  // and the flag, and as NULL for the optional ones.
  AgentServed outside{.connection = "c1",
                      .session = "s1",
                      .tool = "describe_workspace",
                      .arguments = "{}",
                      .outcome = "refused",
                      .response = "no",
                      .at = Instant{56}};
  auto written = in_write_transaction(rw, [&]() -> std::expected<std::int64_t, CoreError> {
    // A failure of the first insert is returned at once, so the transaction ends with that error
    // and the second insert is not tried.
    if (auto a = insert_served_call(rw, inside, 1u); !a) return a;
    return insert_served_call(rw, outside, std::nullopt);
  });
  ASSERT_TRUE(written) << error_text(written);
  // Ordering by rowid gives the rows in the order they were inserted. The trailing space lets the
  // LIMIT clause be appended directly.
  const std::string served =
      "SELECT connection, session, investigation, step, tool, arguments, outcome, response, rows, "
      "scanned, narrative, proposal, confirmation, at FROM agent_served ORDER BY rowid ";
  EXPECT_EQ(stored_row(ws.db(), served + "LIMIT 1"),
            (Cells{"'c1", "'s1", std::to_string(*id), "1", "'query_run", R"('{"run":"r1"})",
                   "'served", R"('{"kind":"answer"})", "40", "12000", "1", "NULL", "3", "55"}));
  EXPECT_EQ(stored_row(ws.db(), served + "LIMIT 1 OFFSET 1"),
            (Cells{"'c1", "'s1", "NULL", "NULL", "'describe_workspace", "'{}", "'refused", "'no",
                   "0", "0", "0", "NULL", "NULL", "56"}));

  // The caller passes time, actor, action, run, an absent value and detail; the origin "agent" and
  // the stored name of the action are filled in by the function.
  const auto event =
      agent_audit_event(Instant{70}, "Claude (agent, connection c1)", AgentAction::Proposed,
                        "run-1", std::nullopt, R"({"proposal":1})");
  EXPECT_EQ(event.origin, "agent");
  EXPECT_EQ(event.action, "agent_proposed");
  EXPECT_EQ(event.item, std::nullopt);
  auto audited = in_write_transaction(rw, [&] { return insert_audit_event(rw, event); });
  ASSERT_TRUE(audited) << error_text(audited);
  // Read through the builder's connection, which sees the row only once the write transaction has
  // committed.
  EXPECT_EQ(stored_row(ws.db(),
                       "SELECT at, actor, origin, action, run_id, recon, item, detail "
                       "FROM audit_event"),
            (Cells{"70", "'Claude (agent, connection c1)", "'agent", "'agent_proposed", "'run-1",
                   "NULL", "NULL", R"('{"proposal":1})"}));
}

TEST_F(LedgerTest, AgentActionNames) {
  // These texts are what goes into the action column of audit_event, so changing one would
  // separate new rows from those already stored under the old name.
  const std::vector<std::pair<AgentAction, std::string>> names = {
      {AgentAction::Proposed, "agent_proposed"},
      {AgentAction::ProposalAccepted, "agent_proposal_accepted"},
      {AgentAction::ProposalRejected, "agent_proposal_rejected"},
      {AgentAction::ProposalInapplicable, "agent_proposal_inapplicable"},
      {AgentAction::ProposalPresented, "agent_proposal_presented"},
      {AgentAction::InvestigationBegun, "agent_investigation_begun"},
      {AgentAction::InvestigationEnded, "agent_investigation_ended"}};
  for (const auto& [action, name] : names) EXPECT_EQ(agent_action_name(action), name);
}

TEST_F(LedgerTest, ServedRowsBeyondSixtyFourBitsAreRefusedBeforeWriting) {
  // SQLite integers are signed and 64 bits wide, so a count above 9223372036854775807 has no
  // stored form. Wrapping it would write UINT64_MAX as -1.
  AgentServed row{.connection = "c1", .tool = "t", .outcome = "served", .rows = UINT64_MAX};
  auto written = in_write_transaction(rw, [&] { return insert_served_call(rw, row, 1u); });
  EXPECT_EQ(error_text(written), "out of range integral type conversion attempted");
  // The conversion fails before a row is written, and the surrounding transaction is closed as
  // well.
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM agent_served"), 0);
  EXPECT_FALSE(rw.in_transaction());
}

// A ledger row is held to its own bytes and the slack beside them: a column's default that
// writes half a gigabyte fails the row, and the file stays as it was; a large row of its own
// bytes is written.
TEST_F(LedgerTest, ARowGrowsTheFileByNoMoreThanItsBytesAndTheSlack) {
  // The second call looks for the text the first one put in, so the two must run in this order.
  redeclare(ws, "agent_served", "\n)", ",\n  pad BLOB\n)");
  redeclare(ws, "agent_served", "pad BLOB", "pad BLOB DEFAULT (zeroblob(500000000))");
  // Measured after the table was declared anew, so that growth from the redeclaration is not
  // counted against the row.
  const auto size = std::filesystem::file_size(ws.control_path());
  // The 1,000 bytes of response are the bulk of the 1,177 the message names. Adding the slack of
  // 1,048,576 gives the bound of 1,049,753.
  AgentServed row{.connection = "c1",
                  .tool = "t",
                  .arguments = "{}",
                  .outcome = "served",
                  .response = std::string(1000, 'r'),
                  .at = Instant{1}};
  auto written = in_write_transaction(rw, [&] { return insert_served_call(rw, row, 1u); });
  // The counts with thousands separators: the row's bytes and the mebibyte of slack.
  EXPECT_EQ(error_text(written),
            "writing a row into control.sqlite's agent_served made a value longer than the "
            "1,049,753 bytes a row of 1,177 bytes may take, so nothing was written and this call "
            "has no answer: the table declares more than schema version 34 does (a column's "
            "default, or a CHECK constraint, that builds more than the row); restore "
            "control.sqlite from a backup of the workspace");
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM agent_served"), 0);
  EXPECT_FALSE(rw.in_transaction());
  // Two mebibytes, 2,097,152 bytes, leave room above the bound yet lie far below the 500,000,000
  // bytes the default would have added.
  EXPECT_LE(std::filesystem::file_size(ws.control_path()), size + (std::uintmax_t{2} << 20));

  // Takes the default away and keeps the column, so the next insert differs from the refused one
  // only in the size of its own response.
  redeclare(ws, "agent_served", "pad BLOB DEFAULT (zeroblob(500000000))", "pad BLOB");
  // 8,388,608 bytes are eight times the slack. The row still goes in, because the bound is
  // computed from the row's own bytes and grows with them.
  row.response = std::string(std::size_t{8} << 20, 'r');
  written = in_write_transaction(rw, [&] { return insert_served_call(rw, row, 1u); });
  ASSERT_TRUE(written) << error_text(written);
  EXPECT_EQ(ws.scalar("SELECT length(response) FROM agent_served"), std::int64_t{8} << 20);
  // The connection's own bound is given back once the row is in.
  auto most = rw.query_row("PRAGMA max_page_count", {}, [](Row& r) { return r.i64(0); });
  ASSERT_TRUE(most);
  // A bound left over from the insert would lie close above the present size. Requiring over
  // 1,048,576 pages of room shows that the connection's wider bound is back.
  EXPECT_GT(*most, ws.scalar("PRAGMA page_count") + (std::int64_t{1} << 20));
}

// In WAL mode every page a row changes is copied into control.sqlite-wal: with an index of the
// table on each of four hundred pages, a row of a few hundred bytes would add a page for each.
// The log's growth is held to the same bound as the file's, and a row past it is refused.
TEST_F(LedgerTest, InWalModeTheLogGrowsByNoMoreThanTheRowsBytesAndTheSlack) {
  // Each index has a page of its own that an insert must change. At SQLite's default page size of
  // 4,096 bytes, four hundred of them come to 1,638,400 bytes, more than the mebibyte of slack.
  for (int index = 0; index < 400; ++index) {
    ws.exec("CREATE INDEX by_tool_" + std::to_string(index) + " ON agent_served (tool)");
  }
  // The journal mode is kept in the database file, so setting it through the builder's connection
  // also applies to the store's.
  ws.exec("PRAGMA journal_mode = WAL");
  std::filesystem::path log = ws.control_path();
  // Appends to the file name itself; the /= operator would add a path component instead.
  log += "-wal";
  AgentServed row{.connection = "c1", .tool = "t", .outcome = "served", .at = Instant{1}};
  auto written = in_write_transaction(rw, [&] { return insert_served_call(rw, row, 1u); });
  const std::string text = error_text(written);
  // Searching backwards from position 0 finds the text only at the very start, so this is a prefix
  // test. The byte counts that follow depend on the page layout and are not compared.
  EXPECT_EQ(text.rfind("writing a row into control.sqlite's agent_served would have grown the "
                       "file by more than the ",
                       0),
            0u)
      << text;
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM agent_served"), 0);
  EXPECT_FALSE(rw.in_transaction());
  // The two shifted bits together are 1,572,864 bytes, one and a half mebibytes: the bound, plus
  // room for what else the log holds.
  EXPECT_LE(std::filesystem::file_size(log), std::uintmax_t{1} << 20 | (std::uintmax_t{1} << 19));

  // Without them the row fits, in the same log.
  for (int index = 0; index < 400; ++index) {
    ws.exec("DROP INDEX by_tool_" + std::to_string(index));
  }
  // The same row as before: with the indexes gone, what made it too large was the pages it touched
  // and not its own content.
  written = in_write_transaction(rw, [&] { return insert_served_call(rw, row, 1u); });
  ASSERT_TRUE(written) << error_text(written);
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM agent_served"), 1);
}

// ---- end_investigation ----

class EndInvestigationTest : public ReadersTest {
 protected:
  // Runs before each test, so each starts with one open investigation without an end. The
  // fixture's counts can therefore cover whole tables.
  void SetUp() override {
    ws.add_connection();
    investigation = ws.add_investigation();
  }
  std::int64_t ends() { return ws.scalar("SELECT count(*) FROM agent_investigation_end"); }
  std::int64_t audits() { return ws.scalar("SELECT count(*) FROM audit_event"); }

  std::int64_t investigation = 0;
  // Describes an end brought about by a limit: kind "bounded" names the limit met and has no text,
  // which must be stored as NULL.
  InvestigationEnd end{.kind = "bounded",
                       .text = std::nullopt,
                       .rests_on = "[]",
                       .limit_met = "steps",
                       .detail = R"({"tool":"list_runs"})",
                       .by = "Claude (agent, connection c1)",
                       .at = Instant{42}};
  // Passed separately from the end but with the same time and actor, since the two rows record one
  // event and are written together.
  AuditEvent event = agent_audit_event(Instant{42}, "Claude (agent, connection c1)",
                                       AgentAction::InvestigationEnded, std::nullopt, std::nullopt,
                                       R"({"end":"bounded"})");
};

TEST_F(EndInvestigationTest, WritesTheEndAndItsAuditOnce) {
  auto first = end_investigation(rw, investigation, end, event);
  ASSERT_TRUE(first) << error_text(first);
  // True means that this call wrote the end; the second call below succeeds too but returns false.
  EXPECT_TRUE(*first);
  EXPECT_EQ(stored_row(ws.db(),
                       "SELECT investigation, kind, text, rests_on, limit_met, detail, "
                       "by, at FROM agent_investigation_end"),
            (Cells{std::to_string(investigation), "'bounded", "NULL", "'[]", "'steps",
                   R"('{"tool":"list_runs"})", "'Claude (agent, connection c1)", "42"}));
  EXPECT_EQ(stored_row(ws.db(), "SELECT action, origin, detail FROM audit_event"),
            (Cells{"'agent_investigation_ended", "'agent", R"('{"end":"bounded"})"}));

  // An investigation ends once. The repeated call finds the end already there and writes neither a
  // second end nor a second audit row.
  auto second = end_investigation(rw, investigation, end, event);
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(ends(), 1);
  EXPECT_EQ(audits(), 1);
  EXPECT_FALSE(rw.in_transaction());

  // The read side sees the end the write side committed.
  auto rows = read_investigations(ro, investigation);
  // Read on the read-only connection, which can see nothing but what was committed.
  ASSERT_TRUE(rows && rows->size() == 1) << error_text(rows);
  ASSERT_TRUE((*rows)[0].end);
  EXPECT_EQ((*rows)[0].end->limit_met, "steps");
}

TEST_F(EndInvestigationTest, AFailedAuditLeavesNoEndBehind) {
  // CHECK (0) is false for every row, so any insert into audit_event fails while the table of ends
  // still accepts its row.
  redeclare(ws, "audit_event", "\n)", ",\n  CONSTRAINT audit_refused CHECK (0)\n)");
  auto result = end_investigation(rw, investigation, end, event);
  EXPECT_EQ(error_text(result),
            "control.sqlite's audit_event refused the server's row (CHECK constraint failed: "
            "audit_refused), so nothing was written and this call has no answer: the table "
            "declares a constraint schema version 34 does not; restore control.sqlite from a "
            "backup of the workspace");
  // The end and its audit row share one transaction, so refusing the second must undo the first.
  // Otherwise an investigation would be ended with no trace in the audit.
  EXPECT_EQ(ends(), 0);
  EXPECT_EQ(audits(), 0);
  EXPECT_FALSE(rw.in_transaction());
}

TEST_F(EndInvestigationTest, AFailedCommitIsReportedAndWritesNothing) {
  // A deferred foreign key is checked only at COMMIT, which then fails.
  ASSERT_TRUE(rw.enable_foreign_keys());
  // Stays empty, so no value can satisfy a reference to it. SQLite enforces foreign keys per
  // connection, hence the call on rw above.
  ws.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  // The server's insert does not name the added column, so its row gets the default 7, which
  // refers to no parent. Being deferred, the violation lets both inserts succeed and appears at
  // COMMIT.
  redeclare(ws, "audit_event", "\n)",
            ",\n  parent INTEGER DEFAULT 7 REFERENCES parent (id) DEFERRABLE INITIALLY "
            "DEFERRED\n)");
  auto result = end_investigation(rw, investigation, end, event);
  EXPECT_EQ(error_text(result), "FOREIGN KEY constraint failed");
  EXPECT_EQ(ends(), 0);
  EXPECT_EQ(audits(), 0);
  // SQLite keeps a transaction open when COMMIT fails on a deferred foreign key, so it has to be
  // rolled back explicitly for the connection to be usable again.
  EXPECT_FALSE(rw.in_transaction());
}

TEST_F(EndInvestigationTest, WaitsNoLongerThanTheBusyTimeoutForAnotherWriter) {
  // Another connection holds the write lock past the 5000 ms the store waits.
  ws.exec("BEGIN IMMEDIATE");
  // A steady clock, since a change of the system time during the five seconds must not alter the
  // measured wait.
  const auto started = std::chrono::steady_clock::now();
  auto result = end_investigation(rw, investigation, end, event);
  const auto waited = std::chrono::steady_clock::now() - started;
  // Released after the time was taken and before any assertion, so the lock does not outlive the
  // measurement if a check fails.
  ws.exec("ROLLBACK");
  EXPECT_EQ(error_text(result), "database is locked");
  // The limit is 100 ms below the timeout to tolerate small differences in timing. An immediate
  // failure, as without a busy timeout, would be far below it.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_FALSE(rw.in_transaction());
  EXPECT_EQ(ends(), 0);
  EXPECT_EQ(audits(), 0);

  // Once the lock is gone the same write goes through.
  auto retried = end_investigation(rw, investigation, end, event);
  ASSERT_TRUE(retried) << error_text(retried);
  // True shows that the attempt that timed out left no end behind; otherwise this call would have
  // returned false.
  EXPECT_TRUE(*retried);
  EXPECT_EQ(ends(), 1);
}

}  // namespace
}  // namespace pelcro::testing
