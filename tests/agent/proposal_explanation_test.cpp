// propose_explanation: the target it reads (a cohort of a done run's open tracked breaks, with
// its count, its value and the keys of the groups it takes) and the proposal the service
// records from it.
#include "agent/proposal_explanation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "done_run_fixture.hpp"
#include "served_proposal.hpp"
#include "support/case_name.hpp"
#include "support/review_rows.hpp"

namespace pelcro::testing {
namespace {

// run-1 of r1: 0 matched, 1 to 3 value_differs, 4 no_counterpart (left only), and a group 9
// without lines beyond a hole at 5 to 8.
RunDescription explained_run(std::string id = "run-1") {
  RunDescription run;
  run.run = std::move(id);
  run.groups = {{.code = "matched"},
                {.code = "value_differs", .count = 3},
                {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"}};
  return run;
}

ResultsRows explained_rows() {
  ResultsRows rows;
  rows.match_group.push_back(
      {.group_id = 9, .items_left = 0, .items_right = 0, .primary_priority = 3});
  return rows;
}

// The value_differs breaks run-1 saw open: 1 (group 1, 12.50 EUR), 2 (group 3, 0.100 EUR and
// 4 USD), 3 (group 2, closed since), 4 (group 7, which the results do not hold) and 7 (group 9,
// which has no key values); and two no_counterpart breaks, both closed since.
void add_breaks(WorkspaceBuilder& ws) {
  add_tracked_fold(ws, "run-1");
  add_tracked(ws, {.id = 1, .run = "run-1", .group = 1, .values = R"([["EUR","1250",2]])"});
  add_tracked(
      ws, {.id = 2, .run = "run-1", .group = 3, .values = R"([["USD","4",0],["EUR","100",3]])"});
  add_tracked(ws, {.id = 3,
                   .run = "run-1",
                   .group = 2,
                   .values = R"([["EUR","700",2]])",
                   .state = "closed",
                   .closure = "matched",
                   .closed_run = "run-2"});
  add_tracked(ws, {.id = 4, .run = "run-1", .group = 7});
  add_tracked(ws, {.id = 5,
                   .run = "run-1",
                   .group = 4,
                   .reason = "no_counterpart",
                   .state = "closed",
                   .closure = "matched",
                   .closed_run = "run-2"});
  add_tracked(ws, {.id = 6,
                   .run = "run-1",
                   .group = 0,
                   .reason = "no_counterpart",
                   .state = "closed",
                   .closure = "cleared",
                   .closed_run = "run-2"});
  add_tracked(ws, {.id = 7, .run = "run-1", .group = 9, .source = "ledger"});
}

class ExplanationFixture : public ProposalTest {
 protected:
  ExplanationFixture() : ProposalTest("propose_explanation") {
    builder.add_recon("r1", "r1");
    add_done_run(builder, explained_run(), explained_rows());
    add_breaks(builder);
  }
};

struct ExplanationTargetCase {
  const char* name;
  const char* grouped_on;
  std::vector<std::string> values;
  // What the case adds to the workspace, or changes.
  std::function<void(WorkspaceBuilder&)> setup{};
  // The refusal, or else the evidence and base as compact JSON.
  std::optional<std::string> refusal{};
  std::string evidence{};
  std::string base{};
  const char* run = "run-1";
};

void PrintTo(const ExplanationTargetCase& c, std::ostream* os) { *os << c.name; }

class ExplanationTarget : public ExplanationFixture,
                          public ::testing::WithParamInterface<ExplanationTargetCase> {};

TEST_P(ExplanationTarget, IsMeasuredOrRefused) {
  const ExplanationTargetCase& c = GetParam();
  if (c.setup) c.setup(builder);
  expect_target(explanation_proposal_target(
                    session().context(),
                    ExplanationRequest{c.run, c.grouped_on, c.values, "bank fees at source"}),
                c.refusal, c.evidence, c.base, "r1", c.run);
}

const std::string kCohortEvidence =
    R"({"breaks":4,"cannot":[[3,"closed matched in run-2"]],)"
    R"("confirm":"Explain 4 breaks, 12.600 EUR + 4 USD — 4 of 5; 1 cannot take it and are named?",)"
    R"("takes":[{"item":1,"key":"reference-1"},{"item":3,"key":"reference-3"},{"item":7,"key":"7"},)"
    R"({"item":9,"key":""}],"value":["12.600 EUR","4 USD"]})";
const std::string kCohortBase = R"({"count":4,"takes":[1,2,4,7],"value":["12.600 EUR","4 USD"]})";

void supersede_explained(WorkspaceBuilder& ws) {
  add_done_run(ws, explained_run("run-2"));
  ws.exec("UPDATE run SET superseded_by = 'run-2' WHERE id = 'run-1'");
}

INSTANTIATE_TEST_SUITE_P(
    Cohorts, ExplanationTarget,
    ::testing::Values(
        ExplanationTargetCase{.name = "the open value_differs breaks",
                              .grouped_on = "reason",
                              .values = {"value_differs"},
                              .evidence = kCohortEvidence,
                              .base = kCohortBase},
        // Only a match is proposed on the current run.
        ExplanationTargetCase{.name = "of a superseded run",
                              .grouped_on = "reason",
                              .values = {"value_differs"},
                              .setup = supersede_explained,
                              .evidence = kCohortEvidence,
                              .base = kCohortBase},
        ExplanationTargetCase{
            .name = "a cohort closed since",
            .grouped_on = "reason, source",
            .values = {"no_counterpart", "bank"},
            .refusal = "no open break of run run-1 grouped on reason, source has the values "
                       "no_counterpart \u00B7 bank"},
        ExplanationTargetCase{
            .name = "a single break is no cohort",
            .grouped_on = "reason,source",
            .values = {"value_differs", "ledger"},
            .refusal =
                "no cohort of run-1 grouped on reason,source has the values value_differs \u00B7 "
                "ledger"},
        ExplanationTargetCase{
            .name = "an unknown characteristic",
            .grouped_on = "colour",
            .values = {"red"},
            .refusal =
                "“colour” is not a characteristic; breaks group on reason, counterparty, source, "
                "segment, value, ratio"},
        ExplanationTargetCase{
            .name = "a run whose breaks are not tracked",
            .grouped_on = "reason",
            .values = {"value_differs"},
            .setup = [](WorkspaceBuilder& ws) { add_done_run(ws, explained_run("run-2")); },
            .refusal = "run-2's breaks are not tracked: it is not a done run",
            .run = "run-2"},
        ExplanationTargetCase{.name = "an unknown run",
                              .grouped_on = "reason",
                              .values = {"value_differs"},
                              .refusal = "this workspace has no run “run-9”; list_runs names them",
                              .run = "run-9"},
        ExplanationTargetCase{
            .name = "a run that is not done",
            .grouped_on = "reason",
            .values = {"value_differs"},
            .setup = [](WorkspaceBuilder& ws) { ws.add_run({.id = "run-q", .state = "running"}); },
            .refusal = "run run-q is running: only a done run has a result to read",
            .run = "run-q"}),
    CaseName{});

// ---------------------------------------------------------------------------------------------
// Through the proposal service

constexpr const char* kExplanationTool = "propose_explanation";
nlohmann::json explanation(const char* text) {
  return {
      {"run", "run-1"}, {"grouped_on", " reason "}, {"values", {"value_differs"}}, {"text", text}};
}

using ProposeExplanation = ExplanationFixture;

TEST_F(ProposeExplanation, RecordsTheProposalWithItsAuditEventAndServedRow) {
  const nlohmann::json arguments = explanation("bank fees deducted at source");
  auto answer = propose(arguments);
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  EXPECT_EQ((*answer)["duplicate_of"], nullptr);
  EXPECT_EQ((*answer)["proposal"]["evidence"], nlohmann::json::parse(kCohortEvidence));

  const auto proposals = proposal_rows(builder);
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].kind, "explanation");
  EXPECT_EQ(proposals[0].recon, "r1");
  EXPECT_EQ(proposals[0].target, "run-1");
  const std::string request =
      R"({"kind":"explanation","run":"run-1","grouped_on":"reason","values":["value_differs"],)"
      R"("text":"bank fees deducted at source"})";
  EXPECT_EQ(proposals[0].request, request);
  EXPECT_EQ(proposals[0].evidence, kCohortEvidence);
  EXPECT_EQ(proposals[0].base, kCohortBase);
  EXPECT_EQ(proposals[0].fingerprint, digest_hex(request));

  const auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "agent_proposed");
  EXPECT_EQ(events[0].run_id, "run-1");
  EXPECT_EQ(events[0].recon, "r1");
  EXPECT_EQ(
      events[0].detail,
      R"({"kind":"explanation","proposal":1,"summary":"explain run run-1's open breaks grouped on )"
      R"(reason = value_differs"})");

  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  expect_served_proposal(served[0], kExplanationTool, arguments, *answer, 1, kProposalGateNow);
}

