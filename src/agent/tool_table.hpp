#pragma once
// The table of the eighteen tools: each tool's name, its kind, the handler that answers it and
// how its step is accounted in the served-call ledger. Everything that needs to know the tools
// reads this table: the gate routes a call by its entry, the served-call ledger counts a
// reading step by its entry's account, describe_workspace lists the names by kind, and the
// catalogue (src/mcp/) takes names and kinds from it and adds titles and schemas.
//
// Serving a reading tool takes one handler file and its entry's handler:
//
//   // agent/read_close.hpp / .cpp: reads its arguments (tool_arguments.hpp), hands the
//   // subsystems below `session.context()` (never the session), builds the answer.
//   ReadResult serve_read_close(AgentSession& session, const nlohmann::json& arguments,
//                               const QueryBudget& budget) {
//     ...
//     return ReadAnswer{.answer = std::move(answer)};
//   }
//
//   // tool_table.cpp: include the header and name the handler in the tool's entry.
//   {.name = "read_close", .kind = ToolKind::Read, .account = StepAccount::Figures,
//    .read = &serve_read_close},
//
// A handler gives the figures its entry's account reads: a listing sets `listed`, open_break
// `listed` and `narrative`, query_run `listed` and `scan` for an answer, `scan` and `estimate`
// for an estimate:
//
//   return ReadAnswer{.answer = std::move(answer), .listed = breaks_served};
//   return ReadAnswer{.answer = std::move(answer), .scan = would_scan, .estimate = true};
//
// A handler that writes its whole answer as text gives it instead of the tree:
//
//   return ReadAnswer{.answer = nullptr, .text = std::move(text)};
//
// A refusal that quotes a text the agent gave quotes it as text::visible_text shows it
// (common/text.hpp), so the sentence can be stored whatever the text holds, NUL included.
//
// The handler runs inside the gate's read transaction on the read-only store; it writes
// nothing. Its refusal (a CoreError of the kind Refusal) is recorded as a refused call; any
// other failure is returned with no row. The dispatcher adds the "workspace" member to its
// answer.
//
// A tool whose answer has a long part that reads no control database (a question's DuckDB
// work in the question process, the walk of a run's results) names a `prepare` handler
// instead: it makes every read of the control database inside the transaction and gives that
// part as a step, which the gate runs once the transaction has ended, so that no lock on the
// control database is held while it runs. The step ends by the budget's deadline (a results
// file is read through a results::ResultsFile made with it). A read that needs what the
// step found (open_break's narrative, found by the digest of the evidence) makes its own
// short read transaction after it:
//
//   std::expected<ReadStep, CoreError> prepare_list_relations(AgentSession& session, ...) {
//     auto asked = ...;  // the control database, read here
//     return ReadStep([&session, asked = std::move(*asked), deadline = budget.deadline]()
//                         -> ReadResult { ... session.questions ... });
//   }
//   {.name = "list_relations", .kind = ToolKind::Read, .account = StepAccount::Figures,
//    .prepare = &prepare_list_relations},
//
// A proposing tool's entry names the reader of its arguments (proposal_args.hpp); the
// proposal service does the rest:
//
//   {.name = "propose_match", .kind = ToolKind::Propose, .propose = &build_match_request},
//
// Every entry names the handler or reader of its kind, a reading tool exactly one of its two
// (tool_table.cpp checks it as it compiles).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/proposal_request.hpp"
#include "agent/session.hpp"
#include "common/pieced_text.hpp"
#include "store/core_error.hpp"

