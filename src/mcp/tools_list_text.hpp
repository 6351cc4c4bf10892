#pragma once
// The "tools" member of the tools/list answer as compact JSON, written when the program is built
// from the catalogue (tool_list_entries() in mcp/catalogue.hpp), byte for byte what
// compact_json writes of it.
#include <string_view>

namespace pelcro::mcp {

std::string_view tools_list_text();

}  // namespace pelcro::mcp
