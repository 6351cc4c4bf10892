/*
 * Checks which control databases can be opened, how the others are refused and what the opened
 * connections may do. open_control_store opens one connection in a given mode and judges the path,
 * the file and the schema version; open_session_stores gives a read and a write connection
 * together and also refuses objects that the application's schema does not define.
 * refuse_foreign_objects_since repeats that judgement on a connection already open.
 * WorkspaceBuilder makes the database and changes it from outside, as another program would.
 * Refusals are mostly compared as whole sentences, because the sentence tells the user what to do.
 * The closing tests kill a writer in mid-transaction and read what it left behind.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/control_store.hpp"
#include "store/foreign_objects.hpp"
#include "support/case_name.hpp"
#include "support/current_directory.hpp"
#include "support/killed_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

namespace fs = std::filesystem;
using testing::CurrentDirectory;
using testing::WorkspaceBuilder;

// Reduces an attempt to open to one string. A success gives "opened", so a case that should have
// been refused fails with a readable difference.
std::string open_error(const fs::path& path, OpenMode mode) {
  auto store = open_control_store(path, mode);
  if (store) return "opened";
  return store.error().text();
}

TEST(OpenControlStore, SchemaVersion34OpensInBothModes) {
  WorkspaceBuilder ws;
  for (auto mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
    auto store = open_control_store(ws.control_path(), mode);
    ASSERT_TRUE(store) << store.error().text();
    EXPECT_EQ(store->mode(), mode);
    // Opening reads from the database, and a transaction left open by that would keep its lock on
    // the file.
    EXPECT_FALSE(store->in_transaction());
  }
}

// The version is signed because SQLite keeps user_version as a signed 32-bit number, so a file can
// report a negative one.
struct VersionCase {
  std::int64_t user_version;
  std::string text;
};

TEST(OpenControlStore, OtherSchemaVersionsAreRefusedByKind) {
  // Three kinds of refusal surround version 34: a lower number, 0 included, asks for an upgrade; a
  // higher one is put down to a newer pelcro; a negative one belongs to no version. 33 and 35 are
  // the nearest neighbours on either side, where a comparison off by one would show.
  const std::vector<VersionCase> cases = {
      {0,
       "this workspace is at schema version 0 and this version of pelcro reads 34; open it once "
       "with this version's plx or app, which upgrades it, and connect again"},
      {33,
       "this workspace is at schema version 33 and this version of pelcro reads 34; open it once "
       "with this version's plx or app, which upgrades it, and connect again"},
      {35,
       "this workspace was written by a newer version of pelcro (schema version 35; this version "
       "understands up to 34)"},
      {-1, "the control store reports schema version -1, which no version of pelcro writes"},
      {-3, "the control store reports schema version -3, which no version of pelcro writes"},
  };
  for (const auto& c : cases) {
    // The builder writes the case's number into a database of its own. Both modes then have to
    // give the same sentence for it.
    WorkspaceBuilder ws(c.user_version);
    for (auto mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
      EXPECT_EQ(open_error(ws.control_path(), mode), c.text) << c.user_version;
    }
  }
}

TEST(OpenControlStore, VersionKindsCarryTheirNumbers) {
  WorkspaceBuilder newer(35);
  auto e = open_control_store(newer.control_path(), OpenMode::ReadOnly);
  ASSERT_FALSE(e);
  // The numbers can be read from the error without parsing its sentence. get_if gives null for an
  // error of another kind, so the pointer is asserted before its fields are used.
  const auto* n = e.error().get_if<WorkspaceError::SchemaNewer>();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->found, 35u);
  EXPECT_EQ(n->understands, 34u);
}

TEST(OpenControlStore, AFreshEmptyFileIsSchemaOlderAtZero) {
  WorkspaceBuilder ws;
  const auto path = ws.folder() / "empty.sqlite";
  // The temporary stream creates the file and closes it at the end of the statement, leaving zero
  // bytes. SQLite takes an empty file for an empty database with user_version 0, so the refusal is
  // that of an older schema and not that of a damaged file.
  std::ofstream{path};
  auto e = open_control_store(path, OpenMode::ReadOnly);
  ASSERT_FALSE(e);
  const auto* older = e.error().get_if<WorkspaceError::SchemaOlder>();
  ASSERT_NE(older, nullptr) << e.error().text();
  EXPECT_EQ(older->found, 0u);
}

TEST(OpenControlStore, MissingFileIsRefusedAndNeverCreated) {
  WorkspaceBuilder ws;
  // Here the folder is missing too. In the path below only the file is missing, which is the case
  // where SQLite could create it if it were allowed to.
  const auto path = ws.folder() / "absent" / "control.sqlite";
  const auto direct = ws.folder() / "missing.sqlite";
  for (auto mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
    EXPECT_EQ(open_error(direct, mode), direct.string() + " is not a workspace's control store");
    // Asked after each mode, since a read-write open is the one that might create the file. An
    // empty file left behind would be taken for a workspace at schema version 0 at the next
    // attempt.
    EXPECT_FALSE(fs::exists(direct));
    EXPECT_EQ(open_error(path, mode), path.string() + " is not a workspace's control store");
  }
  auto e = open_control_store(direct, OpenMode::ReadWrite);
  ASSERT_FALSE(e);
  // The kind is a file error, so a caller can tell a missing store from a failure reported by
  // SQLite.
  EXPECT_TRUE(e.error().is<IoError>());
}

TEST(OpenControlStore, AFolderIsRefusedBeforeSqliteIsCalled) {
  WorkspaceBuilder ws;
  const auto folder = ws.folder() / "control-folder";
  // A folder does exist, so a test for mere existence would let it through. It has to get the same
  // sentence as a missing file.
  fs::create_directory(folder);
  EXPECT_EQ(open_error(folder, OpenMode::ReadWrite),
            folder.string() + " is not a workspace's control store");
}

TEST(OpenControlStore, ASymbolicLinkToADatabaseOpens) {
  WorkspaceBuilder real;
  WorkspaceBuilder other;
  // The link stands in another workspace's folder and has another file name, so the database is
  // reached only by following it.
  const auto link = other.folder() / "linked.sqlite";
  fs::create_symlink(real.control_path(), link);
  auto store = open_control_store(link, OpenMode::ReadWrite);
  EXPECT_TRUE(store) << store.error().text();

  // A dangling link is an entry in the folder that leads to no file. The refusal names the link as
  // it was given and not the target it points to.
  const auto dangling = other.folder() / "dangling.sqlite";
  fs::create_symlink(other.folder() / "nowhere.sqlite", dangling);
  EXPECT_EQ(open_error(dangling, OpenMode::ReadOnly),
            dangling.string() + " is not a workspace's control store");
}

TEST(OpenControlStore, APathWithNulNamesNoFile) {
  WorkspaceBuilder ws;
  std::string path = ws.control_path().string();
  // ".sqlite" has 7 characters, so the NUL lands right after "control". Passed on as a C string,
  // the path would end there and name a different file.
  path.insert(path.size() - 7, 1, '\0');  // the part before it may well exist
  auto e = open_control_store(fs::path(path), OpenMode::ReadOnly);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is<IoError>());
}

TEST(OpenControlStore, AFileThatIsNoDatabaseIsNamed) {
  WorkspaceBuilder ws;
  const auto path = ws.folder() / "text.sqlite";
  // With 4096 bytes the file is not taken for an empty database, and its start is not the header
  // SQLite looks for. SQLite notices that only when it first reads the file, so the failure has to
  // be caught beyond the mere opening of the handle.
  std::ofstream(path) << std::string(4096, 'x');
  for (auto mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
    auto e = open_control_store(path, mode);
    ASSERT_FALSE(e);
    ASSERT_NE(e.error().sqlite(), nullptr);
    // The code is checked beside the sentence: callers can act on the code, while the sentence
    // adds the path and the remedy to SQLite's own words.
    EXPECT_EQ(e.error().sqlite()->code, SQLITE_NOTADB);
    EXPECT_EQ(e.error().text(), path.string() +
                                    " is not a SQLite database (file is not a database), so it "
                                    "is no workspace's control store: it was damaged, or another "
                                    "file was put in its place; restore control.sqlite from a "
                                    "backup of the workspace");
  }
}

TEST(OpenControlStore, BothModesAreDefensiveTrustNoSchemaFunctionAndRunNoTriggerOrView) {
  WorkspaceBuilder ws;
  for (auto mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
    auto store = open_control_store(ws.control_path(), mode);
    ASSERT_TRUE(store) << store.error().text();
    // Neither -1 is a possible answer, so a setting that SQLite did not write back cannot pass for
    // 0 or 1.
    int defensive = -1;
    int trusted = -1;
    // A new value of -1 asks sqlite3_db_config only to report the setting through the pointer; 0
    // or 1 would change it.
    ASSERT_EQ(sqlite3_db_config(store->native_handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_db_config(store->native_handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted),
        SQLITE_OK);
    EXPECT_EQ(defensive, 1);
    EXPECT_EQ(trusted, 0);
    // These two switches belong to the connection and not to the file, so they also hold for
    // triggers and views that are added after the open. The test on later schema changes depends
    // on that.
    for (const int option : {SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW}) {
      int enabled = -1;
      ASSERT_EQ(sqlite3_db_config(store->native_handle(), option, -1, &enabled), SQLITE_OK);
      EXPECT_EQ(enabled, 0) << option;
    }
  }
}

// What a session's stores make of the file: refused with the sentence, or "opened".
std::string session_error(const fs::path& path) {
  // There is no mode to pass, unlike in open_error: one call opens the reading and the writing
  // connection together.
  auto stores = open_session_stores(path);
  if (stores) return "opened";
  return stores.error().text();
}

// The schema the application writes holds no trigger, view, expression or partial index,
// generated column or acting foreign key onto the ledger; one in the file is refused when a
// session opens it, naming each.
struct ForeignObjects {
  std::string name;
  // Run on a workspace at schema version 34 before the session opens. It may hold several
  // statements.
  std::string sql;
  std::string named;  // the objects as the sentence names them
};
// GoogleTest finds this overload through the namespace of its argument. Without it a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const ForeignObjects& c, std::ostream* os) { *os << c.name; }

// Two tables feed this suite, Objects and Spellings. A foreign key is refused only if it acts and
// its parent is a ledger table, and the parent is recognised in any case or quoting:
// AGENT_PROPOSAL, 'agent_served' and [Audit_Event] all count. A cascade onto run is accepted, as a
// later test shows.
class AControlStoreWith : public ::testing::TestWithParam<ForeignObjects> {};

TEST_P(AControlStoreWith, IsRefusedAtOpenNamingTheObjects) {
  WorkspaceBuilder ws;
  // The untouched schema must hold nothing of what is refused, or a refusal could come from the
  // sample instead of the case's SQL. Indexes with null sql are the ones SQLite makes itself for
  // UNIQUE and PRIMARY KEY, so they are left out of the count.
  ASSERT_EQ(ws.scalar("SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view') OR "
                      "(type = 'index' AND sql IS NOT NULL)"),
            0)
      << "the schema as the application writes it";
  ASSERT_EQ(ws.scalar("SELECT count(*) FROM sqlite_schema t, pragma_table_xinfo(t.name) c "
                      "WHERE t.type = 'table' AND c.hidden <> 0"),
            0);
  // SQLite reports NO ACTION for a foreign key that declares no action, so this counts only those
  // with a declared effect.
  ASSERT_EQ(ws.scalar("SELECT count(*) FROM sqlite_schema t, pragma_foreign_key_list(t.name) f "
                      "WHERE t.type = 'table' AND (f.on_delete <> 'NO ACTION' OR "
                      "f.on_update <> 'NO ACTION')"),
            0);
  ws.exec(GetParam().sql);
  // Only the list in brackets varies from case to case; the sentence around it is fixed.
  EXPECT_EQ(session_error(ws.control_path()),
            "the control store holds what schema version 34 does not define (" + GetParam().named +
                "), so nothing is served from it");
}

// The list puts triggers before views and sorts by name: the case that creates view b, view a and
// then a trigger reads trigger, a, b. Ten objects are named at most, so the twelve views v00 to
// v11 end in "and 2 more". A line feed in a name is shown as a visible sign, which keeps the
// sentence on one line. A double-quoted word that matches no column is a string to SQLite, so the
// index on "no such column" counts as an expression index.
INSTANTIATE_TEST_SUITE_P(
    Objects, AControlStoreWith,
    ::testing::Values(
        ForeignObjects{
            "a_trigger_on_the_ledger",
            "CREATE TRIGGER wipe AFTER INSERT ON agent_served BEGIN DELETE FROM comment; END",
            "trigger “wipe” on agent_served"},
        ForeignObjects{"a_view_named_as_a_table",
                       "DROP TABLE recon; CREATE VIEW recon AS WITH RECURSIVE r(n) AS "
                       "(SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS id FROM r",
                       "view “recon”"},
        ForeignObjects{"views_and_triggers_in_order",
                       "CREATE VIEW b AS SELECT 1; CREATE VIEW a AS SELECT 1;"
                       "CREATE TRIGGER \"line\nfeed\" BEFORE DELETE ON run BEGIN SELECT 1; END",
                       "trigger “line\u23CEfeed” on run, view “a”, view “b”"},
        ForeignObjects{"more_objects_than_are_named",
                       "CREATE VIEW v00 AS SELECT 1; CREATE VIEW v01 AS SELECT 1;"
                       "CREATE VIEW v02 AS SELECT 1; CREATE VIEW v03 AS SELECT 1;"
                       "CREATE VIEW v04 AS SELECT 1; CREATE VIEW v05 AS SELECT 1;"
                       "CREATE VIEW v06 AS SELECT 1; CREATE VIEW v07 AS SELECT 1;"
                       "CREATE VIEW v08 AS SELECT 1; CREATE VIEW v09 AS SELECT 1;"
                       "CREATE VIEW v10 AS SELECT 1; CREATE VIEW v11 AS SELECT 1;",
                       "view “v00”, view “v01”, view “v02”, view “v03”, view “v04”, view “v05”, "
                       "view “v06”, view “v07”, view “v08”, view “v09” and 2 more"},
        ForeignObjects{"an_expression_index",
                       "CREATE INDEX heavy ON agent_served (hex(zeroblob(1000)))",
                       "expression index “heavy” on agent_served"},
        ForeignObjects{"an_index_on_columns_and_an_expression",
                       "CREATE INDEX mixed ON run (recon, lower(state))",
                       "expression index “mixed” on run"},
        ForeignObjects{"a_partial_index",
                       "CREATE INDEX some ON agent_served (tool) WHERE length(hex(zeroblob(10)))",
                       "partial index “some” on agent_served"},
        ForeignObjects{"a_generated_column",
                       "ALTER TABLE agent_connection ADD COLUMN padding AS "
                       "(hex(zeroblob(1000)))",
                       "generated column “padding” on agent_connection"},
        ForeignObjects{"a_stored_generated_column", "CREATE TABLE extra (a, b AS (a * 2) STORED)",
                       "generated column “b” on extra"},
        ForeignObjects{"a_cascading_foreign_key_onto_the_ledger",
                       "ALTER TABLE run ADD COLUMN owner REFERENCES agent_served (connection) "
                       "ON DELETE CASCADE",
                       "foreign key “owner” on run onto agent_served"},
        ForeignObjects{"foreign_keys_setting_null_or_a_default",
                       "CREATE TABLE pair (a, b, c, FOREIGN KEY (a, b) REFERENCES "
                       "AGENT_PROPOSAL (id, kind) ON UPDATE SET NULL, FOREIGN KEY (c) "
                       "REFERENCES audit_event ON DELETE SET DEFAULT)",
                       "foreign key “a, b” on pair onto AGENT_PROPOSAL, foreign key “c” on pair "
                       "onto audit_event"},
        // Written as SQLite reads them but not as the application writes them: quoted,
        // bracketed, in any case, after comments.
        ForeignObjects{"a_generated_column_written_in_lower_case",
                       "CREATE TABLE extra (a, \"b\" integer/**/as(a||'x'))",
                       "generated column “b” on extra"},
        ForeignObjects{"an_expression_index_on_a_quoted_string",
                       "CREATE INDEX quoted ON run (\"no such column\")",
                       "expression index “quoted” on run"},
        ForeignObjects{"an_expression_index_without_brackets",
                       "CREATE INDEX summed ON run (recon || state)",
                       "expression index “summed” on run"},
        ForeignObjects{"a_partial_index_after_a_comment",
                       "CREATE INDEX /* plain */ later ON run (recon) -- of runs\n WHERE 1",
                       "partial index “later” on run"},
        ForeignObjects{"a_foreign_key_onto_a_ledger_table_named_in_quotes",
                       "CREATE TABLE quoting (a REFERENCES 'agent_served' (id) ON DELETE "
                       "CASCADE, b REFERENCES [Audit_Event] ON UPDATE CASCADE)",
                       "foreign key “a” on quoting onto agent_served, foreign key “b” on "
                       "quoting onto Audit_Event"}),
    testing::CaseName{});

