/*
 * Prepares and writes the ledger rows of served calls, and composes the refusals that go with
 * them. served_record starts a row, tally_step turns an answer's figures into counts, and
 * record_served_row checks the connection and the investigation in the same transaction as the
 * insert. The outcome of that transaction decides, once it is over, what changes in the session
 * and which refusal the caller gets.
 */
#include "agent/served.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/connection.hpp"
#include "ask/question_work.hpp"
#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "values/time.hpp"

namespace pelcro {

namespace {

// What the write transaction found.
enum class ServedWrite { Yes, ConnectionDisabled, InvestigationEnded };

}  // namespace

CoreError answer_too_large(const nlohmann::json& answer, std::size_t part_size) {
  return answer_too_large(largest_part(answer, part_size));
}

CoreError answer_too_large(const LargestPart& largest) {
  if (largest.path.empty()) {
    // Shifting right by 20 turns bytes into whole MiB: 134,217,728 >> 20 is 128.
    return CoreError(WorkspaceError::message(
        fmt::format("the answer passed the {} MiB an answer may hold; nothing was served",
                    kAnswerTextBound >> 20)));
  }
  return CoreError(WorkspaceError::message(fmt::format(
      "the answer passed the {} MiB an answer may hold, `{}` taking {} bytes of it; nothing was "
      "served",
      kAnswerTextBound >> 20, largest.path, format_thousands(largest.bytes))));
}

CoreError bounded_refusal(CoreError error) {
  if (!error.is_refusal() || text_within(error.sentence())) return error;
  return CoreError::refusal(cut_with_mark(error.sentence(), kValueTextBound));
}

bool cancelled_by_host(AgentSession& session) {
  // Calling an empty std::function throws, so the case of no watched host is tested first.
  return session.host_cancelled && session.host_cancelled();
}

CoreError cancelled_call() { return CoreError::refusal(std::string(ask::kCancelledNote)); }

std::string ledger_json(const nlohmann::json& value) {
  std::string text = compact_json(value);
  // Every such character past the C0 controls is written with a byte of 0x7F or more.
  if (std::none_of(text.begin(), text.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0x7F; })) {
    return text;
  }
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const char32_t cp = text::next_code_point(text, at);
    if (text::is_control_or_bidi_mark(cp)) {
      escaped += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
    } else {
      escaped.append(text, from, at - from);
    }
  }
  return escaped;
}

AgentServed served_record(const AgentSession& session, std::string_view tool,
                          const nlohmann::json& arguments, std::string_view outcome,
                          std::string response, Instant now) {
  AgentServed record;
  record.connection = session.connection_id;
  record.session = session.session_id;
  record.tool = std::string(tool);
  // Only the arguments are escaped here; the response is stored as the caller composed it.
  record.arguments = ledger_json(arguments);
  record.outcome = std::string(outcome);
  record.response = std::move(response);
  record.at = now;
  return record;
}

std::expected<void, CoreError> record_served_call(AgentSession& session,
                                                  const std::optional<OpenInvestigation>& open,
                                                  AgentServed record) {
  return record_served_row(session, open, record);
}

std::expected<void, CoreError> record_served_row(AgentSession& session,
                                                 const std::optional<OpenInvestigation>& open,
                                                 AgentServed& record) {
  // Overwrites whatever the caller set, so the row agrees with open.
  record.investigation = open ? std::optional<std::int64_t>(open->id) : std::nullopt;
  ControlStore& store = session.write_store;
  // Both are filled from inside the transaction by reference; row_id means something only when the
  // result is Yes.
  std::uint32_t step = 0;
  std::int64_t row_id = 0;
  // Nothing is written when the connection or the investigation no longer holds; the
  // transaction then commits (it wrote nothing) and the refusal is composed after it.
  auto written = in_write_transaction(store, [&]() -> std::expected<ServedWrite, CoreError> {
    // The connection is judged before the investigation, so when neither holds the caller hears
    // about the connection.
    auto enabled = connection_enabled(store, record.connection);
    if (!enabled) return forward_error(enabled);
    if (!*enabled) return ServedWrite::ConnectionDisabled;
    if (open) {
      auto ended = investigation_ended(store, open->id);
      if (!ended) return forward_error(ended);
      if (*ended) return ServedWrite::InvestigationEnded;
      auto next = next_step(session, open->id);
      if (!next) return forward_error(next);
      step = *next;
    }
    // A call outside an investigation passes no step at all, rather than step 0.
    auto inserted =
        insert_served_call(store, record, open ? std::optional<std::uint32_t>(step) : std::nullopt);
    if (!inserted) return forward_error(inserted);
    row_id = *inserted;
    return ServedWrite::Yes;
  });
  if (!written) return forward_error(written);
  switch (*written) {
    case ServedWrite::Yes:
      // Runs only after the transaction has succeeded, so keep_step is not handed the id of a row
      // that was never stored.
      if (open) keep_step(session, open->id, row_id);
      return {};
    case ServedWrite::ConnectionDisabled: {
      // An error from this check is what the caller gets. The fixed sentence covers a check that
      // passes, as it may if the connection was enabled again in between: this call still wrote
      // nothing.
      auto connection = check_agent_connection(session);
      if (!connection) return forward_error(connection);
      return std::unexpected(
          CoreError::refusal("this connection was disabled; nothing was served"));
    }
    case ServedWrite::InvestigationEnded:
      // Clears the session's own id only; open is a separate object, so its id can still be quoted
      // below.
      session.open_investigation.reset();
      return std::unexpected(CoreError::refusal(fmt::format(
          "investigation {} has ended meanwhile; this call was not served as part of it",
          open->id)));
  }
  return {};
}

// With 10 rows listed and 5,000 scanned, a query that ran gives rows 10, scanned 5,000 and held
// 5,000. An estimate of that query gives held 5,000 and leaves the rest zero, so it is checked
// against the limit without being counted. Figures gives zeros whatever the answer holds.
StepTally tally_step(StepAccount account, const ReadAnswer& answer) {
  switch (account) {
    case StepAccount::Figures: return {};
    case StepAccount::Listed:
      return {.rows = answer.listed, .scanned = answer.listed, .held = answer.listed};
    case StepAccount::Narrated:
      return {.rows = answer.listed,
              .scanned = answer.listed,
              .held = answer.listed,
              .narrative = answer.narrative};
    case StepAccount::Query:
      if (answer.estimate) return {.held = answer.scan};
      return {
          .rows = answer.listed, .scanned = answer.scan, .held = answer.scan, .ran_query = true};
  }
  return {};
}

std::string query_fingerprint(std::string_view connection, std::string_view run,
                              const std::vector<std::string>& with, std::string_view query) {
  // The array keeps the parts apart: run "ab" with query "c" and run "a" with query "bc" would be
  // the same text if simply joined. The order of with counts too, so the same names in another
  // order give another fingerprint.
  nlohmann::json text =
      nlohmann::json::array({std::string(connection), std::string(run), with, std::string(query)});
  return digest_hex(compact_json(text));
}

}  // namespace pelcro
