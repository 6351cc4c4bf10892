#pragma once
// The agent proposals with their decisions, and the turns of one configuration conversation,
// as the showing of proposals reads them. Read-only, on the connection and in the transaction
// the caller holds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

// A person's decision on a proposal.
struct ProposalDecision {
  std::string kind;
  std::optional<std::string> reason;
  std::string by;
  Instant at;
  std::string outcome;  // a JSON document
};

struct ProposalRow {
  std::int64_t id = 0;
  std::string connection;
  std::string session;
  std::string client;
  std::string kind;  // the request's kind name
  std::optional<std::string> recon;
  std::string target;
  std::string request;   // the stored request
  std::string evidence;  // a JSON document
  std::string base;      // a JSON document
  std::string fingerprint;
  Instant made_at;
  std::optional<ProposalDecision> decision;
};

// The conditions a proposal read may take. They are the program's own texts; nothing the
// agent sends can become part of the statement.
enum class ProposalCondition {
  ById,  // "p.id = ?1": one parameter, the proposal id
  All,   // "1 = 1": no parameter
};

// Every proposal the condition selects, highest id first, each joined with its decision (one
// row per decision row). The parameters must be as many as the condition takes.
std::expected<std::vector<ProposalRow>, CoreError> read_proposals(ControlStore& store,
                                                                  ProposalCondition condition,
                                                                  Params params);

struct ChatTurn {
  std::string scope;  // "draft:{id}" for a draft's configuration conversation
  std::uint32_t seq = 0;
  Instant at;
  std::string by;
  std::string kind;  // among them "accepted", "rejected", "remeasured"
  std::string body;
};

// Every turn of the conversation, lowest seq first.
std::expected<std::vector<ChatTurn>, CoreError> read_chat_turns(ControlStore& store,
                                                                std::string_view scope);

}  // namespace pelcro
