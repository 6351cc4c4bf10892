#pragma once
// What the tests of the proposing tools share: the served-call row a proposing tool writes when
// it answers (outside any investigation, no rows counted, naming the proposal it recorded or
// pointed to), the calls through the proposal service, and the check of a proposal's target.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/proposal_target.hpp"
#include "agent/proposals.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "support/agent_rows.hpp"
#include "support/proposal_rows_fixture.hpp"
#include "values/time.hpp"

namespace pelcro::testing {

// The time the gate read for the calls of ProposalTest.
inline constexpr Instant kProposalGateNow{kStart - 10};

inline void expect_served_proposal(const ServedRowView& row, std::string_view tool,
                                   const nlohmann::json& arguments, const nlohmann::json& answer,
                                   std::int64_t proposal, Instant at) {
  EXPECT_EQ(row.tool, tool);
  EXPECT_EQ(row.arguments, compact_json(arguments));
  EXPECT_EQ(row.outcome, "served");
  EXPECT_EQ(row.response, compact_json(answer));
  EXPECT_EQ(row.rows, 0);
  EXPECT_EQ(row.scanned, 0);
  EXPECT_EQ(row.narrative, 0);
  EXPECT_EQ(row.proposal, proposal);
  EXPECT_EQ(row.investigation, std::nullopt);
  EXPECT_EQ(row.step, std::nullopt);
  EXPECT_EQ(row.at, at.utc_micros);
}

// A proposing tool called as the gate calls it, outside any investigation.
class ProposalTest : public AgentTest {
 protected:
  explicit ProposalTest(std::string_view tool) : tool_(tool) {}

  std::expected<nlohmann::json, CoreError> propose(const nlohmann::json& arguments) {
    return serve_proposal_tool(session(), std::nullopt, tool_, arguments, kProposalGateNow);
  }

  // The id of the proposal the call recorded or pointed to; -1 when it recorded none.
  std::int64_t proposed(const nlohmann::json& arguments) {
    auto answer = propose(arguments);
    if (!answer) {
      ADD_FAILURE() << text_of(answer.error());
      return -1;
    }
    return (*answer)["proposal"]["id"].get<std::int64_t>();
  }

  // Each call, in order, is refused with its sentence and recorded as a refused call; nothing is
  // proposed.
  void expect_refused_calls(const std::vector<std::pair<nlohmann::json, std::string>>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto& [arguments, refusal] = calls[i];
      SCOPED_TRACE(refusal);
      auto answer = propose(arguments);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(text_of(answer.error()), refusal);
      const auto served = served_rows(builder);
      ASSERT_EQ(served.size(), i + 1);
      EXPECT_EQ(served[i].tool, tool_);
      EXPECT_EQ(served[i].outcome, "refused");
      EXPECT_EQ(served[i].response, refusal);
      EXPECT_EQ(served[i].proposal, std::nullopt);
    }
    EXPECT_TRUE(proposal_rows(builder).empty());
    EXPECT_TRUE(audit_events(builder).empty());
  }

 private:
  std::string tool_;
};

// A target refused with `refusal`, or else measured with the evidence and base given as compact
// JSON, for the reconciliation and run given.
inline void expect_target(const std::expected<ProposalTarget, CoreError>& target,
                          const std::optional<std::string>& refusal, std::string_view evidence,
                          std::string_view base, const std::optional<std::string>& recon,
                          const std::optional<std::string>& run) {
  if (refusal) {
    ASSERT_FALSE(target.has_value()) << compact_json(target->evidence);
    EXPECT_TRUE(target.error().is_refusal()) << text_of(target.error());
    EXPECT_EQ(text_of(target.error()), *refusal);
    return;
  }
  ASSERT_TRUE(target.has_value()) << text_of(target.error());
  EXPECT_EQ(target->recon, recon);
  EXPECT_EQ(target->run, run);
  EXPECT_EQ(compact_json(target->evidence), evidence);
  EXPECT_EQ(compact_json(target->base), base);
}

}  // namespace pelcro::testing
