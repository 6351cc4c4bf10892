#pragma once
// One agent proposal as the tools show it: derived at every reading from its row and decision,
// its stored request, the names of the workspace's agent connections and, for a configuration
// proposal a person presented, the later turns of its draft's conversation; and the one JSON
// form it is answered in. Reads on the connection the caller passes (the session's read-only
// one, or the read-write one inside the transaction that recorded the proposal), inside the
// caller's transaction.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/proposal_request.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/proposal_rows.hpp"

namespace pelcro {

struct ProposalView {
  std::int64_t id = 0;
  std::string kind;
  ProposalState state = ProposalState::Pending;
  std::string summary;  // the request's title
  std::string target;
  std::optional<std::string> reconciliation;
  Request request;
  nlohmann::json evidence;
  nlohmann::json base;
  std::string connection;
  std::string agent;  // the connection's name, or its id when the workspace lists no such
  std::string session;
  std::string client;
  std::string made_at;                  // YYYY-MM-DDTHH:MM:SSZ
  std::optional<std::string> decision;  // the decision's kind as stored
  std::optional<std::string> decided_by;
  std::optional<std::string> decided_at;
  std::optional<std::string> reason;
  std::optional<nlohmann::json> outcome;
};

// Connection id to connection name, for every connection the workspace lists.
using ConnectionNames = std::map<std::string, std::string, std::less<>>;

std::expected<ConnectionNames, CoreError> connection_summaries(ControlStore& store);

// The view of one row. Fails with a JSON failure when its request, evidence, base or outcome
// cannot be read.
std::expected<ProposalView, CoreError> proposal_view(ControlStore& store,
                                                     const ConnectionNames& names,
                                                     const ProposalRow& row);

// The state the view of this row would show, failing as the view would fail, without building
// its documents' trees: for the rows a portion passes over. When the state was read from the
// conversation of its draft (a configuration proposal a person presented), `conversation` is
// set to that draft.
std::expected<ProposalState, CoreError> checked_proposal_state(
    ControlStore& store, const ProposalCells& row,
    std::optional<std::string>* conversation = nullptr);

// The kind of the draft conversation's first turn that answers the proposal presented at turn
// `seq`, or none.
std::expected<std::optional<std::string>, CoreError> find_presentation_verdict(
    ControlStore& store, std::string_view draft, std::uint32_t seq);

// The view of the proposal of this id, or the refusal "there is no agent proposal {id}".
std::expected<ProposalView, CoreError> find_proposal(ControlStore& store, std::int64_t id);

// The proposal object of one row as compact_json writes proposal_json of its view, with every
// text cut to the bound of a value, appended to `out`; gives the view's state. A stored document
// already in that form is copied as it stands, any other is read. Fails as proposal_view fails.
std::expected<ProposalState, CoreError> append_proposal_text(ControlStore& store,
                                                             const ConnectionNames& names,
                                                             const ProposalCells& row,
                                                             std::string& out);

// The proposal object (keys sorted, absent values written as null).
nlohmann::json proposal_json(const ProposalView& view);
nlohmann::json proposal_json(ProposalView&& view);

// {"kind", and the fields of the request's kind}.
nlohmann::json request_json(const Request& request);

// One JSON value of any kind, nested at most 128 deep, with only white space after it.
std::expected<nlohmann::json, CoreError> read_json_value(std::string_view text);

}  // namespace pelcro
