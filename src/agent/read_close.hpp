#pragma once
// read_close: the periods of the workspace's close, newest first, each open or closed, and the
// close of the named period or, with none named, of the current one.
#include <expected>
#include <nlohmann/json.hpp>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "certify/zones.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

// {"period": the close, or null when none is named and there is no period at all,
//  "periods": [{"id", "label", "state"}, ...]}. The periods are read first, so a period that
// does not read fails every call. `period` counts as named only when it is a JSON string (the
// empty one included); an unknown one is refused with "there is no period {}: open it first".
std::expected<nlohmann::json, CoreError> read_close(const WorkspaceContext& workspace,
                                                    const certify::LocalZone& zone,
                                                    const nlohmann::json& arguments);

// The reading tool: answers read_close over the session's context and local zone; it serves
// figures, not rows.
ReadResult serve_read_close(AgentSession& session, const nlohmann::json& arguments,
                            const QueryBudget& budget);

}  // namespace pelcro
