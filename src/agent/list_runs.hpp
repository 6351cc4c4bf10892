#pragma once
// list_runs: one reconciliation's runs, newest queued first and in every state, a portion at a
// time; and the sentence that says which portion of a list was served and where to continue,
// shared with list_proposals.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// "{returned} {noun} served from offset {offset}, at most {limit} a call; {rest} more: call
// again with offset {next}. {total} in all." while more follow the portion, else "…;
// none follow. {total} in all."; plain digits, the noun as given whatever the count.
std::string page_sentence(std::string_view noun, std::uint64_t offset, std::uint64_t returned,
                          std::uint64_t total, std::uint64_t limit);

// The "limit" count argument: none when absent or not an integer; refused with "limit {} is
// beyond any this workspace holds" below 0 or at or above 2^32.
std::expected<std::optional<std::uint32_t>, CoreError> limit_argument(
    const nlohmann::json& arguments);

// The offset and limit of a listed portion, read from "offset" then "limit" (the first
// refusal ends the read): offset 0 when absent; limit 20 when absent, 0 served as 1 and
// anything above 50 as 50.
struct PageWindow {
  std::uint32_t offset = 0;
  std::uint32_t limit = 20;
};
std::expected<PageWindow, CoreError> page_window(const nlohmann::json& arguments);

// The reading tool list_runs: reads "reconciliation", "offset" and "limit" and answers for
// the reconciliation the agent named (by its name or its id) the portion's run entries, the
// total, the offset, the number returned and the paging sentence; the runs listed are its
// rows. The portion is cut by the statement, not here.
ReadResult serve_list_runs(AgentSession& session, const nlohmann::json& arguments,
                           const QueryBudget& budget);

}  // namespace pelcro
