#pragma once
// What an agent proposal asks for, as it is stored in agent_proposal.request, with its writer,
// its reader, its one-line title and the fingerprint that finds an equal proposal; and the
// states a proposal can be in.
//
// The stored form is compact JSON with "kind" first and the kind's fields in declaration
// order (not sorted): the fingerprint is taken over these bytes, so they must never change.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/core_error.hpp"

namespace pelcro {

// A manual match of some of a run's items, as one group.
struct MatchRequest {
  std::string run;
  std::vector<std::int64_t> items;
  std::string reason;
  friend bool operator==(const MatchRequest&, const MatchRequest&) = default;
};

// An explanation of a cohort of a run's open breaks.
struct ExplanationRequest {
  std::string run;
  std::string grouped_on;
  std::vector<std::string> values;
  std::string text;
  friend bool operator==(const ExplanationRequest&, const ExplanationRequest&) = default;
};

// Change command lines for a discovery draft.
struct ConfigurationRequest {
  std::string draft;
  std::vector<std::string> changes;
  std::string note;  // empty when the agent gave none
  friend bool operator==(const ConfigurationRequest&, const ConfigurationRequest&) = default;
};

// A new run of a reconciliation (named so as not to be taken for the run a reconciliation
// would be asked to make, which the run proposal's evidence describes).
struct RunProposalRequest {
  std::string recon;  // as the agent named it
  std::string note;   // empty when the agent gave none
  friend bool operator==(const RunProposalRequest&, const RunProposalRequest&) = default;
};

// The alternatives stand in the order of the kind names.
using Request =
    std::variant<MatchRequest, ExplanationRequest, ConfigurationRequest, RunProposalRequest>;

// "match", "explanation", "configuration" or "run".
std::string_view request_kind_name(const Request& request);

// The stored form. Cannot fail.
std::string write_request(const Request& request);

// Reads a stored form: an object tagged "kind" (the tag anywhere, unknown members skipped, a
// missing note read as empty) or the array form [kind, fields…]. Failures are JSON failures
// placed at a line and column.
std::expected<Request, CoreError> read_request(std::string_view stored);

// What a proposal's state depends on in its request: a configuration's draft (a view into the
// stored form), none for any other kind.
struct RequestShape {
  std::optional<std::string_view> draft;
};

// The shape read_request would read, when the stored form is written as write_request writes
// it and its strings need no escape, found without reading it; none says nothing of the rest.
std::optional<RequestShape> written_request_shape(std::string_view stored);

// The stored form with the fields that do not make a proposal different emptied (a match's
// reason, a configuration change's note, a run request's note; an explanation is whole),
// followed by the members of what the proposal stands on beyond its request, `proposed_on`
// (the target's; an object, its members in sorted order, compact). For a run request, as
// measured (the reconciliation's id):
// {"kind":"run","recon":…,"note":"","config_hash":…,"from_run":…,"inputs":[{"dataset":…,"version":…},…]}.
std::string fingerprint_text(const Request& request, const nlohmann::json& proposed_on);

// The BLAKE3 digest of the fingerprint text, 64 lowercase hexadecimal digits.
std::string proposal_fingerprint(const Request& request, const nlohmann::json& proposed_on);

// The one-line title by which a proposal is listed and audited.
std::string proposal_title(const Request& request);

enum class ProposalState : std::uint8_t { Pending, Accepted, Rejected, Inapplicable, Presented };

// "pending", "accepted", "rejected", "inapplicable", "presented".
std::string_view proposal_state_name(ProposalState state);

// The state of exactly that name (same bytes, same case), or none.
std::optional<ProposalState> proposal_state_from_name(std::string_view name);

}  // namespace pelcro
