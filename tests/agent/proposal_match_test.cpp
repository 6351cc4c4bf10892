// propose_match: the target it reads (open breaks of a done run's current result, with their
// reasons, keys and exact nets) and the proposal the service records from it.
#include "agent/proposal_match.hpp"

#include <fmt/format.h>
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

// run-1 of r1: 0 matched, 1 value_differs, 2 no_counterpart (left only), 3 excluded by a filter,
// 4 counterpart_outside_tolerance, 5 value_differs, 6 matched, and a group 9 beyond a hole at 7
// and 8. Items 1 and 2 carry amount balances at scales 2 and 3.
RunDescription proposed_run() {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched"},
                {.code = "value_differs"},
                {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"},
                {.code = "excluded_by_filter", .left = 1, .right = 0, .filter = 1},
                {.code = "counterpart_outside_tolerance", .kind = "tolerance"},
                {.code = "value_differs"},
                {.code = "matched"}};
  run.exclusions = {
      {.side = 0, .expr = "amount <> 0", .filters = {{1, "bank_statement", "amount is zero"}}}};
  return run;
}

ResultsRows proposed_rows(std::vector<MeasureBalanceRow> balances) {
  ResultsRows rows;
  rows.match_group.push_back({.group_id = 9, .items_left = 0, .items_right = 0});
  rows.measure_balance = std::move(balances);
  return rows;
}

std::vector<MeasureBalanceRow> usual_balances() {
  return {{.group_id = 1, .left_total = "150", .right_total = "100", .nett = "50"},
          {.group_id = 2,
           .scale = 3,
           .left_total = "125",
           .left_scale = 3,
           .right_total = "0",
           .right_scale = 3,
           .nett = "125"}};
}

class MatchFixture : public ProposalTest {
 protected:
  MatchFixture() : ProposalTest("propose_match") {
    builder.add_recon("r1", "r1");
    add_done_run(builder, proposed_run(), proposed_rows(usual_balances()));
  }
};

struct MatchTargetCase {
  const char* name;
  std::vector<std::int64_t> items;
  // What the case adds to the workspace, or changes.
  std::function<void(WorkspaceBuilder&)> setup{};
  // The refusal, or else the evidence and base as compact JSON.
  std::optional<std::string> refusal{};
  std::string evidence{};
  std::string base{};
  const char* run = "run-1";
};

void PrintTo(const MatchTargetCase& c, std::ostream* os) { *os << c.name; }

class MatchTarget : public MatchFixture, public ::testing::WithParamInterface<MatchTargetCase> {};

TEST_P(MatchTarget, IsMeasuredOrRefused) {
  const MatchTargetCase& c = GetParam();
  if (c.setup) c.setup(builder);
  expect_target(
      match_proposal_target(session().context(), MatchRequest{c.run, c.items, "one payment"}),
      c.refusal, c.evidence, c.base, "r1", c.run);
}

// The evidence entry of item N of run-1, whose key is "reference-N".
std::string entry(int item, const char* reason, int left, int right) {
  return fmt::format(R"({{"item":{0},"key":"reference-{0}","keys":[["reference","reference-{0}"]],)"
                     R"("left_lines":{1},"reason":"{2}","right_lines":{3}}})",
                     item, left, reason, right);
}

std::string base_of(const char* items) {
  return std::string(R"({"current":true,"items":)") + items + R"(,"run":"run-1"})";
}

void supersede_matched(WorkspaceBuilder& ws) {
  RunDescription later = proposed_run();
  later.run = "run-2";
  add_done_run(ws, later);
  ws.exec("UPDATE run SET superseded_by = 'run-2' WHERE id = 'run-1'");
}

void decide_item_5(WorkspaceBuilder& ws) {
  add_made_item(ws, {.run = "run-1", .item = 100, .from = {5}});
}

void rewrite_balances(WorkspaceBuilder& ws, std::vector<MeasureBalanceRow> balances) {
  write_run_results(ws.folder(), proposed_run(), proposed_rows(std::move(balances)));
}

const std::string kBig = "90000000000000000000000000000000000000";  // twice is past 2^127

