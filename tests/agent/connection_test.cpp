/*
 * Checks who may be served through an agent connection, and what the session reports about itself.
 * Rows are written with the workspace builder while a session over the same workspace reads them,
 * so many tests change the store after the session has already answered once. The cases separate a
 * refusal, which carries a sentence for the agent, from a failure to read the database. The last
 * part covers the client name, which is kept in the session.
 */
#include "agent/connection.hpp"

#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::testing {
namespace {

// The spec says what is stored, while connection_id says what the session asks for; the two differ
// in the rows about unknown ids.
struct ConnectionCase {
  const char* name;
  ConnectionSpec spec;
  std::string connection_id;
  std::string refusal;  // empty when the check passes
};

void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class ConnectionCheck : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionCheck, RefusesWithItsSentence) {
  const ConnectionCase& c = GetParam();
  WorkspaceBuilder builder;
  builder.add_workspace();
  builder.add_connection(c.spec);
  AgentSession session =
      open_session(builder, std::make_shared<FixedClock>(Instant{kStart}), c.connection_id);
  auto checked = check_agent_connection(session);
  if (c.refusal.empty()) {
    // The message is built only when the assertion fails, so a passing check never has its error
    // read.
    ASSERT_TRUE(checked) << c.name << ": " << text_of(checked.error());
    EXPECT_EQ(checked->id, c.spec.id);
    EXPECT_EQ(checked->name, c.spec.name);
  } else {
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().is_refusal()) << c.name;
    EXPECT_EQ(text_of(checked.error()), c.refusal) << c.name;
  }
}

// Takes a number rather than a bool so that a row can hold 2, which must count as disabled just as
// 0 does. The name and time given here are the ones quoted in kDisabledSentence.
ConnectionSpec disabled_spec(std::int64_t enabled) {
  ConnectionSpec spec;
  spec.enabled = enabled;
  spec.changed_by = "bob";
  spec.changed_at = kStart;
  return spec;
}

ConnectionSpec without_limits() {
  ConnectionSpec spec;
  spec.limits.reset();
  return spec;
}

ConnectionSpec without_change() {
  ConnectionSpec spec;
  spec.enabled.reset();
  return spec;
}

// Ids are compared exactly, so C1 does not find c1. A connection without a change row is refused
// in the same words as one that does not exist, and one that is enabled but has no limits gets a
// sentence of its own.
INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectionCheck,
    ::testing::Values(
        ConnectionCase{"enabled with limits", ConnectionSpec{}, "c1", ""},
        ConnectionCase{"unknown id", ConnectionSpec{}, "c2",
                       "this workspace has no agent connection c2; a person enables one in "
                       "pelcro, under Agents, which gives the entry for the agent"},
        ConnectionCase{"differs only in case", ConnectionSpec{}, "C1",
                       "this workspace has no agent connection C1; a person enables one in "
                       "pelcro, under Agents, which gives the entry for the agent"},
        ConnectionCase{"no change row", without_change(), "c1",
                       "this workspace has no agent connection c1; a person enables one in "
                       "pelcro, under Agents, which gives the entry for the agent"},
        ConnectionCase{"disabled, with limits", disabled_spec(0), "c1", kDisabledSentence},
        ConnectionCase{"enabled 2 is not enabled", disabled_spec(2), "c1", kDisabledSentence},
        ConnectionCase{"enabled without limits", without_limits(), "c1",
                       "connection c1 (Claude) was enabled before pelcro stated what a "
                       "connection cannot promise; nothing is served through it until a person "
                       "enables a connection again"}),
    CaseName{});

// The fixture opens its session at the first session() call and keeps it. Rows written before that
// call are there from the start; later ones change the store under an open session.
class ConnectionTest : public AgentTest {};

TEST_F(ConnectionTest, TheLatestChangeDecides) {
  builder.add_connection_change("c1", 0, kStart, "bob");
  EXPECT_FALSE(check_agent_connection(session()));
  builder.add_connection_change("c1", 1, kStart + 1, "ann");
  EXPECT_TRUE(check_agent_connection(session()));
}

// What is kept of a check stands only while nothing else was written: each change another
// connection commits is seen at the next check.
TEST_F(ConnectionTest, EachChangeCommittedSinceTheLastCheckIsSeen) {
  ASSERT_TRUE(check_agent_connection(session()));
  // Both rounds use the same two times, so the second disabling is dated before the enabling that
  // precedes it and must still win: the order of writing decides, not the time. The second round
  // also shows that a refusal is not remembered once the connection is enabled again.
  for (int round = 0; round < 2; ++round) {
    builder.add_connection_change("c1", 0, kStart, "bob");
    EXPECT_FALSE(check_agent_connection(session()));
    builder.add_connection_change("c1", 1, kStart + 1, "ann");
    EXPECT_TRUE(check_agent_connection(session()));
  }
  // The connection is still enabled at this point, so the refusal can only come from the missing
  // limits, which must therefore be looked up again too.
  builder.exec("DELETE FROM agent_connection_limit");
  EXPECT_FALSE(check_agent_connection(session()));
}

// The check reads the session's own connection alone: another connection's row that could not
// be read, or its changes, are not looked at.
TEST_F(ConnectionTest, OtherConnectionsAreNotRead) {
  // The second connection gets a missing name and a time that is no number; reading either row
  // could fail the check of c1.
  builder.add_connection({.id = "c2", .name = "Other"});
  builder.exec("UPDATE agent_connection SET name = NULL WHERE id = 'c2'");
  builder.exec("UPDATE agent_connection_change SET at = 'then' WHERE connection = 'c2'");
  auto checked = check_agent_connection(session());
  ASSERT_TRUE(checked) << text_of(checked.error());
  EXPECT_EQ(checked->name, "Claude");
}

