#pragma once
// What a question about one done run may read, exactly as a query would see it: each relation
// of the run's session with its rows and columns, and each relation that cannot be read with
// the reason. Nothing of the data itself is read beyond the schema and the row counts.
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::ask {

// {"text": the introducing sentence, "lines": one line per relation, readable ones first}.
std::expected<nlohmann::json, CoreError> serve_list_relations(const WorkspaceContext& workspace,
                                                              std::string_view run);

}  // namespace pelcro::ask