INSTANTIATE_TEST_SUITE_P(
    Items, MatchTarget,
    ::testing::Values(
        MatchTargetCase{.name = "two breaks with their nets",
                        .items = {1, 2},
                        .evidence = "{\"items\":[" + entry(1, "value_differs", 1, 1) + "," +
                                    entry(2, "no_counterpart", 1, 0) +
                                    R"(],"nets":[{"column":"amount","left":"1.625","nett":"0.625",)"
                                    R"("right":"1.000","unit":"single unit"}]})",
                        .base = base_of("[1,2]")},
        MatchTargetCase{
            .name = "an item a filter excluded passes",
            .items = {3, 4},
            // Its excluded line's values are not read, so it shows no key.
            .evidence =
                std::string(R"({"items":[{"item":3,"key":"","keys":[["reference",null]],)") +
                R"("left_lines":1,"reason":"excluded_by_filter","right_lines":0},)" +
                entry(4, "counterpart_outside_tolerance", 1, 1) + R"(],"nets":[]})",
            .base = base_of("[3,4]")},
        MatchTargetCase{.name = "an unknown run",
                        .items = {1, 2},
                        .refusal = "this workspace has no run “run-9”; list_runs names them",
                        .run = "run-9"},
        MatchTargetCase{
            .name = "a run that is not done",
            .items = {1, 2},
            .setup = [](WorkspaceBuilder& ws) { ws.add_run({.id = "run-q", .state = "queued"}); },
            .refusal = "run run-q is queued: only a done run has a result to read",
            .run = "run-q"},
        MatchTargetCase{
            .name = "a superseded run, whatever the items",
            .items = {0, 99},
            .setup = supersede_matched,
            .refusal =
                "run run-1 has been superseded by run-2; a match is proposed on the current run"},
        MatchTargetCase{
            .name = "a decision of an unknown kind before the items",
            .items = {1, 99},
            .setup =
                [](WorkspaceBuilder& ws) { ws.add_resolution({.run = "run-1", .kind = "merge"}); },
            .refusal = "decision 1 is of an unknown kind"},
        MatchTargetCase{.name = "an item at the next group id before any earlier item's refusal",
                        .items = {0, 10},
                        .refusal = "run run-1 has no item 10"},
        MatchTargetCase{.name = "an item in a hole of the group ids",
                        .items = {1, 7},
                        .refusal = "run run-1 has no item 7"},
        MatchTargetCase{.name = "the second item is matched",
                        .items = {1, 6},
                        .refusal = "item 6 of run run-1 is matched, not a break"},
        MatchTargetCase{.name = "walked in order: a hole before a matched item",
                        .items = {0, 8},
                        .refusal = "item 0 of run run-1 is matched, not a break"},
        MatchTargetCase{
            .name = "an item a person's decision made another item from",
            .items = {1, 5},
            .setup = decide_item_5,
            .refusal = "item 5 of run run-1 is no longer a break: a person's decision made "
                       "item 100 from it"},
        MatchTargetCase{.name = "matched is told before decided",
                        .items = {0, 5},
                        .setup = decide_item_5,
                        .refusal = "item 0 of run run-1 is matched, not a break"},
        MatchTargetCase{.name = "nets past 128 bits",
                        .items = {1, 2},
                        .setup =
                            [](WorkspaceBuilder& ws) {
                              rewrite_balances(ws,
                                               {{.group_id = 1, .left_total = kBig, .nett = "0"},
                                                {.group_id = 2, .left_total = kBig, .nett = "0"}});
                            },
                        .refusal = "the total does not fit"}),
    CaseName{});

// ---------------------------------------------------------------------------------------------
// Through the proposal service

constexpr const char* kMatchTool = "propose_match";

using ProposeMatch = MatchFixture;

TEST_F(ProposeMatch, RecordsTheProposalWithItsAuditEventAndServedRow) {
  const nlohmann::json arguments = {
      {"run", " run-1 "}, {"items", {2, 1}}, {"reason", "one payment in two parts"}};
  auto answer = propose(arguments);
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  EXPECT_EQ((*answer)["duplicate_of"], nullptr);
  EXPECT_EQ((*answer)["applied"], false);
  EXPECT_EQ((*answer)["proposal"]["state"], "pending");
  EXPECT_EQ((*answer)["proposal"]["summary"], "match 2 items of run run-1: 1, 2");

  auto target = match_proposal_target(session().context(), MatchRequest{"run-1", {1, 2}, ""});
  ASSERT_TRUE(target.has_value()) << text_of(target.error());
  const auto proposals = proposal_rows(builder);
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].kind, "match");
  EXPECT_EQ(proposals[0].recon, "r1");
  EXPECT_EQ(proposals[0].target, "run-1");
  EXPECT_EQ(proposals[0].request,
            R"({"kind":"match","run":"run-1","items":[1,2],"reason":"one payment in two parts"})");
  EXPECT_EQ(proposals[0].evidence, compact_json(target->evidence));
  EXPECT_EQ(proposals[0].base, R"({"current":true,"items":[1,2],"run":"run-1"})");
  EXPECT_EQ(proposals[0].fingerprint,
            digest_hex(R"({"kind":"match","run":"run-1","items":[1,2],"reason":""})"));

  const auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "agent_proposed");
  EXPECT_EQ(events[0].actor, "Claude (agent, connection c1)");
  EXPECT_EQ(events[0].run_id, "run-1");
  EXPECT_EQ(events[0].recon, "r1");
  EXPECT_EQ(events[0].item, std::nullopt);
  EXPECT_EQ(events[0].detail,
            R"({"kind":"match","proposal":1,"summary":"match 2 items of run run-1: 1, 2"})");

  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  expect_served_proposal(served[0], kMatchTool, arguments, *answer, 1, kProposalGateNow);
}