// SQLite loads a schema row whose type is its statement's kind in any ASCII case, and a row's
// values stored as BLOBs alike: each such object is judged as SQLite would load it. The rows
// are written through writable_schema, as another program could.
INSTANTIATE_TEST_SUITE_P(
    Spellings, AControlStoreWith,
    ::testing::Values(
        ForeignObjects{"a_trigger_typed_in_upper_case",
                       "PRAGMA writable_schema = 1; INSERT INTO sqlite_schema VALUES ('TRIGGER', "
                       "'wipe', 'agent_served', 0, 'CREATE TRIGGER wipe AFTER INSERT ON "
                       "agent_served BEGIN UPDATE run SET note = ''by trigger''; END')",
                       "trigger “wipe” on agent_served"},
        ForeignObjects{"a_trigger_typed_in_mixed_case",
                       "PRAGMA writable_schema = 1; INSERT INTO sqlite_schema VALUES ('Trigger', "
                       "'wipe', 'agent_served', 0, 'CREATE TRIGGER wipe AFTER INSERT ON "
                       "agent_served BEGIN SELECT 1; END')",
                       "trigger “wipe” on agent_served"},
        ForeignObjects{"a_trigger_stored_as_blobs",
                       "PRAGMA writable_schema = 1; INSERT INTO sqlite_schema VALUES "
                       "(CAST('trigger' AS BLOB), CAST('wipe' AS BLOB), "
                       "CAST('agent_served' AS BLOB), 0, CAST('CREATE TRIGGER wipe AFTER INSERT "
                       "ON agent_served BEGIN SELECT 1; END' AS BLOB))",
                       "trigger “wipe” on agent_served"},
        ForeignObjects{"a_view_in_the_place_of_a_table_typed_in_upper_case",
                       "DROP TABLE workspace; PRAGMA writable_schema = 1; INSERT INTO "
                       "sqlite_schema VALUES ('VIEW', 'workspace', 'workspace', 0, 'CREATE VIEW "
                       "workspace AS SELECT ''w'' AS id, ''by view'' AS name')",
                       "view “workspace”"},
        ForeignObjects{"an_expression_index_typed_in_upper_case",
                       "CREATE INDEX heavy ON agent_served (hex(zeroblob(1000))); "
                       "PRAGMA writable_schema = 1; "
                       "UPDATE sqlite_schema SET type = 'INDEX' WHERE name = 'heavy'",
                       "expression index “heavy” on agent_served"},
        ForeignObjects{"a_generated_column_in_a_table_typed_in_mixed_case",
                       "CREATE TABLE extra (a, b AS (a * 2)); PRAGMA writable_schema = 1; "
                       "UPDATE sqlite_schema SET type = 'Table' WHERE name = 'extra'",
                       "generated column “b” on extra"},
        ForeignObjects{"a_cascading_key_in_a_table_stored_as_a_blob",
                       "CREATE TABLE owner (s REFERENCES agent_served (id) ON DELETE CASCADE); "
                       "PRAGMA writable_schema = 1; UPDATE sqlite_schema SET sql = CAST(sql AS "
                       "BLOB), type = 'TABLE' WHERE name = 'owner'",
                       "foreign key “s” on owner onto agent_served"}),
    testing::CaseName{});

