#pragma once
// The served-call row a proposing tool writes when it answers: outside any investigation, no
// rows counted, naming the proposal it recorded or pointed to.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "common/compact_json.hpp"
#include "support/agent_rows.hpp"
#include "values/time.hpp"

namespace pelcro::testing {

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

}  // namespace pelcro::testing