TEST_F(ProposeMatch, TheSameItemsInAnotherOrderWithAnotherReasonAreTheSameProposal) {
  ASSERT_EQ(proposed({{"run", "run-1"}, {"items", {1, 2}}, {"reason", "first"}}), 1);
  auto again = propose({{"run", "run-1"}, {"items", {2, 1}}, {"reason", "a new reason"}});
  ASSERT_TRUE(again.has_value()) << text_of(again.error());
  EXPECT_EQ((*again)["duplicate_of"], 1);
  EXPECT_EQ((*again)["next"],
            "The same change is already proposal 1 (pending); nothing new was recorded.");
  EXPECT_EQ((*again)["proposal"]["request"]["reason"], "first");
  EXPECT_EQ(proposal_rows(builder).size(), 1u);
  EXPECT_EQ(audit_events(builder).size(), 1u);
  EXPECT_EQ(served_rows(builder).size(), 2u);
  // Other items are another proposal.
  EXPECT_EQ(proposed({{"run", "run-1"}, {"items", {1, 4}}, {"reason", "first"}}), 2);
}

TEST_F(ProposeMatch, ARejectedProposalStaysADuplicateAndAnAcceptedOneIsRecordedAgain) {
  const nlohmann::json arguments = {{"run", "run-1"}, {"items", {1, 2}}, {"reason", "one payment"}};
  ASSERT_EQ(proposed(arguments), 1);
  builder.add_decision({.proposal = 1, .kind = "rejected"});
  auto after_rejection = propose(arguments);
  ASSERT_TRUE(after_rejection.has_value()) << text_of(after_rejection.error());
  EXPECT_EQ((*after_rejection)["duplicate_of"], 1);
  EXPECT_EQ((*after_rejection)["next"],
            "The same change is already proposal 1 (rejected); nothing new was recorded.");
  builder.exec("UPDATE agent_decision SET kind = 'accepted' WHERE proposal = 1");
  auto after_acceptance = propose(arguments);
  ASSERT_TRUE(after_acceptance.has_value()) << text_of(after_acceptance.error());
  EXPECT_EQ((*after_acceptance)["duplicate_of"], nullptr);
  EXPECT_EQ((*after_acceptance)["proposal"]["id"], 2);
  EXPECT_EQ(proposal_rows(builder).size(), 2u);
}

// Of several decisions on one proposal, the latest recorded says whether it stands.
TEST_F(ProposeMatch, TheLatestOfSeveralDecisionsSaysWhetherAnEqualProposalStands) {
  const nlohmann::json arguments = {{"run", "run-1"}, {"items", {1, 2}}, {"reason", "one payment"}};
  ASSERT_EQ(proposed(arguments), 1);
  builder.add_decision({.proposal = 1, .kind = "rejected"});
  builder.add_decision({.proposal = 1, .kind = "accepted"});
  ASSERT_EQ(proposed(arguments), 2);
  builder.add_decision({.proposal = 2, .kind = "accepted"});
  builder.add_decision({.proposal = 2, .kind = "rejected"});
  auto again = propose(arguments);
  ASSERT_TRUE(again.has_value()) << text_of(again.error());
  EXPECT_EQ((*again)["duplicate_of"], 2);
  EXPECT_EQ((*again)["next"],
            "The same change is already proposal 2 (rejected); nothing new was recorded.");
  EXPECT_EQ(proposal_rows(builder).size(), 2u);
}

TEST_F(ProposeMatch, RefusalsAreRecordedAsRefusedCallsAndNothingIsProposed) {
  expect_refused_calls({
      {{{"run", "run-1"}, {"items", {1, 10}}, {"reason", "r"}}, "run run-1 has no item 10"},
      {{{"run", "run-1"}, {"items", {1, 6}}, {"reason", "r"}},
       "item 6 of run run-1 is matched, not a break"},
      {{{"run", "run-9"}, {"items", {1, 2}}, {"reason", "r"}},
       "this workspace has no run “run-9”; list_runs names them"},
      {{{"run", "run-1"}, {"items", {1, 2}}}, "the reason is required"},
  });
}

TEST_F(ProposeMatch, AMissingResultsFileRecordsNothing) {
  remove_results(builder, "run-1");
  auto answer = propose({{"run", "run-1"}, {"items", {1, 2}}, {"reason", "one payment"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().is_refusal());
  EXPECT_EQ(text_of(answer.error()),
            (builder.run_folder("run-1") / "results.duckdb").string() + " does not exist");
  EXPECT_TRUE(proposal_rows(builder).empty());
  EXPECT_TRUE(served_rows(builder).empty());
  EXPECT_TRUE(audit_events(builder).empty());
}

}  // namespace
}  // namespace pelcro::testing
