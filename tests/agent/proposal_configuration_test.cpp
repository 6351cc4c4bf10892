// propose_configuration_change from the arguments to the recorded proposal, its audit event,
// the answer read back and the served-call row.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/investigation.hpp"
#include "agent/proposals.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "served_proposal.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/proposal_rows_fixture.hpp"
#include "support/statement_log.hpp"
#include "support/stored_rows.hpp"

namespace pelcro::testing {
namespace {

constexpr const char* kConfigurationTool = "propose_configuration_change";
// The gate's reading of the clock; the proposal's own time is a fresh reading (kStart).
constexpr Instant kGateNow{kStart - 10};

const nlohmann::json kArguments = {
    {"draft", "d1"}, {"changes", {"unkey x", " key  a b"}}, {"note", "tidy"}};

const std::string kFingerprintText =
    R"({"kind":"configuration","draft":"d1","changes":["unkey x","key a b"],"note":""})";

class ProposeConfiguration : public AgentTest {
 protected:
  ProposeConfiguration() { builder.insert("discover_draft", draft_row("d1", "key a b")); }

  std::expected<nlohmann::json, CoreError> propose(
      const nlohmann::json& arguments = kArguments,
      const std::optional<OpenInvestigation>& open = std::nullopt,
      std::string_view tool = kConfigurationTool) {
    return serve_proposal_tool(session(), open, tool, arguments, kGateNow);
  }

  // Proposal 1 with its audit event stands, and the last of `calls` served rows names it.
  void expect_proposal_one_served(std::size_t calls, const nlohmann::json& answer) {
    EXPECT_EQ(proposal_rows(builder).size(), 1u);
    EXPECT_EQ(audit_events(builder).size(), 1u);
    const auto served = served_rows(builder);
    ASSERT_EQ(served.size(), calls);
    EXPECT_EQ(served.back().outcome, "served");
    EXPECT_EQ(served.back().proposal, 1);
    EXPECT_EQ(served.back().response, compact_json(answer));
  }

  std::string refusal_of(const nlohmann::json& arguments,
                         std::string_view tool = kConfigurationTool) {
    auto answer = propose(arguments, std::nullopt, tool);
    if (answer) return "answered: " + compact_json(*answer);
    EXPECT_TRUE(answer.error().is_refusal()) << text_of(answer.error());
    return text_of(answer.error());
  }
};

TEST_F(ProposeConfiguration, RecordsTheProposalWithItsAuditEventAndAnswersIt) {
  session().client_name = "claude-code";
  auto answer = propose();
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());

  const std::string config_hash = digest_hex("key a b");
  const std::string evidence =
      R"({"does":["Stop matching on x","Match on a ⟷ b"],"measured":"when a person presents it: )"
      R"x(two dry runs of the draft, before and after, as for a person's own change (009)"})x";
  const std::string base = R"({"config_hash":")" + config_hash + R"(","draft":"d1"})";
  EXPECT_EQ(
      compact_json(*answer),
      R"({"applied":false,"duplicate_of":null,"next":"Recorded as proposal 1. Nothing has )"
      R"(changed: a person accepts or rejects it in pelcro. read_proposal 1 says what )"
      R"(became of it.","proposal":{"agent":"Claude","base":)" +
          base +
          R"(,"client":"claude-code","connection":"c1","decided_at":null,)"
          R"("decided_by":null,"decision":null,"evidence":)" +
          evidence +
          R"(,"id":1,"kind":"configuration","made_at":"2023-11-14T22:13:20Z","outcome":null,)"
          R"("reason":null,"reconciliation":null,"request":{"changes":["unkey x","key a b"],)"
          R"("draft":"d1","kind":"configuration","note":"tidy"},"session":"0123456789abcdef",)"
          R"("state":"pending","summary":"change draft d1: unkey x; key a b","target":"d1"},)"
          R"("workspace":{"id":"ws1","name":"Books"}})");

  const auto proposals = proposal_rows(builder);
  ASSERT_EQ(proposals.size(), 1u);
  const ProposalRowView& row = proposals[0];
  EXPECT_EQ(row.id, 1);
  EXPECT_EQ(row.connection, "c1");
  EXPECT_EQ(row.session, kSessionId);
  EXPECT_EQ(row.client, "claude-code");
  EXPECT_EQ(row.kind, "configuration");
  EXPECT_EQ(row.recon, std::nullopt);
  EXPECT_EQ(row.target, "d1");
  EXPECT_EQ(
      row.request,
      R"({"kind":"configuration","draft":"d1","changes":["unkey x","key a b"],"note":"tidy"})");
  EXPECT_EQ(row.evidence, evidence);
  EXPECT_EQ(row.base, base);
  EXPECT_EQ(row.fingerprint, digest_hex(kFingerprintText));
  EXPECT_EQ(row.made_at, kStart);

  const auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at, kStart);
  EXPECT_EQ(events[0].actor, "Claude (agent, connection c1)");
  EXPECT_EQ(events[0].origin, "agent");
  EXPECT_EQ(events[0].action, "agent_proposed");
  EXPECT_EQ(events[0].run_id, std::nullopt);
  EXPECT_EQ(events[0].recon, std::nullopt);
  EXPECT_EQ(events[0].item, std::nullopt);
  EXPECT_EQ(
      events[0].detail,
      R"({"kind":"configuration","proposal":1,"summary":"change draft d1: unkey x; key a b"})");

  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  expect_served_proposal(served[0], kConfigurationTool, kArguments, *answer, 1, kGateNow);
}

