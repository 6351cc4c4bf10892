/*
 * Binds each tool name to its kind, its accounting and its handler in one fixed array, and looks
 * entries up in it. The array is a compile-time constant with static storage, so its entries are
 * checked while compiling, and the span from tool_table and the pointers from find_tool stay valid
 * for the whole run of the program. find_tool gives null for an unknown name, and not_a_tool words
 * the refusal for such a name.
 */
#include "agent/tool_table.hpp"

#include <fmt/format.h>

#include <array>

#include "agent/describe_workspace.hpp"
#include "agent/investigation.hpp"
#include "agent/list_breaks.hpp"
#include "agent/list_relations.hpp"
#include "agent/list_runs.hpp"
#include "agent/open_break.hpp"
#include "agent/proposal_args.hpp"
#include "agent/proposal_tools.hpp"
#include "agent/query_run.hpp"
#include "agent/read_close.hpp"
#include "agent/read_configuration.hpp"
#include "agent/read_run_summary.hpp"
#include "agent/recon_tools.hpp"
#include "common/text.hpp"

namespace pelcro {

namespace {

using enum ToolKind;
using enum StepAccount;

// One line per tool reads as the table it is.
// clang-format off
constexpr std::array<ToolEntry, 18> kTools = {{
    {.name = "describe_workspace", .kind = Read, .account = Figures, .read = &serve_describe_workspace},
    {.name = "list_reconciliations", .kind = Read, .account = Listed, .read = &serve_list_reconciliations},
    {.name = "read_configuration", .kind = Read, .account = Figures, .read = &serve_read_configuration},
    {.name = "list_runs", .kind = Read, .account = Listed, .read = &serve_list_runs},
    {.name = "read_run_summary", .kind = Read, .account = Figures, .read = &serve_read_run_summary},
    {.name = "list_breaks", .kind = Read, .account = Listed, .prepare = &prepare_list_breaks},
    {.name = "open_break", .kind = Read, .account = Narrated, .prepare = &prepare_open_break},
    {.name = "list_proposals", .kind = Read, .account = Listed, .prepare = &prepare_list_proposals},
    {.name = "read_proposal", .kind = Read, .account = Listed, .read = &serve_read_proposal},
    {.name = "list_relations", .kind = Read, .account = Figures, .prepare = &prepare_list_relations},
    {.name = "query_run", .kind = Read, .account = Query, .prepare = &prepare_query_run},
    {.name = "read_close", .kind = Read, .account = Figures, .read = &serve_read_close},

    {.name = "propose_match", .kind = Propose, .propose = &build_match_request},
    {.name = "propose_explanation", .kind = Propose, .propose = &build_explanation_request},
    {.name = "propose_configuration_change", .kind = Propose, .propose = &build_configuration_request},
    {.name = "request_run", .kind = Propose, .propose = &build_run_request},

    {.name = "begin_investigation", .kind = Investigate, .investigate = &begin_investigation},
    {.name = "conclude_investigation", .kind = Investigate, .investigate = &conclude_investigation},
}};
// clang-format on

// The dispatcher, the gate and the proposal service call an entry's handler or reader without
// looking for one.
constexpr bool every_handler_named() {
  for (const ToolEntry& tool : kTools) {
    // The two null tests are equal when both handlers are missing or both are set, and either case
    // fails the check. list_breaks sets only `prepare`, so the tests give true and false, and it
    // passes.
    if (tool.kind == Read && (tool.read == nullptr) == (tool.prepare == nullptr)) return false;
    // These kinds have a single handler field each, so a null test is enough.
    if (tool.kind == Propose && tool.propose == nullptr) return false;
    if (tool.kind == Investigate && tool.investigate == nullptr) return false;
  }
  return true;
}
// The check can run here because it reads nothing but kTools, whose handler addresses are
// constants; a new condition in it must be computable at compile time as well.
static_assert(every_handler_named(), "an entry names no handler or reader of its kind, or two");

}  // namespace

std::span<const ToolEntry> tool_table() { return kTools; }

const ToolEntry* find_tool(std::string_view name) {
  // The first match wins, so names must stay distinct: a second entry with the same name would
  // never be found.
  for (const ToolEntry& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// Only builds the error; returning it is left to the caller.
CoreError not_a_tool(std::string_view name) {
  return CoreError::refusal(
      fmt::format("“{}” is not a tool of this server", text::visible_text(name)));
}

}  // namespace pelcro