// Whatever sqlite_schema gains after the check, SQLite itself lets no trigger fire and no view
// resolve on either connection; the check, asked again once the schema's version has moved,
// refuses what was added, and passes again once it is gone.
TEST(OpenControlStore, WhatTheSchemaGainsLaterNeitherActsNorPassesTheNextCheck) {
  WorkspaceBuilder ws;
  auto stores = open_session_stores(ws.control_path());
  ASSERT_TRUE(stores) << stores.error().text();
  const std::string file = ws.control_path().string();
  // This first look passes on the unchanged schema, so the refusal further down can only be due to
  // what is added next.
  ASSERT_TRUE(refuse_foreign_objects_since(stores->read, file));
  // The objects arrive through the builder while both connections of the session are open. CREATE
  // moves SQLite's schema version, so those connections load the new schema before their next
  // statement.
  ws.exec(
      "CREATE TABLE noted (n); CREATE TRIGGER note AFTER INSERT ON agent_served BEGIN INSERT "
      "INTO noted VALUES (1); END; CREATE VIEW shown AS SELECT 1 AS one");
  auto insert = stores->write.execute(
      "INSERT INTO agent_served (connection, tool, outcome, at) VALUES ('c1', 't', 'served', 1)");
  ASSERT_TRUE(insert) << insert.error().text();
  // The insert itself succeeded, so an empty noted table shows that the trigger was passed over
  // and did not merely fail.
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM noted"), 0);
  for (ControlStore* store : {&stores->read, &stores->write}) {
    // A switched-off view makes the query fail; it does not return an empty result. That has to
    // hold for the writing connection as well as for the reading one.
    auto viewed = store->query_row("SELECT one FROM shown", {}, [](Row& r) { return r.i64(0); });
    EXPECT_FALSE(viewed);
  }
  auto judged = refuse_foreign_objects_since(stores->read, file);
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error().text(),
            "the control store holds what schema version 34 does not define (trigger “note” on "
            "agent_served, view “shown”), so nothing is served from it");
  // Refused again at every look until it is gone, however the version stands.
  EXPECT_FALSE(refuse_foreign_objects_since(stores->read, file));
  // Both objects have to go, since either would be named on its own. The same connection then
  // passes the check without being opened again.
  ws.exec("DROP TRIGGER note; DROP VIEW shown");
  EXPECT_TRUE(refuse_foreign_objects_since(stores->read, file));
}

