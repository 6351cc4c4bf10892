#include "agent/gate.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "agent/connection.hpp"
#include "agent/dispatcher.hpp"
#include "agent/investigation.hpp"
#include "agent/proposals.hpp"
#include "agent/served.hpp"
#include "agent/tool_arguments.hpp"
#include "agent/tool_table.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "common/json_value.hpp"
#include "common/loaded_library.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro {

namespace {

using Answer = std::expected<WrittenAnswer, CoreError>;
using SteadyTime = std::chrono::steady_clock::time_point;

// An answer that no ledger row of this gate holds, written here.
Answer written(std::expected<nlohmann::json, CoreError> answer) {
  if (!answer) return forward_error(answer);
  std::string text = compact_json(*answer);
  return WrittenAnswer{.answer = std::move(*answer), .text = std::move(text)};
}

// The budget of a reading call: the confirmation threshold, the call's deadline, and for a
// query the person's confirmation of this exact query.
std::expected<QueryBudget, CoreError> query_budget(AgentSession& session, const ToolEntry* entry,
                                                   const nlohmann::json& arguments,
                                                   const ConnectionLimit& limit,
                                                   std::uint64_t rows_left, SteadyTime deadline) {
  QueryBudget budget;
  budget.rows_left = rows_left;
  budget.confirm_above = confirm_above_of(limit);
  budget.deadline = deadline;
  if (entry != nullptr && entry->account == StepAccount::Query) {
    std::string fingerprint =
        query_fingerprint(session.connection_id, argument_text(arguments, "run"),
                          argument_text_list(arguments, "with"), argument_text(arguments, "query"));
    auto confirmation = find_query_confirmation(session.write_store, fingerprint);
    if (!confirmation) return forward_error(confirmation);
    if (*confirmation) {
      budget.confirmed = true;
      budget.confirmation = (*confirmation)->id;
    }
  }
  return budget;
}

// An answer's compact text, and where in it the part its handler wrote apart lies.
struct AnswerText {
  std::string text;
  std::size_t part = std::string::npos;  // none without such a part
  std::size_t part_size = 0;
};

// The text with the written part in place of its mark, or the text the handler wrote whole;
// past the bound of an answer it is not written at all.
std::expected<AnswerText, CoreError> answer_text(ReadAnswer& served) {
  if (!served.text.empty()) {
    if (served.text.size() > kAnswerTextBound) {
      // Read back only to say where it is large.
      auto tree = parse_json_document(served.text);
      return std::unexpected(answer_too_large(tree ? *tree : nlohmann::json::object()));
    }
    return AnswerText{.text = std::move(served.text)};
  }
  const nlohmann::json& answer = served.answer;
  PiecedText written = std::move(served.written);
  AnswerText out{.text = compact_json(answer)};
  if (written.empty()) {
    if (out.text.size() > kAnswerTextBound) return std::unexpected(answer_too_large(answer));
    return out;
  }
  out.part = out.text.find('\0');
  if (out.part == std::string::npos) {
    return std::unexpected(
        CoreError(WorkspaceError::message("an answer's written part has no place in it")));
  }
  out.part_size = written.size();
  // The mark's byte gives way to the part.
  if (out.text.size() - 1 + out.part_size > kAnswerTextBound)
    return std::unexpected(answer_too_large(answer, out.part_size));
  const std::string around = std::move(out.text);
  const std::string_view whole = around;
  out.text = std::move(written).joined(whole.substr(0, out.part), whole.substr(out.part + 1));
  return out;
}

// A caller keeping the tree gets the part a handler wrote apart (open_break's members) read
// back into it from the answer's text, as the handler would have built it.
std::expected<void, CoreError> read_back_written_part(nlohmann::json& answer, std::string_view text,
                                                      std::size_t part, std::size_t size) {
  if (part == std::string::npos || !answer.is_object()) return {};
  for (nlohmann::json& value : answer) {
    if (!is_written_part_mark(value)) continue;
    auto read = parse_json_document(text.substr(part, size));
    if (!read) return forward_error<CoreError>(read);
    value = std::move(*read);
  }
  return {};
}

// Records what the handler answered; the answer is served only once its row is written.
Answer record_answer(AgentSession& session, const std::optional<OpenInvestigation>& open,
                     const ToolEntry& entry, const nlohmann::json& arguments,
                     const QueryBudget& budget, ReadAnswer served, Instant now, AnswerKept kept) {
  const StepTally tally = tally_step(entry.account, served);
  if (open) {
    if (auto within = check_rows_limit(open->limits.rows, open->rows_used, tally.held); !within) {
      return std::unexpected(
          bound_investigation(session, *open, within.error(), entry.name, arguments, now));
    }
  }
  const bool written_whole = !served.text.empty();
  auto text = answer_text(served);
  if (!text) return forward_error(text);
  AgentServed record =
      served_record(session, entry.name, arguments, "served", std::move(text->text), now);
  if (kept == AnswerKept::Text) {
    served.answer = nullptr;
  } else if (written_whole) {
    auto tree = parse_json_document(record.response);
    if (!tree) return forward_error<CoreError>(tree);
    served.answer = std::move(*tree);
  } else if (auto read = read_back_written_part(served.answer, record.response, text->part,
                                                text->part_size);
             !read) {
    return forward_error(read);
  }
  record.rows = tally.rows;
  record.scanned = tally.scanned;
  record.narrative = tally.narrative;
  if (budget.confirmed && tally.ran_query) record.confirmation = budget.confirmation;
  // The row's text is the reply's: it is written once and not copied.
  if (auto recorded = record_served_row(session, open, record); !recorded) {
    return forward_error(recorded);
  }
  return WrittenAnswer{.answer = std::move(served.answer), .text = std::move(record.response)};
}

// Records a handler's refusal, which is then returned as it was; a refusal is not held
// against the rows limit.
CoreError record_refusal(AgentSession& session, const std::optional<OpenInvestigation>& open,
                         std::string_view tool, const nlohmann::json& arguments, CoreError refusal,
                         Instant now) {
  refusal = bounded_refusal(std::move(refusal));
  AgentServed record = served_record(session, tool, arguments, "refused", refusal.sentence(), now);
  if (auto recorded = record_served_call(session, open, std::move(record)); !recorded) {
    return std::move(recorded.error());
  }
  return refusal;
}

Answer serve_call(AgentSession& session, std::string_view tool, const nlohmann::json& arguments,
                  AnswerKept kept) {
  // The real time the call has, whatever the session's clock says. Its own check is held to
  // the limits the last check read; once it has read them again, to what they give.
  const auto began = std::chrono::steady_clock::now();
  HeldStatements held(session, began + call_time_bound(std::nullopt, session.last_limit));
  // The limits read by the check are the call's budget too.
  auto connection = check_connection_limits(session);
  if (!connection) return forward_error(connection);
  held.hold_to(began + call_time_bound(std::nullopt, connection->limit));
  // A name that is no tool of this server goes on as a reading call, which the dispatcher
  // refuses and the ledger records.
  const ToolEntry* entry = find_tool(tool);
  const ToolKind kind = entry != nullptr ? entry->kind : ToolKind::Read;
  // The investigation tools are not steps: they are never bounded or recorded here.
  if (kind == ToolKind::Investigate) return written(entry->investigate(session, arguments));

  // One reading of the clock serves the whole call: elapsed time, end row and served row.
  Instant now = session.now();
  auto open = load_session_investigation(session, now);
  if (!open) return forward_error(open);

  std::uint64_t rows_left = std::numeric_limits<std::uint64_t>::max();
  if (*open) {
    const OpenInvestigation& investigation = **open;
    // Steps, then duration, before the tool is looked at: a proposal is bounded like a read.
    if (auto breach = limit_before_step(investigation)) {
      return std::unexpected(
          bound_investigation(session, investigation, *breach, tool, arguments, now));
    }
    rows_left = investigation.rows_used > investigation.limits.rows
                    ? 0
                    : investigation.limits.rows - investigation.rows_used;
  }

  // What the open investigation has left, the same for a proposal as for a read.
  const std::chrono::microseconds time_bound = call_time_bound(*open, connection->limit);
  const SteadyTime deadline = began + time_bound;
  held.hold_to(deadline);
  if (kind == ToolKind::Propose) {
    return written(serve_proposal_tool(session, *open, tool, arguments, now, deadline));
  }

  auto budget = query_budget(session, entry, arguments, connection->limit, rows_left, deadline);
  if (!budget) return forward_error(budget);
  budget->time_bound = time_bound;
  if (*open) budget->time_bound_by = (*open)->id;

  // The handler's reads share one snapshot, which ends before its long part (a question's
  // DuckDB work) runs: a lock held meanwhile would fail every writer of the control database.
  auto prepared = in_read_transaction(
      session.read_store, [&] { return prepare_read_tool(session, tool, arguments, *budget); });
  ReadResult served =
      prepared ? finish_read_tool(std::move(*prepared)) : ReadResult(forward_error(prepared));
  // An answer that came at the deadline is still recorded, within the grace.
  hold_for_ledger(session, deadline);
  // Only a handler's refusal is recorded; a failure of the transaction itself, or of the
  // database, a document or a results file, is returned with no row.
  if (!served && !served.error().is_refusal()) return forward_error(served);
  // The host that cancelled the call, or stopped reading, never gets its answer.
  if (cancelled_by_host(session)) {
    return std::unexpected(record_refusal(session, *open, tool, arguments, cancelled_call(), now));
  }
  if (served) {
    return record_answer(session, *open, *entry, arguments, *budget, std::move(*served), now, kept);
  }
  return std::unexpected(
      record_refusal(session, *open, tool, arguments, std::move(served.error()), now));
}

}  // namespace

Answer serve_agent_call(AgentSession& session, std::string_view tool,
                        const nlohmann::json& arguments, AnswerKept kept) {
  // A library the call needs that cannot be loaded (ICU, for a text beyond ASCII) fails the
  // call with its sentence, unrecorded; the transactions it was in are rolled back as they go.
  try {
    return serve_call(session, tool, arguments, kept);
  } catch (const LibraryUnavailable& missing) {
    return std::unexpected(CoreError::unavailable(missing.sentence()));
  }
}

std::expected<nlohmann::json, CoreError> gate_agent_call(AgentSession& session,
                                                         std::string_view tool,
                                                         const nlohmann::json& arguments) {
  auto served = serve_agent_call(session, tool, arguments);
  if (!served) return forward_error(served);
  return std::move(served->answer);
}

}  // namespace pelcro
