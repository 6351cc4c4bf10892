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
#include "agent/tool_table.hpp"
#include "common/compact_json.hpp"
#include "store/core_error.hpp"
#include "store/ledger.hpp"
#include "values/time.hpp"

namespace pelcro {

// The failure of an answer past kAnswerTextBound, recorded nowhere, naming the part that took
// the most of it (common/compact_json.hpp's largest_part; `part_size` the bytes of a part
// written apart):
// "the answer passed the 128 MiB an answer may hold, `configuration` taking 140,000,017 bytes
// of it; nothing was served", or without a part "the answer passed the 128 MiB an answer may
// hold; nothing was served".
CoreError answer_too_large(const nlohmann::json& answer, std::size_t part_size = 0);
// The same naming a part already found (an empty path names none).
CoreError answer_too_large(const LargestPart& largest);

// A refusal whose sentence quotes a text past one value's bound (a name read from the control
// database), with that sentence cut as a value is cut (cut_with_mark, common/compact_json.hpp);
// any other error as it is.
CoreError bounded_refusal(CoreError error);

// True when the host has cancelled the running call or stopped reading (asked of
// AgentSession::host_cancelled once the call's answer is ready, before anything of it is
// recorded): its answer is never sent, so its row is a cancelled question's.
bool cancelled_by_host(AgentSession& session);

// The refusal a call the host cancelled is recorded with, as a question cancelled while it ran
// is: "Cancelled while it ran: nothing was answered.".
CoreError cancelled_call();

// A value holding the agent's arguments as the ledger keeps it: compact JSON text in which
// every character an agent's text may not hold is written as an escape (JSON escapes only the
// C0 controls), so that what a person reads of a refused call is never changed by one.
std::string ledger_json(const nlohmann::json& value);

// A row of this call with connection and session from the session, the arguments as
// ledger_json writes them, rows and scanned 0, narrative false, and no investigation, proposal or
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

// The same for a row the caller keeps: its investigation is set, its texts are not copied.
std::expected<void, CoreError> record_served_row(AgentSession& session,
                                                 const std::optional<OpenInvestigation>& open,
                                                 AgentServed& record);

// What a reading step puts in its served-call row and holds against an open investigation.
struct StepTally {
  std::uint64_t rows = 0;     // rows served
  std::uint64_t scanned = 0;  // rows the row counts against its investigation
  // Rows checked against the investigation's rows limit before the row is written: the rows
  // scanned, or the rows an estimated query would scan.
  std::uint64_t held = 0;
  bool narrative = false;
  // A query ran: the row names the person's confirmation that let it, when there is one.
  bool ran_query = false;
};

// The tally of a handler's figures by its tool's account (tool_table.hpp).
StepTally tally_step(StepAccount account, const ReadAnswer& answer);

// The fingerprint a person's confirmation of a query is stored under: the digest of the
// compact JSON array [connection, run, [with…], query].
std::string query_fingerprint(std::string_view connection, std::string_view run,
                              const std::vector<std::string>& with, std::string_view query);

}  // namespace pelcro