TEST_F(ProposeConfiguration, TheProposalAndItsServedRowAreWrittenInOneImmediateTransaction) {
  const std::vector<std::string> recorded = {
      "BEGIN IMMEDIATE", "SELECT enabled FROM agent_conn", "SELECT p.id FROM agent_proposa",
      "INSERT OR ABORT INTO agent_pro", "INSERT OR ABORT INTO audit_eve"};
  const std::vector<std::string> found = {"BEGIN IMMEDIATE", "SELECT enabled FROM agent_conn",
                                          "SELECT p.id FROM agent_proposa"};
  for (const auto* expected : {&recorded, &found}) {
    StatementLog log(session().write_store);
    ASSERT_TRUE(propose().has_value());
    // The pragmas that hold a ledger row to its bytes, and the read-back of the new
    // proposal's id as its row id, go with each insert; the order held here is the others'.
    std::vector<std::string> heads = log.heads(30);
    std::erase_if(heads, [](const std::string& head) {
      return head.starts_with("PRAGMA ") || head.starts_with("SELECT id FROM agent_proposal ");
    });
    ASSERT_GT(heads.size(), expected->size() + 2);
    EXPECT_EQ(std::vector<std::string>(heads.begin(),
                                       heads.begin() + static_cast<long>(expected->size())),
              *expected);
    // The proposal is read back and its served-call row written before the one COMMIT.
    EXPECT_EQ(heads[heads.size() - 2], "INSERT OR ABORT INTO agent_ser");
    EXPECT_EQ(heads.back(), "COMMIT");
    EXPECT_EQ(std::count(heads.begin(), heads.end(), "BEGIN IMMEDIATE"), 1);
  }
}

TEST_F(ProposeConfiguration, AnEqualProposalIsNotRecordedTwice) {
  ASSERT_TRUE(propose().has_value());
  // The same lines, spaced otherwise, with another note, from another session's view.
  const nlohmann::json again = {{"draft", " d1"}, {"changes", {"unkey   x", "key a b"}}};
  auto answer = propose(again);
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  EXPECT_EQ((*answer)["duplicate_of"], 1);
  EXPECT_EQ((*answer)["applied"], false);
  EXPECT_EQ((*answer)["next"],
            "The same change is already proposal 1 (pending); nothing new was recorded.");
  EXPECT_EQ((*answer)["proposal"]["id"], 1);
  EXPECT_EQ((*answer)["proposal"]["request"]["note"], "tidy");

  expect_proposal_one_served(2, *answer);
}