// A schema SQLite cannot load (a row whose type is not its statement's kind) is named with the
// file and what to do, at start-up and at a later look alike.
TEST(OpenControlStore, AMalformedSchemaIsNamed) {
  WorkspaceBuilder ws;
  auto stores = open_session_stores(ws.control_path());
  ASSERT_TRUE(stores) << stores.error().text();
  // The session is opened beforehand because the broken row, a table by type but a view by its
  // SQL, stops a connection from loading the schema. Writing to sqlite_schema directly does not
  // move the schema version, so it is set to 1000 by hand, which makes the open connection load
  // the schema again and meet the row.
  ws.exec(
      "PRAGMA writable_schema = 1; INSERT INTO sqlite_schema VALUES ('table', 'tp', 'tp', 0, "
      "'CREATE VIEW tp AS SELECT 1'); PRAGMA schema_version = 1000");
  const std::string named = ws.control_path().string() +
                            " is damaged (malformed database schema (tp)), so nothing is served "
                            "from it: another program changed it, or it was damaged on disk; "
                            "restore control.sqlite from a backup of the workspace";
  auto judged = refuse_foreign_objects_since(stores->read, ws.control_path().string());
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error().text(), named);
  EXPECT_EQ(session_error(ws.control_path()), named);
}

// What the application's own schema may declare: plain indexes, UNIQUE and PRIMARY KEY
// constraints, foreign keys that act on no ledger row or do not act, CHECK constraints and
// DEFAULT expressions (held by the statement bounds instead).
TEST(OpenControlStore, KeepsWhatActsThroughNoStatementOfTheServer) {
  WorkspaceBuilder ws;
  // These statements come as close as they can to the refused ones. linked cascades only onto run,
  // and its keys onto ledger tables use RESTRICT and NO ACTION, which change no row. DESC and
  // COLLATE do not turn a column into an expression, and "recon" in quotes names a real column, so
  // it is not read as a string.
  ws.exec(
      "CREATE INDEX by_recon ON run (recon, state DESC);"
      "CREATE UNIQUE INDEX one_name ON recon (name);"
      "CREATE TABLE keyed (a, b, UNIQUE (a, b), PRIMARY KEY (b));"
      "CREATE TABLE linked (r REFERENCES run (id) ON DELETE CASCADE,"
      " s REFERENCES agent_served (id) ON DELETE RESTRICT,"
      " p REFERENCES agent_proposal (id) ON UPDATE NO ACTION);"
      "ALTER TABLE workspace ADD COLUMN note DEFAULT (lower('X')) CHECK (length(note) < 10);"
      // Words that only look like what is refused: a name, a comment, a keyword as a name.
      "CREATE INDEX \"quoted\" ON run (\"recon\" COLLATE nocase DESC, [state], `id` ASC);"
      "CREATE INDEX by_who ON agent_investigation_end (kind, \"by\" /* where */);"
      "CREATE TABLE aside (alias, \"as\" TEXT, note /* GENERATED AS */,"
      " r REFERENCES agent_served (id) /* ON DELETE CASCADE */);"
      "CREATE TABLE was_deleted (updated REFERENCES audit_event (id))");
  // The objects are judged in one go. If one were refused, the sentence would name it and show
  // which statement is at issue.
  EXPECT_EQ(session_error(ws.control_path()), "opened");
}

