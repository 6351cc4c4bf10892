#pragma once
// One agent proposal as the tools show it: derived at every reading from its row and decision,
// its stored request, the names of the workspace's agent connections and, for a configuration
// proposal a person presented, the later turns of its draft's conversation; and the one writer
// of the proposal object, whose text every tool that shows a proposal answers with
// (list_proposals' page, read_proposal, the four proposing tools). Reads on the connection the
// caller passes (the session's read-only one, or the read-write one inside the transaction that
// recorded the proposal), inside the caller's transaction.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/proposal_request.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/proposal_rows.hpp"

namespace pelcro {

// Connection id to connection name.
using ConnectionNames = std::map<std::string, std::string, std::less<>>;

// The names of the connections of these ids that the workspace lists (find_agent_connection),
// each read once: a proposal shows only its own connection's name, so a page reads the names of
// its proposals' connections alone, whatever other connections the workspace holds.
std::expected<ConnectionNames, CoreError> connection_summaries(
    ControlStore& store, const std::vector<std::string_view>& ids);

// The state the object of this row would show, failing as its writing would fail, without
// writing it or building its documents' trees: for the rows a portion passes over. When the state
// was read from the conversation of its draft (a configuration proposal a person presented),
// `conversation` is set to that draft.
std::expected<ProposalState, CoreError> checked_proposal_state(
    ControlStore& store, const ProposalCells& row,
    std::optional<std::string>* conversation = nullptr);

// What a decision gives the state of the row it is on, read from its cells once.
struct DecisionFacts {
  bool decided = false;                          // its kind is not NULL
  bool presented = false;                        // its kind is "presented"
  ProposalState named = ProposalState::Pending;  // for any other kind, the state it names
  std::uint32_t seq = 0;                         // presented: the turn it was presented at
  std::optional<CoreError> bad_outcome{};        // its outcome is not JSON
};
DecisionFacts decision_facts(const std::optional<ProposalDecisionCells>& decision);

// What a proposal's rows rest on besides their decisions, read from its cells once.
struct ProposalFacts {
  std::optional<CoreError> bad_request{};
  std::optional<std::string> draft{};  // a configuration request's draft
  std::optional<CoreError> bad_evidence{};
  std::optional<CoreError> bad_base{};
};
ProposalFacts proposal_facts(const ProposalCells& row);

// The turns of every conversation that answer a presentation, read once, for a reading of many
// proposals: each presented proposal's verdict is then found without reading its conversation
// again. Each turn is added in rowid order.
class PresentationVerdicts {
 public:
  void add(std::int64_t rowid, std::string_view scope,
           const std::expected<ChatTurnCells, CoreError>& turn);
  // The state find_presentation_verdict's verdict gives the proposal presented at turn `seq` of
  // the draft's conversation; none when the conversation holds a turn that cannot be read, for
  // its own reading to fail as it fails.
  std::optional<ProposalState> find(std::string_view draft, std::uint32_t seq);

 private:
  struct Answer {
    std::uint32_t seq = 0;
    std::int64_t row = 0;
    std::uint64_t proposal = 0;
    ProposalState state = ProposalState::Presented;
  };
  std::map<std::string, std::vector<Answer>, std::less<>> answers_;
  std::map<std::string, bool, std::less<>> unreadable_;
  bool sorted_ = false;
};

// checked_proposal_state of a row from its proposal's and its decision's facts; a presented
// proposal's verdict from `verdicts` when it can be found there.
std::expected<ProposalState, CoreError> row_state(ControlStore& store,
                                                  const ProposalFacts& proposal,
                                                  const DecisionFacts& decision,
                                                  std::optional<std::string>* conversation,
                                                  PresentationVerdicts* verdicts = nullptr);

// The kind of the draft conversation's first turn that answers the proposal presented at turn
// `seq`, or none.
std::expected<std::optional<std::string>, CoreError> find_presentation_verdict(
    ControlStore& store, std::string_view draft, std::uint32_t seq);

// The proposal object of one row, appended to `out` in compact_json's form (keys sorted, absent
// values as null, every text whole; its request as {"kind", and the fields of its kind}); gives
// the state it shows. A stored document already in that form is copied as it stands, any other
// is read and written. Fails with a JSON failure when its request, evidence, base or outcome
// cannot be read.
std::expected<ProposalState, CoreError> append_proposal_text(ControlStore& store,
                                                             const ConnectionNames& names,
                                                             const ProposalCells& row,
                                                             std::string& out);

// A proposal object as append_proposal_text wrote it, and the state it shows.
struct WrittenProposal {
  ProposalState state = ProposalState::Pending;
  std::string text;
};

// The object of the proposal of this id (with its latest decision, when it has several), or
// the refusal "there is no agent proposal {id}".
std::expected<WrittenProposal, CoreError> find_proposal(ControlStore& store, std::int64_t id);

// A written proposal object read back as the value compact_json writes as its text, for an
// answer kept as a tree.
std::expected<nlohmann::json, CoreError> read_proposal_text(std::string_view text);

// One JSON value of any kind, nested at most 128 deep, with only white space after it.
std::expected<nlohmann::json, CoreError> read_json_value(std::string_view text);

}  // namespace pelcro