struct DecisionCase {
  const char* name;  // the decision's kind
  // The state the duplicate sentence names, or none when an equal proposal is recorded anew.
  std::optional<std::string> standing;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class ProposeAfterDecision : public ProposeConfiguration,
                             public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(ProposeAfterDecision, APersonsDecisionSaysWhetherAnEqualProposalStands) {
  const DecisionCase& c = GetParam();
  ASSERT_TRUE(propose().has_value());
  builder.add_decision({.proposal = 1, .kind = c.name});
  auto again = propose();
  ASSERT_TRUE(again.has_value()) << text_of(again.error());
  if (c.standing) {
    EXPECT_EQ((*again)["duplicate_of"], 1);
    EXPECT_EQ((*again)["next"], "The same change is already proposal 1 (" + *c.standing +
                                    "); nothing new was recorded.");
    EXPECT_EQ((*again)["proposal"]["state"], *c.standing);
    EXPECT_EQ((*again)["proposal"]["decision"], c.name);
    EXPECT_EQ(proposal_rows(builder).size(), 1u);
    EXPECT_EQ(audit_events(builder).size(), 1u);
  } else {
    EXPECT_TRUE((*again)["duplicate_of"].is_null());
    EXPECT_EQ((*again)["proposal"]["id"], 2);
    EXPECT_EQ((*again)["proposal"]["state"], "pending");
    EXPECT_EQ(proposal_rows(builder).size(), 2u);
    EXPECT_EQ(audit_events(builder).size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Decisions, ProposeAfterDecision,
                         ::testing::Values(DecisionCase{"rejected", "rejected"},
                                           DecisionCase{"presented", "presented"},
                                           DecisionCase{"accepted", std::nullopt},
                                           DecisionCase{"inapplicable", std::nullopt},
                                           // A kind the program does not know decides it too.
                                           DecisionCase{"withdrawn", std::nullopt}),
                         CaseName{});

TEST_F(ProposeConfiguration, RefusalsAreRecordedAsRefusedCallsAndNothingIsProposed) {
  struct Case {
    const char* tool;
    nlohmann::json arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {kConfigurationTool, {{"draft", "d9"}, {"changes", {"unkey x"}}}, "there is no draft d9"},
      {kConfigurationTool, {{"draft", "d1"}}, "a configuration change names at least one change"},
      {"propose_match",
       {{"run", "run1"}, {"items", {1, 2}}, {"reason", "same"}},
       "this workspace has no run “run1”; list_runs names them"},
      {"propose_explanation",
       {{"run", "run1"}, {"grouped_on", "reason"}, {"values", {"a"}}, {"text", "t"}},
       "this workspace has no run “run1”; list_runs names them"},
      {"request_run",
       {{"reconciliation", "r1"}},
       "this workspace has no reconciliation “r1”; list_reconciliations names them"},
      // The argument checks come first, whatever the target.
      {"propose_match", {{"run", "run1"}, {"items", {1}}}, "a match is of at least 2 items"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(refusal_of(c.arguments, c.tool), c.refusal);
    const auto served = served_rows(builder);
    ASSERT_EQ(served.size(), i + 1);
    EXPECT_EQ(served[i].tool, c.tool);
    EXPECT_EQ(served[i].outcome, "refused");
    EXPECT_EQ(served[i].response, c.refusal);
    EXPECT_EQ(served[i].proposal, std::nullopt);
    EXPECT_EQ(served[i].at, kGateNow.utc_micros);
  }
  EXPECT_TRUE(proposal_rows(builder).empty());
  EXPECT_TRUE(audit_events(builder).empty());
}

TEST_F(ProposeConfiguration, ADisabledConnectionProposesNothing) {
  disable();
  EXPECT_EQ(refusal_of(kArguments),
            "connection c1 (Claude) was disabled by bob at 2023-11-14T22:13:20Z; nothing is "
            "served through it");
  EXPECT_TRUE(proposal_rows(builder).empty());
  // The refused call cannot be recorded either: the ledger takes nothing from a disabled
  // connection.
  EXPECT_TRUE(served_rows(builder).empty());
}

TEST_F(ProposeConfiguration, AnInvestigationEndedMeanwhileKeepsTheCallOutsideIt) {
  const std::int64_t investigation = builder.add_investigation();
  add_investigation_end(builder, investigation);
  session().open_investigation = investigation;
  const OpenInvestigation open{.id = investigation, .limits = {20, 600, 100000}};

  auto answer = propose(kArguments, open);
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  EXPECT_EQ((*answer)["proposal"]["id"], 1);
  EXPECT_EQ(session().open_investigation, std::nullopt);
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].investigation, std::nullopt);
  EXPECT_EQ(served[0].step, std::nullopt);
  EXPECT_EQ(served[0].proposal, 1);
}

TEST_F(ProposeConfiguration, InsideAnInvestigationTheCallIsItsNextStep) {
  const std::int64_t investigation = builder.add_investigation();
  add_served_step(builder, {.investigation = investigation, .step = 1});
  session().open_investigation = investigation;
  const OpenInvestigation open{.id = investigation, .limits = {20, 600, 100000}, .steps_used = 1};

  ASSERT_TRUE(propose(kArguments, open).has_value());
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[1].investigation, investigation);
  EXPECT_EQ(served[1].step, 2);
  EXPECT_EQ(served[1].proposal, 1);
}

// A full disk, say: the served-call row cannot be written, and the proposal with its audit
// event goes with it, or the proposal would stand with no step of its investigation naming it.
// A duplicate whose row cannot be written is not answered either.
TEST_F(ProposeConfiguration, AServedRowThatCannotBeWrittenLeavesNeitherRow) {
  const std::string refused = ",\n  CONSTRAINT the_ledger_is_full CHECK (0)\n)";
  session();
  redeclare(builder, "agent_served", "\n)", refused);
  auto refusal = propose();
  ASSERT_FALSE(refusal.has_value());
  EXPECT_FALSE(refusal.error().is_refusal());
  EXPECT_NE(text_of(refusal.error()).find("the_ledger_is_full"), std::string::npos)
      << text_of(refusal.error());
  EXPECT_TRUE(proposal_rows(builder).empty());
  EXPECT_TRUE(audit_events(builder).empty());
  EXPECT_TRUE(served_rows(builder).empty());

  redeclare(builder, "agent_served", refused, "\n)");
  auto recorded = propose();
  ASSERT_TRUE(recorded.has_value()) << text_of(recorded.error());
  EXPECT_EQ((*recorded)["proposal"]["id"], 1);
  EXPECT_TRUE((*recorded)["duplicate_of"].is_null());

  // The row already there passes; the duplicate's would be the second.
  redeclare(builder, "agent_served", "\n)",
            ",\n  CONSTRAINT the_ledger_is_full CHECK (rowid < 2)\n)");
  auto duplicate = propose();
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_FALSE(duplicate.error().is_refusal());
  EXPECT_EQ(proposal_rows(builder).size(), 1u);
  EXPECT_EQ(audit_events(builder).size(), 1u);
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].proposal, 1);
}