// A statement per object is asked of SQLite only where the text leaves the object in doubt: the
// sample's schema, as the application writes it, costs one.
TEST(OpenControlStore, TheSchemaIsReadInOnePass) {
  WorkspaceBuilder ws;
  // A plain list of columns, so the index's text settles the question and no further statement is
  // needed for it.
  ws.exec("CREATE INDEX by_recon ON run (recon, state DESC)");
  auto store = open_control_store(ws.control_path(), OpenMode::ReadOnly);
  ASSERT_TRUE(store) << store.error().text();
  int statements = 0;
  // SQLite calls back each time a prepared statement starts to run. It takes a plain function
  // pointer, so the lambda captures nothing and the counter's address travels as the context
  // argument. The trace is set after the open, so the statements that opening runs are not
  // counted.
  sqlite3_trace_v2(
      store->native_handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* counted, void*, void*) {
        ++*static_cast<int*>(counted);
        return 0;
      },
      &statements);
  ASSERT_TRUE(refuse_foreign_objects(*store));
  EXPECT_EQ(statements, 1);
}

TEST(OpenControlStore, ReadOnlyConnectionCannotWrite) {
  WorkspaceBuilder ws;
  auto store = open_control_store(ws.control_path(), OpenMode::ReadOnly);
  ASSERT_TRUE(store);
  // The statement would be valid on a writing connection, so the refusal comes from the mode
  // alone. The text compared below is SQLite's own.
  auto written = store->execute("INSERT INTO cert_person (name) VALUES ('x')");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "attempt to write a readonly database");
}

