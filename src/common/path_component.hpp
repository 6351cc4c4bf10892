#pragma once
// Identifiers read from the database name folders under the workspace (staged/<dataset id>/…).
// One that is not a single plain component would lead the path elsewhere, so it is refused.
#include <string_view>

namespace pelcro {

// True when `s` can stand as one component of a path: not empty, not "." or "..", and free of
// "/", "\\" and NUL.
bool is_safe_path_component(std::string_view s);

}  // namespace pelcro
