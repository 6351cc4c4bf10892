/*
 * Dumps JSON on one line, replacing invalid UTF-8 instead of throwing.
 */
#include "agent/compact_json.hpp"

namespace pelcro {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelcro
