#pragma once
// A stored JSON document read with the document reader (its nesting limit, its placed faults)
// and handed on as an answer's JSON value.
#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

#include "common/document.hpp"
#include "common/errors.hpp"

namespace pelcro {

// Integers keep their exact value where 64 bits hold it; any other number becomes the nearest
// double, which is all an answer can carry. A repeated member keeps its last value.
nlohmann::json json_from_document(const doc::Value& value);

// One JSON value of any kind, nested at most 128 deep, with only white space after it.
std::expected<nlohmann::json, JsonError> parse_json_document(std::string_view text);

}  // namespace pelcro