namespace pelcro {

enum class ToolKind { Read, Propose, Investigate };

// How a reading step is accounted: which of the handler's figures (ReadAnswer) become its
// served-call row's rows served, rows scanned and narrative, and what it holds against an
// open investigation's rows limit (`tally_step` in served.hpp does the sums).
enum class StepAccount {
  // The answer serves figures, not rows: rows 0, scanned 0.
  Figures,
  // The rows the answer lists (ReadAnswer::listed) are its rows served and its rows scanned.
  Listed,
  // As Listed, and whether the answer served a model-written narrative
  // (ReadAnswer::narrative) is recorded.
  Narrated,
  // A query over a run. Before the handler the gate looks up a person's confirmation of this
  // exact query (its "run", "with" and "query" arguments) and hands it in the QueryBudget.
  // An answer (the query ran): rows served are the rows it lists, rows scanned the rows its
  // scan read (ReadAnswer::scan), and the row names the confirmation when there is one. An
  // estimate (ReadAnswer::estimate, nothing ran): rows 0, scanned 0, no confirmation, but the
  // rows its scan would read are held against the investigation's rows left, so a query
  // that would pass them bounds the investigation instead of being answered.
  Query,
};

// What the gate hands every reading handler; only a Query handler reads it.
struct QueryBudget {
  // A person confirmed this exact query (its fingerprint); `confirmation` is that row's id.
  bool confirmed = false;
  std::int64_t confirmation = 0;
  // The connection's confirm_above (negative read as 0; 1,000,000 without a limits row).
  std::uint64_t confirm_above = 1'000'000;
  // What the open investigation has left of its rows; unbounded outside one.
  std::uint64_t rows_left = std::numeric_limits<std::uint64_t>::max();
  // When the call must have ended, on the steady clock (call_time_bound after the call began);
  // the gate always sets it, and a handler called without the gate runs unbounded.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // What that deadline keeps, for the sentence of a question it stops: the time the call was
  // given and, when that was what an open investigation had left of its seconds, that
  // investigation (none: the connection's seconds for a call).
  std::chrono::microseconds time_bound{};
  std::optional<std::int64_t> time_bound_by{};
};

// What a reading handler gives: its answer and the figures its step is accounted by. A
// handler sets the figures its entry's account reads and leaves the others as they are.
struct ReadAnswer {
  // The answer object, without "workspace" (the dispatcher adds it).
  nlohmann::json answer;
  // A member of the answer written apart, in compact_json's form with its values cut: the
  // answer holds written_part_mark() where it goes, and the gate places it into the answer's
  // text (open_break's members, written as they are read).
  PiecedText written{};
  // The whole answer written apart instead, in compact_json's form, `answer` left null: an
  // object whose keys all sort before "workspace", which the dispatcher adds at its end (a
  // figures answer that needs no tree, read_run_summary's).
  std::string text{};
  // Listed, Narrated, and a Query answer: the rows the answer lists (the reconciliations,
  // runs, breaks, members or proposals of its portion; 1 for a single proposal; the rows of
  // a query's table).
  std::uint64_t listed = 0;
  // Narrated: whether the answer served a model-written narrative.
  bool narrative = false;
  // Query: the rows its scan read, or, for an estimate, would read.
  std::uint64_t scan = 0;
  // Query: nothing ran; the answer is an estimate.
  bool estimate = false;
};

using ReadResult = std::expected<ReadAnswer, CoreError>;

// A reading tool's handler: reads the arguments the tool takes and answers.
using ReadHandler = ReadResult (*)(AgentSession& session, const nlohmann::json& arguments,
                                   const QueryBudget& budget);

// The part of a reading call run after its read transaction has ended; it reads no control
// database but in a read transaction of its own. It may hold the session by reference: it
// runs within the call.
using ReadStep = std::move_only_function<ReadResult()>;

// A reading tool's handler whose long part runs outside the transaction: reads the arguments
// and the control database, and gives that part, or the failure that ends the call.
using PrepareHandler = std::expected<ReadStep, CoreError> (*)(AgentSession& session,
                                                              const nlohmann::json& arguments,
                                                              const QueryBudget& budget);

// A proposing tool's reader of its arguments: the request the proposal stores, or the
// refusal of the first check that fails (proposal_args.hpp). It reads no database.
using ProposalBuilder = std::expected<Request, CoreError> (*)(const nlohmann::json& arguments);

// An investigation tool's handler. Investigation tools are not steps: they are never bounded
// or recorded by the gate.
using InvestigationHandler = std::expected<nlohmann::json, CoreError> (*)(
    AgentSession& session, const nlohmann::json& arguments);

struct ToolEntry {
  std::string_view name;
  ToolKind kind;
  // Reading tools: how the step is accounted, and the handler: `read`, or `prepare` for one
  // whose long part runs after the transaction.
  StepAccount account = StepAccount::Figures;
  ReadHandler read = nullptr;
  PrepareHandler prepare = nullptr;
  // Proposing tools: the reader of their arguments. The proposal service (proposals.hpp)
  // calls it, checks the target and records the proposal and its row itself.
  ProposalBuilder propose = nullptr;
  // Investigation tools: the handler.
  InvestigationHandler investigate = nullptr;
};

// The eighteen tools: reading, then proposing, then investigation tools, each kind in the
// order describe_workspace lists it and the catalogue shows it.
std::span<const ToolEntry> tool_table();

// The entry of the tool named exactly so (case and every byte); none for a name that is no
// tool of this server.
const ToolEntry* find_tool(std::string_view name);

// The refusal of a name that is no tool of the kind it was sent to: "“{}” is not a tool of
// this server", the name as text::visible_text shows it.
CoreError not_a_tool(std::string_view name);

}  // namespace pelcro
