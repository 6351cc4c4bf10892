#pragma once
// Checks a tool call's arguments against its input schema, over the few schema keywords the
// catalogue uses, with messages written for the agent.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace pelcro::mcp {

// The first failure's message, or nothing when the value satisfies the schema. The path names
// the value in messages; empty at the top, where the value is "the arguments".
std::expected<void, std::string> validate_arguments(const nlohmann::json& schema,
                                                    const nlohmann::json& value,
                                                    std::string_view path);

// The "type" keyword for one type name: "null", "boolean", "integer" (signed 64-bit only),
// "string", "array", "object"; any other name matches nothing.
bool json_type_matches(std::string_view type, const nlohmann::json& value);

// Equality for "const", "enum" and "uniqueItems": an integer never equals a fraction.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace pelcro::mcp