TEST(OpenControlStore, ForeignKeysCanBeSwitchedOnForTheWriter) {
  WorkspaceBuilder ws;
  // The application's own store may declare the joins as foreign keys.
  ws.exec(
      "DROP TABLE agent_investigation_end; CREATE TABLE agent_investigation_end (investigation "
      "REFERENCES agent_investigation (id), kind, text, rests_on, limit_met, detail, by, at)");
  auto store = open_control_store(ws.control_path(), OpenMode::ReadWrite);
  ASSERT_TRUE(store);
  // SQLite holds this setting per connection and, unless built otherwise, starts with it off. A
  // foreign key in the schema therefore does nothing until it is switched on here.
  ASSERT_TRUE(store->enable_foreign_keys());
  auto on = store->query_row("PRAGMA foreign_keys", {}, [](Row& r) { return r.i64(0); });
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, 1);
  // No investigation 99 was added, so the row points at nothing. Without enforcement the insert
  // would go through.
  auto dangling = store->execute(
      "INSERT INTO agent_investigation_end (investigation, kind, rests_on, detail, by, at) "
      "VALUES (99, 'concluded', '', '{}', 'x', 0)");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "FOREIGN KEY constraint failed");
}

TEST(OpenControlStore, StoreMovesWithoutClosingItsConnection) {
  WorkspaceBuilder ws;
  auto opened = open_control_store(ws.control_path(), OpenMode::ReadOnly);
  ASSERT_TRUE(opened);
  // The moved-from store lives on inside opened and is destroyed at the end of the test. It must
  // have given up the connection, or the handle would be closed twice; the query below shows that
  // the new owner can use it.
  ControlStore moved = std::move(*opened);
  auto n = moved.query_row("SELECT count(*) FROM run", {}, [](Row& r) { return r.i64(0); });
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);
}

