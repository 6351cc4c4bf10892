#pragma once
// Rows the proposing tools read and write: discovery drafts (the application writes them) and
// the agent_proposal rows the program recorded, read back whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// A well-formed discover_draft row.
std::vector<Cell> draft_row(std::string_view id, std::string_view config = "key a b");

struct ProposalRowView {
  std::int64_t id = 0;
  std::string connection;
  std::string session;
  std::string client;
  std::string kind;
  std::optional<std::string> recon;
  std::string target;
  std::string request;
  std::string evidence;
  std::string base;
  std::string fingerprint;
  std::int64_t made_at = 0;
};

// Every agent_proposal row, in id order.
std::vector<ProposalRowView> proposal_rows(WorkspaceBuilder& builder);

}  // namespace pelcro::testing
