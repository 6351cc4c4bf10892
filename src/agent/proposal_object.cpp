#include "agent/proposal_object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/compact_json.hpp"
#include "common/document_reader.hpp"
#include "common/expected.hpp"
#include "common/json_value.hpp"
#include "common/plain_json.hpp"
#include "store/ledger.hpp"
#include "values/time.hpp"

namespace pelcro {

namespace {

std::optional<std::uint64_t> non_negative_member(const nlohmann::json& object,
                                                 std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

bool answers_a_presentation(std::string_view kind) {
  return kind == "accepted" || kind == "rejected" || kind == "remeasured";
}

}  // namespace

std::expected<nlohmann::json, CoreError> read_json_value(std::string_view text) {
  auto value = parse_json_document(text);
  if (!value) return forward_error<CoreError>(value);
  return std::move(*value);
}

std::expected<ConnectionNames, CoreError> connection_summaries(
    ControlStore& store, const std::vector<std::string_view>& ids) {
  ConnectionNames names;
  for (std::string_view id : ids) {
    if (names.contains(id)) continue;
    auto found = find_agent_connection(store, id);
    if (!found) return forward_error(found);
    if (*found) names.try_emplace(std::string(id), std::move((*found)->name));
  }
  return names;
}

namespace {

// The proposal a turn's body names: its "proposal" when that is a non-negative integer. A body
// that is not JSON names none; it is passed over, not a failure.
std::optional<std::uint64_t> named_proposal(std::string_view body) {
  // Bodies are written {"proposal":N}: such a one is read without a tree.
  constexpr std::string_view kWritten = R"({"proposal":)";
  if (body.starts_with(kWritten) && body.ends_with('}')) {
    std::size_t at = kWritten.size();
    auto n = plain::integer_at(body, at);
    if (n && *n >= 0 && at + 1 == body.size()) return static_cast<std::uint64_t>(*n);
  }
  auto read = read_json_value(body);
  if (!read) return std::nullopt;
  return non_negative_member(*read, "proposal");
}

}  // namespace

std::expected<std::optional<std::string>, CoreError> find_presentation_verdict(
    ControlStore& store, std::string_view draft, std::uint32_t seq) {
  // Every turn is stepped, as every one is read, though the first answer decides.
  std::optional<std::string> verdict;
  auto read = each_chat_turn(store, fmt::format("draft:{}", draft), [&](const ChatTurnCells& turn) {
    if (verdict || !answers_a_presentation(turn.kind)) return;
    if (named_proposal(turn.body) == std::optional<std::uint64_t>(seq)) {
      verdict = std::string(turn.kind);
    }
  });
  if (!read) return forward_error(read);
  return verdict;
}

namespace {

// The one derivation of a proposal's state, from its decision and, for a configuration request,
// its draft: pending without a decision; for "presented" on a configuration request, what the
// first turn of the draft's conversation that answers the turn of the presentation (the
// outcome's "seq", read into `outcome` on the way) said: "accepted" accepted, "rejected"
// rejected, "remeasured" inapplicable, and presented while none does; for any other kind, the
// state of that name, pending when none has it. The statements that find a standing or a
// pending proposal in SQL (kStandingEqual, kPendingRun in store/proposal_rows.cpp) read a
// decision's kind as this does.
// A decided proposal's state by its decision's kind, for every kind but "presented": the state of
// that name, pending when none has it.
ProposalState named_state(std::string_view kind) {
  return proposal_state_from_name(kind).value_or(ProposalState::Pending);
}

// The turn a presentation was made at: the outcome's "seq", kept as an unsigned 32-bit number
// (its low 32 bits).
std::uint32_t presentation_seq(const nlohmann::json& outcome) {
  return static_cast<std::uint32_t>(non_negative_member(outcome, "seq").value_or(0));
}

// A configuration proposal presented at turn `seq` of its draft's conversation, by the first turn
// that answers it.
std::expected<ProposalState, CoreError> verdict_state(ControlStore& store, std::string_view draft,
                                                      std::uint32_t seq) {
  auto verdict = find_presentation_verdict(store, draft, seq);
  if (!verdict) return forward_error(verdict);
  if (!*verdict) return ProposalState::Presented;
  if (**verdict == "accepted") return ProposalState::Accepted;
  if (**verdict == "rejected") return ProposalState::Rejected;
  return ProposalState::Inapplicable;
}

std::expected<ProposalState, CoreError> proposal_state(
    ControlStore& store, std::optional<std::string_view> draft,
    const std::optional<ProposalDecisionCells>& decision, std::optional<nlohmann::json>& outcome) {
  if (!decision) return ProposalState::Pending;
  if (decision->kind != "presented") return named_state(decision->kind);
  if (!draft) return ProposalState::Presented;
  auto read = read_json_value(decision->outcome);
  if (!read) return forward_error(read);
  outcome = std::move(*read);
  return verdict_state(store, *draft, presentation_seq(*outcome));
}

std::optional<std::string_view> configuration_draft(const Request& request) {
  const auto* configuration = std::get_if<ConfigurationRequest>(&request);
  if (configuration == nullptr) return std::nullopt;
  return configuration->draft;
}

// A row's request and the state derived from it and its decision, with the outcome when that
// was read on the way.
struct Derived {
  Request request;
  ProposalState state = ProposalState::Pending;
  std::optional<nlohmann::json> outcome;
};

std::expected<Derived, CoreError> derive(ControlStore& store, const ProposalCells& row) {
  auto request = read_request(row.request);
  if (!request) return forward_error(request);
  Derived derived{.request = std::move(*request), .state = ProposalState::Pending, .outcome = {}};
  auto state =
      proposal_state(store, configuration_draft(derived.request), row.decision, derived.outcome);
  if (!state) return forward_error(state);
  derived.state = *state;
  return derived;
}

std::expected<void, CoreError> readable(std::string_view document) {
  auto checked = check_json_document(document);
  if (!checked) return forward_error<CoreError>(checked);
  return {};
}

}  // namespace

DecisionFacts decision_facts(const std::optional<ProposalDecisionCells>& decision) {
  DecisionFacts facts;
  if (!decision) return facts;
  facts.decided = true;
  facts.presented = decision->kind == "presented";
  if (!facts.presented) {
    facts.named = named_state(decision->kind);
    if (auto s = readable(decision->outcome); !s) facts.bad_outcome = std::move(s.error());
    return facts;
  }
  auto read = read_json_value(decision->outcome);
  if (!read) {
    facts.bad_outcome = std::move(read.error());
  } else {
    facts.seq = presentation_seq(*read);
  }
  return facts;
}

ProposalFacts proposal_facts(const ProposalCells& row) {
  ProposalFacts facts;
  // A request written as the program writes it is not read for the draft its state rests on;
  // any other is read as the writer reads it, failing as it would.
  if (auto shape = written_request_shape(row.request)) {
    if (shape->draft) facts.draft = std::string(*shape->draft);
  } else if (auto request = read_request(row.request); !request) {
    facts.bad_request = std::move(request.error());
  } else if (auto draft = configuration_draft(*request)) {
    facts.draft = std::string(*draft);
  }
  if (auto s = readable(row.evidence); !s) facts.bad_evidence = std::move(s.error());
  if (auto s = readable(row.base); !s) facts.bad_base = std::move(s.error());
  return facts;
}

void PresentationVerdicts::add(std::int64_t rowid, std::string_view scope,
                               const std::expected<ChatTurnCells, CoreError>& turn) {
  if (!scope.starts_with("draft:")) return;
  if (!turn) {
    unreadable_.try_emplace(std::string(scope), true);
    return;
  }
  if (!answers_a_presentation(turn->kind)) return;
  auto named = named_proposal(turn->body);
  if (!named) return;
  ProposalState state = ProposalState::Inapplicable;
  if (turn->kind == "accepted") state = ProposalState::Accepted;
  if (turn->kind == "rejected") state = ProposalState::Rejected;
  auto at = answers_.find(scope);
  if (at == answers_.end()) at = answers_.emplace(std::string(scope), std::vector<Answer>{}).first;
  at->second.push_back({.seq = turn->seq, .row = rowid, .proposal = *named, .state = state});
  sorted_ = false;
}

std::optional<ProposalState> PresentationVerdicts::find(std::string_view draft, std::uint32_t seq) {
  if (!sorted_) {
    // The conversation's order: by seq, turns of one seq as they were written.
    for (auto& [scope, answers] : answers_) {
      std::stable_sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) {
        return a.seq != b.seq ? a.seq < b.seq : a.row < b.row;
      });
    }
    sorted_ = true;
  }
  const std::string scope = fmt::format("draft:{}", draft);
  if (unreadable_.contains(scope)) return std::nullopt;
  auto at = answers_.find(scope);
  if (at == answers_.end()) return ProposalState::Presented;
  for (const Answer& answer : at->second) {
    if (answer.proposal == seq) return answer.state;
  }
  return ProposalState::Presented;
}