// SQLite built to accept URIs reads a name starting with "file:" as one: a relative path must
// still open the file it names, not the one the URI would ("file:ws/control.sqlite" is
// "ws/control.sqlite" as a URI; "?" ends a URI's path, "#" too, and "%41" reads "A").
struct RelativeFolderCase {
  // Becomes the test's name through the lambda at the instantiation, so it has to be unique and
  // may hold only letters, digits and underscores.
  std::string name;
  std::string folder;  // relative to the current directory, holding the checked database
  std::string decoy;   // where the URI reading would land (a database at version 33), or ""
};

// The test's name already shows the case's name, so a failure prints the folder, which has the
// characters that matter.
void PrintTo(const RelativeFolderCase& c, std::ostream* os) { *os << c.folder; }

class RelativeFolder : public ::testing::TestWithParam<RelativeFolderCase> {};

TEST_P(RelativeFolder, OpensTheFileThePathNames) {
  const auto& c = GetParam();
  WorkspaceBuilder parent;
  // This database is at the accepted version, and the workspace name "Checked" added to it is how
  // the test recognises the right file.
  WorkspaceBuilder checked(parent.folder() / c.folder);
  checked.add_workspace("ws1", "Checked");
  // Version 33 is refused, so reaching the decoy by mistake fails the open with a sentence about
  // the schema version, which is easier to place than a missing file.
  if (!c.decoy.empty()) {
    // A decoy such as "q" lies directly in the parent folder, which exists already;
    // create_directories accepts that and makes only what is missing.
    fs::create_directories((parent.folder() / c.decoy).parent_path());
    testing::create_control_database(parent.folder() / c.decoy, 33);
  }
  // The path has to stay relative to be a risk: only then does the name handed over begin with
  // "file:". An absolute path begins with a slash.
  CurrentDirectory here(parent.folder());
  for (auto mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
    auto store = open_control_store(fs::path(c.folder) / "control.sqlite", mode);
    ASSERT_TRUE(store) << store.error().text();
    auto name =
        store->query_row("SELECT name FROM workspace", {}, [](Row& r) { return r.text(0); });
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(*name, "Checked");
  }
}

