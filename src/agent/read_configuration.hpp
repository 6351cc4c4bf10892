#pragma once
// read_configuration: one accepted configuration version of a reconciliation (the newest when
// none is named) with its text and inputs, and a line for every version from 1 to the newest.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// The answer without its "workspace" member, which the dispatcher adds. The text names the
// reconciliation as resolve_reconciliation reads it, and its versions are read by its id.
// Without a version, a refusal of the version read becomes "{}: only a reconciliation accepted in
// pelcro has a configuration to read; list_reconciliations names each one's version"; every other
// failure is passed on unchanged.
std::expected<nlohmann::json, CoreError> read_configuration(AgentSession& session,
                                                            std::string_view text,
                                                            std::optional<std::uint32_t> version);

// The reading tool: reads "reconciliation" and "version" and answers read_configuration; it
// serves figures, not rows.
ReadResult serve_read_configuration(AgentSession& session, const nlohmann::json& arguments,
                                    const QueryBudget& budget);

}  // namespace pelcro