std::expected<ProposalState, CoreError> row_state(ControlStore& store,
                                                  const ProposalFacts& proposal,
                                                  const DecisionFacts& decision,
                                                  std::optional<std::string>* conversation,
                                                  PresentationVerdicts* verdicts) {
  // The documents in the order the writer reads them, each failing as its reading would.
  if (proposal.bad_request) return std::unexpected(*proposal.bad_request);
  ProposalState state = ProposalState::Pending;
  const bool from_conversation = decision.presented && proposal.draft;
  if (!decision.decided) {
    state = ProposalState::Pending;
  } else if (!decision.presented) {
    state = decision.named;
  } else if (!proposal.draft) {
    state = ProposalState::Presented;
  } else {
    if (decision.bad_outcome) return std::unexpected(*decision.bad_outcome);
    std::optional<ProposalState> found;
    if (verdicts != nullptr) found = verdicts->find(*proposal.draft, decision.seq);
    if (found) {
      state = *found;
    } else {
      auto verdict = verdict_state(store, *proposal.draft, decision.seq);
      if (!verdict) return forward_error(verdict);
      state = *verdict;
    }
    if (conversation != nullptr) *conversation = *proposal.draft;
  }
  if (proposal.bad_evidence) return std::unexpected(*proposal.bad_evidence);
  if (proposal.bad_base) return std::unexpected(*proposal.bad_base);
  if (decision.bad_outcome && !from_conversation) return std::unexpected(*decision.bad_outcome);
  return state;
}

