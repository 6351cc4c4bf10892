// A writer killed mid-commit while the server runs leaves a hot journal, on which every read of
// the read-only connection fails until a connection with write access rolls it back: the
// session's read-write connection does, and the failed read is taken once more.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "store/control_store.hpp"
#include "store/transaction_scope.hpp"
#include "support/killed_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

namespace fs = std::filesystem;

class HotJournal : public ::testing::Test {
 protected:
  HotJournal() {
    ws.add_workspace("ws1", "Books");
    writer.emplace(open(OpenMode::ReadWrite));
    reader.emplace(open(OpenMode::ReadOnly));
    // Both connections have read the database before the writer is killed, as a session has.
    EXPECT_EQ(name(*reader), "Books");
  }

  ControlStore open(OpenMode mode) {
    auto store = open_control_store(ws.control_path(), mode);
    if (!store) throw std::runtime_error(store.error().text());
    return std::move(*store);
  }

  void kill_a_writer() {
    testing::kill_writer_mid_transaction(ws.control_path(), testing::JournalMode::Rollback, "",
                                         "UPDATE workspace SET name = 'Never committed'");
    ASSERT_TRUE(fs::exists(journal()));
  }

  static std::string name(ControlStore& store,
                          std::string_view sql = "SELECT name FROM workspace") {
    auto found = store.query_row(sql, {}, [](Row& row) { return row.text(0); });
    return found ? *found : found.error().text();
  }

  fs::path journal() const { return ws.folder() / "control.sqlite-journal"; }

  testing::WorkspaceBuilder ws;
  std::optional<ControlStore> writer;
  std::optional<ControlStore> reader;
};

TEST_F(HotJournal, WithoutItsWriterEveryReadFails) {
  kill_a_writer();
  EXPECT_EQ(name(*reader), "attempt to write a readonly database");
  EXPECT_EQ(name(*reader), "attempt to write a readonly database");
  EXPECT_TRUE(fs::exists(journal()));
}

TEST_F(HotJournal, ItsWriterRollsItBackAndTheReadIsServedOnTheCommittedData) {
  reader->recover_through(*writer);
  kill_a_writer();
  // A text never prepared before, then one from the cache.
  EXPECT_EQ(name(*reader, "SELECT name || '' FROM workspace"), "Books");
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(name(*reader), "Books");
  EXPECT_EQ(
      name(*reader, "SELECT count(*) || '' FROM sqlite_schema WHERE name = 'dying_writer_filler'"),
      "0");
}

// Preparing the first statement of a connection reads the schema, which meets the journal too.
TEST_F(HotJournal, AConnectionThatHasReadNothingYetIsMendedWhilePreparing) {
  ControlStore fresh = open(OpenMode::ReadOnly);
  fresh.recover_through(*writer);
  kill_a_writer();
  EXPECT_EQ(name(fresh), "Books");
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(HotJournal, TheFirstReadOfAReadTransactionIsTakenAgain) {
  reader->recover_through(*writer);
  kill_a_writer();
  auto names = in_read_transaction(*reader, [&]() -> std::expected<std::string, CoreError> {
    return name(*reader) + "/" + name(*reader, "SELECT id FROM workspace");
  });
  ASSERT_TRUE(names) << names.error().sentence();
  EXPECT_EQ(*names, "Books/ws1");
  EXPECT_FALSE(reader->in_transaction());
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(HotJournal, AWriterDroppedMendsNothing) {
  reader->recover_through(*writer);
  writer.reset();
  kill_a_writer();
  EXPECT_EQ(name(*reader), "attempt to write a readonly database");
}

}  // namespace
}  // namespace pelcro