// A broken row is a fault of the data, not a decision about the agent, so the error must not count
// as a refusal.
TEST_F(ConnectionTest, ALimitsRowWithoutAcknowledgementFailsAsADatabaseError) {
  builder.exec("UPDATE agent_connection_limit SET acknowledged = NULL");
  auto checked = check_agent_connection(session());
  ASSERT_FALSE(checked);
  EXPECT_FALSE(checked.error().is_refusal());
}

TEST_F(ConnectionTest, TheActorNamesTheConnection) {
  auto actor = agent_actor(session());
  ASSERT_TRUE(actor);
  EXPECT_EQ(*actor, "Claude (agent, connection c1)");
  // The same session gave the actor a moment ago; it must now refuse, so the name is not handed
  // out from an earlier answer.
  disable();
  EXPECT_FALSE(agent_actor(session()));
}

TEST_F(ConnectionTest, TheWorkspaceReferenceIsReadFromItsRow) {
  auto ref = workspace_ref(session());
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (nlohmann::json{{"id", "ws1"}, {"name", "Books"}}));
}

TEST_F(ConnectionTest, AWorkspaceWithoutItsRowFailsTheReference) {
  // The row is deleted before session() is first called, so opening a session has to work without
  // it and only the reference fails.
  builder.exec("DELETE FROM workspace");
  auto ref = workspace_ref(session());
  ASSERT_FALSE(ref);
  EXPECT_EQ(text_of(ref.error()), "Query returned no rows");
}

TEST_F(ConnectionTest, DescribesTheConnectionForInitialize) {
  auto described = describe_for_initialize(session());
  ASSERT_TRUE(described) << text_of(described.error());
  EXPECT_EQ(described->workspace_name, "Books");
  EXPECT_EQ(described->workspace_id, "ws1");
  EXPECT_EQ(described->connection_name, "Claude");
  EXPECT_EQ(described->connection_id, "c1");
  EXPECT_EQ(described->session_id, kSessionId);
  // The description must leave no transaction open on the read store, on success here and on
  // refusal in the next test.
  EXPECT_FALSE(session().read_store.in_transaction());
}

TEST_F(ConnectionTest, InitializeOnADisabledConnectionRollsBackAndRefuses) {
  disable();
  auto described = describe_for_initialize(session());
  ASSERT_FALSE(described);
  EXPECT_EQ(text_of(described.error()), kDisabledSentence);
  EXPECT_FALSE(session().read_store.in_transaction());
}

// Unlike describe_for_initialize, which refuses the same disabled connection in the test above,
// this only tells which connection it is.
TEST_F(ConnectionTest, DescribingAConnectionDoesNotLookAtItsState) {
  disable();
  auto described = describe_connection(session());
  ASSERT_TRUE(described);
  EXPECT_EQ(described->connection_name, "Claude");
}

// The sentence stops after the id, without the advice on enabling a connection that
// check_agent_connection adds.
TEST(DescribeConnection, RefusesAnUnknownConnectionShortly) {
  WorkspaceBuilder builder;
  builder.add_workspace();
  AgentSession session = open_session(builder, std::make_shared<FixedClock>(), "c9");
  auto described = describe_connection(session);
  ASSERT_FALSE(described);
  EXPECT_EQ(text_of(described.error()), "this workspace has no agent connection c9");
}

struct ClientNameCase {
  const char* name;
  std::string given;
  std::string kept;
};

void PrintTo(const ClientNameCase& c, std::ostream* os) { *os << c.name; }

class ClientName : public ::testing::TestWithParam<ClientNameCase> {};

// No workspace or connection row is added, since setting the name needs neither.
TEST_P(ClientName, DropsControlsAndBidirectionalMarksThenCutsTo200Characters) {
  WorkspaceBuilder builder;
  AgentSession session = open_session(builder, std::make_shared<FixedClock>());
  set_client_name(session, GetParam().given);
  EXPECT_EQ(session.client_name, GetParam().kept) << GetParam().name;
}

// Characters are dropped before the cut. 190 letters, 20 controls and 20 more letters leave 210,
// cut to 190 and 10; cutting first would keep only the 190. The row with 195 letters and 10 marks
// shows the same for direction marks, ending in 195 and 5. The cut counts characters, so 200
// two-byte letters stay whole.
INSTANTIATE_TEST_SUITE_P(
    Names, ClientName,
    ::testing::Values(ClientNameCase{"250 letters", repeat("a", 250), repeat("a", 200)},
                      ClientNameCase{"bell and next-line between letters", "ab\u0007\u0085cd",
                                     "abcd"},
                      ClientNameCase{"controls before the cut",
                                     repeat("a", 190) + repeat("\x01", 20) + repeat("b", 20),
                                     repeat("a", 190) + repeat("b", 10)},
                      ClientNameCase{"characters, not bytes", repeat("é", 201), repeat("é", 200)},
                      ClientNameCase{"delete and C1 controls", "x\x7fy\u009fz", "xyz"},
                      ClientNameCase{"bidirectional marks, overrides and isolates",
                                     "a\u202Eb\u2067c\u200Fd\u061Ce\u202Af", "abcdef"},
                      ClientNameCase{"bidirectional marks before the cut",
                                     repeat("a", 195) + repeat("\u2066", 10) + repeat("b", 10),
                                     repeat("a", 195) + repeat("b", 5)}),
    CaseName{});

// A second call overwrites the name instead of keeping the first or joining the two.
TEST(ClientName, ReplacesTheEarlierName) {
  WorkspaceBuilder builder;
  AgentSession session = open_session(builder, std::make_shared<FixedClock>());
  set_client_name(session, "first");
  set_client_name(session, "second");
  EXPECT_EQ(session.client_name, "second");
}

}  // namespace
}  // namespace pelcro::testing