std::expected<ProposalState, CoreError> checked_proposal_state(
    ControlStore& store, const ProposalCells& row, std::optional<std::string>* conversation) {
  return row_state(store, proposal_facts(row), decision_facts(row.decision), conversation);
}

namespace {

void append_optional_text(const std::optional<std::string_view>& text, std::string& out) {
  if (text) {
    append_json_string(*text, out);
  } else {
    out += "null";
  }
}

// A stored document as compact_json writes the value read from it.
std::expected<void, CoreError> append_document(std::string_view text, std::string& out) {
  if (plain::is_written_json(text, doc::kMaxDepth, kDocumentKeyBound)) {
    out += text;
    return {};
  }
  auto read = read_json_value(text);
  if (!read) return forward_error(read);
  out += compact_json(*read);
  return {};
}

void append_texts(const std::vector<std::string>& texts, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(texts[i], out);
  }
  out += ']';
}

void append_request_text(const Request& request, std::string& out) {
  ObjectText object(out);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, MatchRequest>) {
          std::string& items = object.key("items");
          items += '[';
          for (std::size_t i = 0; i < r.items.size(); ++i) {
            if (i > 0) items += ',';
            items += fmt::format_int(r.items[i]).c_str();
          }
          items += ']';
          object.key("kind") += "\"match\"";
          append_json_string(r.reason, object.key("reason"));
          append_json_string(r.run, object.key("run"));
        } else if constexpr (std::is_same_v<T, ExplanationRequest>) {
          append_json_string(r.grouped_on, object.key("grouped_on"));
          object.key("kind") += "\"explanation\"";
          append_json_string(r.run, object.key("run"));
          append_json_string(r.text, object.key("text"));
          append_texts(r.values, object.key("values"));
        } else if constexpr (std::is_same_v<T, ConfigurationRequest>) {
          append_texts(r.changes, object.key("changes"));
          append_json_string(r.draft, object.key("draft"));
          object.key("kind") += "\"configuration\"";
          append_json_string(r.note, object.key("note"));
        } else {
          object.key("kind") += "\"run\"";
          append_json_string(r.note, object.key("note"));
          append_json_string(r.recon, object.key("recon"));
        }
      },
      request);
  object.close();
}

}  // namespace

