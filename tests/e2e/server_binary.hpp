#pragma once
// The built server every end-to-end test starts: the build names its path.
#include <string>

namespace pelcro::testing {

inline const std::string kBinary = PELCRO_MCP_BINARY;

}  // namespace pelcro::testing