// A trigger another program adds to the ledger while the session runs fails the next call with
// the sentence that would have refused the start-up, writing nothing; once it is dropped again,
// the call is answered and the trigger never acted.
class ProposeConfigurationBesideATrigger : public ProposeConfiguration {
 protected:
  void expect_refused_until_dropped(const char* trigger, const char* name) {
    session();
    builder.exec(trigger);
    auto refused = propose();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(text_of(refused.error()),
              std::string("the control store holds what schema version 34 does not define "
                          "(trigger “") +
                  name + "” on agent_proposal), so nothing is served from it");
    EXPECT_TRUE(proposal_rows(builder).empty());
    EXPECT_TRUE(served_rows(builder).empty());
    builder.exec(std::string("DROP TRIGGER ") + name);
    auto answer = propose();
    ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
    EXPECT_EQ((*answer)["proposal"]["id"], 1);
    expect_proposal_one_served(1, *answer);
  }
};

TEST_F(ProposeConfigurationBesideATrigger, ThatWouldDisableTheConnection) {
  expect_refused_until_dropped(
      "CREATE TRIGGER disable_after AFTER INSERT ON agent_proposal BEGIN "
      "INSERT INTO agent_connection_change (connection, enabled, by, at) "
      "VALUES (NEW.connection, 0, 'bob', 1700000000000000); END;",
      "disable_after");
}

TEST_F(ProposeConfigurationBesideATrigger, ThatWouldDeleteTheConnectionsLimits) {
  expect_refused_until_dropped(
      "CREATE TRIGGER unlimit_after AFTER INSERT ON agent_proposal BEGIN "
      "DELETE FROM agent_connection_limit WHERE connection = NEW.connection; END;",
      "unlimit_after");
}

}  // namespace
}  // namespace pelcro::testing
