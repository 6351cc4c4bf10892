#pragma once
// Reading a tool call's arguments. The input schema has already been checked at the protocol,
// so these readers are lenient: a value of the wrong type reads as empty, absent or 0, and
// each tool's handler bounds what it gets itself.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/core_error.hpp"

namespace pelcro {

// The member `key` when it is a JSON string; the empty text otherwise (absent, null, a
// number, a list, or arguments that are not an object).
std::string argument_text(const nlohmann::json& arguments, std::string_view key);

// The JSON strings of the list member `key`, in order, other elements passed over; the empty
// list when the member is not a list.
std::vector<std::string> argument_text_list(const nlohmann::json& arguments, std::string_view key);

// A text argument whose absence means something of its own (a reason, a period, a state):
// none unless the member is a JSON string.
std::optional<std::string> optional_argument_text(const nlohmann::json& arguments,
                                                  std::string_view key);

// A whole-number argument (an item, a cursor, a proposal): the member when it is a JSON
// integer within the signed 64-bit range, else 0.
std::int64_t argument_whole_number(const nlohmann::json& arguments, std::string_view key);

// A flag: true only when the member is the JSON value true.
bool argument_flag(const nlohmann::json& arguments, std::string_view key);

// A count argument (a limit, an offset, a version): none when it is absent, not a JSON
// integer, or a positive integer beyond the signed 64-bit range, so the tool's default
// applies; a value below 0 or at or above 2^32 is refused with "{key} {value} is beyond any
// this workspace holds".
std::expected<std::optional<std::uint32_t>, CoreError> argument_count(
    const nlohmann::json& arguments, std::string_view key);

// The member `key` of an object; none when the value is not an object or has no such member.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);

// The member `key` as a signed 64-bit integer, when it is a JSON integer in that range.
std::optional<std::int64_t> argument_i64(const nlohmann::json& arguments, std::string_view key);

}  // namespace pelcro