std::expected<ProposalState, CoreError> append_proposal_text(ControlStore& store,
                                                             const ConnectionNames& names,
                                                             const ProposalCells& row,
                                                             std::string& out) {
  auto derived = derive(store, row);
  if (!derived) return forward_error(derived);
  // The documents in checked_proposal_state's order, each failing as its reading would.
  std::string evidence;
  std::string base;
  std::string outcome = "null";
  if (auto read = append_document(row.evidence, evidence); !read) return forward_error(read);
  if (auto read = append_document(row.base, base); !read) return forward_error(read);
  if (row.decision) {
    outcome.clear();
    if (derived->outcome) {
      outcome = compact_json(*derived->outcome);
    } else if (auto read = append_document(row.decision->outcome, outcome); !read) {
      return forward_error(read);
    }
  }
  const ProposalDecisionCells* decision = row.decision ? &*row.decision : nullptr;
  const auto name = names.find(row.connection);

  ObjectText object(out);
  append_json_string(name != names.end() ? std::string_view(name->second) : row.connection,
                     object.key("agent"));
  object.key("base") += base;
  append_json_string(row.client, object.key("client"));
  append_json_string(row.connection, object.key("connection"));
  if (decision) {
    append_json_string(format_instant(decision->at), object.key("decided_at"));
    append_json_string(decision->by, object.key("decided_by"));
    append_json_string(decision->kind, object.key("decision"));
  } else {
    object.key("decided_at") += "null";
    object.key("decided_by") += "null";
    object.key("decision") += "null";
  }
  object.key("evidence") += evidence;
  object.key("id") += fmt::format_int(row.id).c_str();
  append_json_string(row.kind, object.key("kind"));
  append_json_string(format_instant(row.made_at), object.key("made_at"));
  object.key("outcome") += outcome;
  append_optional_text(decision ? decision->reason : std::nullopt, object.key("reason"));
  append_optional_text(row.recon, object.key("reconciliation"));
  append_request_text(derived->request, object.key("request"));
  append_json_string(row.session, object.key("session"));
  append_json_string(proposal_state_name(derived->state), object.key("state"));
  append_json_string(proposal_title(derived->request), object.key("summary"));
  append_json_string(row.target, object.key("target"));
  object.close();
  return derived->state;
}

std::expected<WrittenProposal, CoreError> find_proposal(ControlStore& store, std::int64_t id) {
  auto rows = read_proposals(store, ProposalCondition::ById, {id});
  if (!rows) return forward_error(rows);
  if (rows->empty()) {
    return std::unexpected(CoreError::refusal(fmt::format("there is no agent proposal {}", id)));
  }
  auto names = connection_summaries(store, {rows->back().connection});
  if (!names) return forward_error(names);
  WrittenProposal written;
  auto state = append_proposal_text(store, *names, rows->back(), written.text);
  if (!state) return forward_error(state);
  written.state = *state;
  return written;
}

std::expected<nlohmann::json, CoreError> read_proposal_text(std::string_view text) {
  // Its documents stand one level inside it, each nested as deep as a stored one may be.
  auto value = doc::parse_value(text, {.depth = doc::kMaxDepth + 1});
  if (!value) return forward_error<CoreError>(value);
  return json_from_document(*value);
}

}  // namespace pelcro