TEST_F(ProposeExplanation, AnotherTextIsAnotherProposalAndTheSameTextIsADuplicate) {
  auto first = propose(explanation("bank fees"));
  ASSERT_TRUE(first.has_value()) << text_of(first.error());
  auto other = propose(explanation("fees the bank deducts"));
  ASSERT_TRUE(other.has_value()) << text_of(other.error());
  EXPECT_EQ((*other)["duplicate_of"], nullptr);
  EXPECT_EQ((*other)["proposal"]["id"], 2);
  auto same = propose(explanation("  bank fees "));
  ASSERT_TRUE(same.has_value()) << text_of(same.error());
  EXPECT_EQ((*same)["duplicate_of"], 1);
  EXPECT_EQ(proposal_rows(builder).size(), 2u);
}

TEST_F(ProposeExplanation, RefusalsAreRecordedAsRefusedCalls) {
  expect_refused_calls({
      {{{"run", "run-1"}, {"grouped_on", "reason"}, {"values", {"matched"}}, {"text", "t"}},
       "no cohort of run-1 grouped on reason has the values matched"},
      {{{"run", "run-1"}, {"grouped_on", "reason"}, {"values", {"value_differs"}}},
       "the explanation is required"},
  });
}

TEST_F(ProposeExplanation, FailuresOfTheDataRecordNothing) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceBuilder&)> breaks;
    const char* says;
  };
  for (const Case& c :
       {Case{"a missing results file", [](WorkspaceBuilder& ws) { remove_results(ws, "run-1"); },
             "results.duckdb does not exist"},
        Case{"a stored value that is not an integer",
             [](WorkspaceBuilder& ws) {
               ws.exec(R"(UPDATE tracked_seen SET "values" = '[["EUR","12x",2]]' WHERE break = 1)");
             },
             "a stored value “12x” is not an integer"}}) {
    SCOPED_TRACE(c.name);
    c.breaks(builder);
    auto answer = propose(explanation("bank fees"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().is_refusal()) << text_of(answer.error());
    EXPECT_NE(text_of(answer.error()).find(c.says), std::string::npos) << text_of(answer.error());
  }
  EXPECT_TRUE(proposal_rows(builder).empty());
  EXPECT_TRUE(served_rows(builder).empty());
  EXPECT_TRUE(audit_events(builder).empty());
}

}  // namespace
}  // namespace pelcro::testing
