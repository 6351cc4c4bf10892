#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/connection.hpp"
#include "mcp/server.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using std::chrono::milliseconds;

// The reads start-up and initialize make of the control store after opening it are held to
// their bound, which no call's deadline gives them. A bound already past stops the first
// statement that runs a while: the connection's statement, over a workspace whose few hundred
// other connections changed after it.
class StartBound : public ::testing::Test {
 protected:
  StartBound() {
    builder.add_workspace("ws1", "Books");
    builder.add_connection();
    builder.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO agent_connection (id, name, created_by, created_at) "
        "SELECT printf('other-%d', i), 'Other', 'ann', i FROM n; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO agent_connection_change (connection, enabled, by, at) "
        "SELECT printf('other-%d', 1 + i % 300), 1, 'ann', i FROM n");
  }

  mcp::ServeOptions options() const { return {builder.folder().string(), "c1"}; }

  WorkspaceBuilder builder;
};

TEST_F(StartBound, StartUpPastItStopsWithItsSentence) {
  auto stopped = mcp::start_session(options(), milliseconds(0));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(describe_error(stopped.error()), kStartPastBoundSentence);
  EXPECT_EQ(kStartPastBoundSentence,
            fmt::format("a statement on the control store was still running {} s into start-up, "
                        "so it was stopped and nothing is served",
                        kStartReadBound.count()));

  auto started = mcp::start_session(options());
  ASSERT_TRUE(started) << describe_error(started.error());
}

TEST_F(StartBound, InitializePastItStopsWithItsSentenceAndTheSessionGoesOn) {
  auto session = mcp::start_session(options());
  ASSERT_TRUE(session) << describe_error(session.error());
  // Start-up's check stands until another connection commits: the connection is read again.
  builder.add_connection_change("other-1", 1, 1, "ann");
  auto stopped = describe_for_initialize(*session, milliseconds(0));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(describe_error(stopped.error()), kInitializePastBoundSentence);
  EXPECT_EQ(kInitializePastBoundSentence,
            fmt::format("a statement on the control store was still running {} s into "
                        "initialize, so it was stopped and initialize has no answer",
                        kStartReadBound.count()));
  EXPECT_FALSE(session->read_store.in_transaction());

  auto described = describe_for_initialize(*session);
  ASSERT_TRUE(described) << describe_error(described.error());
  EXPECT_EQ(described->connection_id, "c1");
}

}  // namespace
}  // namespace pelcro::testing
