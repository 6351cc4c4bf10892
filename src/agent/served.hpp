#pragma once
// The served-calls ledger: one agent_served row for every call that reached a reading tool's
// handler or the proposal service, with what was asked, what was served (or the sentence
// that refused it), how many rows that was, and when. Inside an investigation the row is a
// numbered step.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/investigation.hpp"
#include "agent/session.hpp"
#include "store/core_error.hpp"
#include "store/ledger.hpp"
#include "values/time.hpp"

namespace pelcro {

// A row of this call with connection and session from the session, the arguments as compact
// JSON text, rows and scanned 0, narrative false, and no investigation, proposal or
// confirmation; the caller sets those its outcome calls for.
AgentServed served_record(const AgentSession& session, std::string_view tool,
                          const nlohmann::json& arguments, std::string_view outcome,
                          std::string response, Instant now);

// Writes the row in one write transaction, as the next step of `open` when there is one,
// after checking that the connection is still enabled and the investigation has not ended.
// Refuses, writing nothing, when either no longer holds (an ended investigation is forgotten).
std::expected<void, CoreError> record_served_call(AgentSession& session,
                                                  const std::optional<OpenInvestigation>& open,
                                                  AgentServed record);

// The rows a step counts against an investigation.
std::uint64_t step_rows(std::string_view tool, const nlohmann::json& answer);
// The rows an answer served.
std::uint64_t rows_served(std::string_view tool, const nlohmann::json& answer);
// Whether the answer served a model-written narrative.
bool served_narrative(std::string_view tool, const nlohmann::json& answer);

// The fingerprint a person's confirmation of a query is stored under: the digest of the
// compact JSON array [connection, run, [with…], query].
std::string query_fingerprint(std::string_view connection, std::string_view run,
                              const std::vector<std::string>& with, std::string_view query);

// The member "rows" of the answer's member "scan" when it is a non-negative integer, else 0.
std::uint64_t scan_rows(const nlohmann::json& answer);
// Whether the answer's member "kind" is the text `kind`.
bool answer_kind_is(const nlohmann::json& answer, std::string_view kind);

}  // namespace pelcro
