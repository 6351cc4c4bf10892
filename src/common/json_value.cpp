#include "common/expected.hpp"
#include "common/json_value.hpp"

#include <utility>

namespace pelcro {

nlohmann::json json_from_document(const doc::Value& value) {
  switch (value.kind) {
    case doc::Value::Kind::null:
      return nullptr;
    case doc::Value::Kind::boolean:
      return value.boolean;
    case doc::Value::Kind::number: {
      const doc::Number number = value.number();
      if (number.kind == doc::Number::Kind::unsigned_int) {
        if (auto u = number.as_u64()) return *u;
      } else if (number.kind == doc::Number::Kind::negative_int) {
        if (auto i = number.as_i64()) return *i;
      }
      return number.as_f64();
    }
    case doc::Value::Kind::string:
      return value.text;
    case doc::Value::Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const doc::Value& item : value.items) out.push_back(json_from_document(item));
      return out;
    }
    case doc::Value::Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const doc::Member& member : value.members) {
        out[member.key] = json_from_document(member.value);
      }
      return out;
    }
  }
  return nullptr;
}

std::expected<nlohmann::json, JsonError> parse_json_document(std::string_view text) {
  auto value = doc::parse_value(text);
  if (!value) return forward_error(value);
  return json_from_document(*value);
}

}  // namespace pelcro