// Followed by /control.sqlite, "file:q?x" read as a URI ends at the question mark and names q,
// "file:h#x" ends at h, and "file:p%41" becomes pA/control.sqlite; the decoys stand in those
// places. The names without the prefix have no decoy and show that the same characters pass
// through unchanged. "./file:ws" holds the prefix, but not at the start.
INSTANTIATE_TEST_SUITE_P(
    Names, RelativeFolder,
    ::testing::Values(RelativeFolderCase{"file_prefix", "file:ws", "ws/control.sqlite"},
                      RelativeFolderCase{"file_prefix_and_query", "file:q?x", "q"},
                      RelativeFolderCase{"file_prefix_and_fragment", "file:h#x", "h"},
                      RelativeFolderCase{"file_prefix_and_escape", "file:p%41",
                                         "pA/control.sqlite"},
                      RelativeFolderCase{"question_mark", "a?b", ""},
                      RelativeFolderCase{"number_sign", "c#d", ""},
                      RelativeFolderCase{"percent_sign", "e%41", ""},
                      RelativeFolderCase{"dot_relative", "./file:ws", "ws/control.sqlite"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(OpenControlStore, AnAbsolutePathWithUriCharactersOpens) {
  WorkspaceBuilder parent;
  // One folder name combines the prefix, the question mark, the number sign and the escape.
  // Whatever is done to relative names must not break an absolute path.
  WorkspaceBuilder checked(parent.folder() / "file:a?b#c%41");
  auto store = open_control_store(checked.control_path(), OpenMode::ReadOnly);
  EXPECT_TRUE(store) << store.error().text();
}

// A writer killed mid-commit leaves a hot journal, which only a read-write connection can roll
// back: the read-only connection reads the control database once the read-write one has.
TEST(OpenControlStore, AHotJournalIsRolledBackByTheReadWriteConnection) {
  WorkspaceBuilder ws;
  ws.add_workspace("ws1", "Books");
  // Taken before the kill, so that growth of the file proves that pages of the unfinished
  // transaction were written to it.
  const auto size = fs::file_size(ws.control_path());
  testing::kill_writer_mid_transaction(ws.control_path(), testing::JournalMode::Rollback, "",
                                       "UPDATE workspace SET name = 'Never committed'");
  ASSERT_GT(fs::file_size(ws.control_path()), size) << "no uncommitted page reached the file";
  // Rolling the journal back means writing to the database, which this connection may not do. It
  // is refused and does not read the half-written pages.
  EXPECT_EQ(open_error(ws.control_path(), OpenMode::ReadOnly),
            "attempt to write a readonly database");

  // This open must come before the reader's. It reads the database, which makes SQLite restore the
  // old pages from the journal and then remove it, as the next check confirms.
  auto writer = open_control_store(ws.control_path(), OpenMode::ReadWrite);
  ASSERT_TRUE(writer) << writer.error().text();
  EXPECT_FALSE(fs::exists(ws.folder() / "control.sqlite-journal"));
  auto reader = open_control_store(ws.control_path(), OpenMode::ReadOnly);
  ASSERT_TRUE(reader) << reader.error().text();
  auto name = reader->query_row("SELECT name FROM workspace", {}, [](Row& r) { return r.text(0); });
  ASSERT_TRUE(name) << name.error().text();
  EXPECT_EQ(*name, "Books");
  // The name shows that one row was restored. This count looks at the schema as well, where the
  // table dying_writer_filler must have left no entry.
  auto filler =
      reader->query_row("SELECT count(*) FROM sqlite_schema WHERE name = 'dying_writer_filler'", {},
                        [](Row& r) { return r.i64(0); });
  ASSERT_TRUE(filler) << filler.error().text();
  EXPECT_EQ(*filler, 0);
}

// In WAL mode the log keeps what was committed and the killed transaction's pages: both
// connections, open together as the server holds them, read the committed data and nothing of
// the rest.
TEST(OpenControlStore, ALogLeftByAKilledWriterReadsItsCommittedData) {
  WorkspaceBuilder ws;
  // Three names compete: "Books" from before the writer, "Books in the log" committed by it, and
  // "Never committed" from the transaction that died. Only the second proves that the log was read
  // and that reading stopped at its last commit.
  ws.add_workspace("ws1", "Books");
  testing::kill_writer_mid_transaction(ws.control_path(), testing::JournalMode::Wal,
                                       "UPDATE workspace SET name = 'Books in the log'",
                                       "UPDATE workspace SET name = 'Never committed'");
  auto writer = open_control_store(ws.control_path(), OpenMode::ReadWrite);
  ASSERT_TRUE(writer) << writer.error().text();
  auto reader = open_control_store(ws.control_path(), OpenMode::ReadOnly);
  ASSERT_TRUE(reader) << reader.error().text();
  // The pointers lead into the two results, which keep owning their stores, so both connections
  // stay open while each is queried.
  for (ControlStore* store : {&*writer, &*reader}) {
    auto name =
        store->query_row("SELECT name FROM workspace", {}, [](Row& r) { return r.text(0); });
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(*name, "Books in the log");
  }
}

}  // namespace
}  // namespace pelcro
