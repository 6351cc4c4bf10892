#include "common/compact_json.hpp"

#include "common/json_value.hpp"

namespace pelcro {

namespace {

std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes the containers that hold a written integer member by member, and hands every part that
// holds none to the library's writer whole.
void write(const nlohmann::json& value, std::string& out) {
  if (const auto digits = written_integer_text(value)) {
    out += *digits;
  } else if (!holds_written_integer(value)) {
    out += dumped(value);
  } else if (value.is_object()) {
    out += '{';
    const char* separator = "";
    for (const auto& [key, member] : value.items()) {
      out += separator;
      out += dumped(nlohmann::json(key));
      out += ':';
      write(member, out);
      separator = ",";
    }
    out += '}';
  } else {
    out += '[';
    const char* separator = "";
    for (const nlohmann::json& element : value) {
      out += separator;
      write(element, out);
      separator = ",";
    }
    out += ']';
  }
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  if (!holds_written_integer(value)) return dumped(value);
  std::string out;
  write(value, out);
  return out;
}

}  // namespace pelcro
