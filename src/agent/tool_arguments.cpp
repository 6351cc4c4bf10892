/*
 * Picks typed values out of a tool call's JSON arguments. The readers here reach a member through
 * json_member, so arguments that are not an object behave like an object without the key. Whole
 * numbers pass through argument_i64 and as_i64, and argument_whole_number and argument_count
 * differ only in what they make of its result. argument_count is the one reader that can return an
 * error.
 */
#include "agent/tool_arguments.hpp"

#include <fmt/format.h>

#include <limits>

namespace pelcro {

namespace {

// The unsigned test comes first because nlohmann's is_number_integer is true for unsigned values
// too: 9223372036854775808 would otherwise be converted and come out negative. A float gives none,
// even 3.0.
std::optional<std::int64_t> as_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  // The pointer leads into `object` itself, so it holds only while that object lives and is not
  // changed.
  return found == object.end() ? nullptr : &*found;
}

std::string argument_text(const nlohmann::json& arguments, std::string_view key) {
  return optional_argument_text(arguments, key).value_or(std::string());
}

std::vector<std::string> argument_text_list(const nlohmann::json& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const nlohmann::json* list = json_member(arguments, key);
  if (list == nullptr || !list->is_array()) return texts;
  for (const auto& element : *list) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::optional<std::string> optional_argument_text(const nlohmann::json& arguments,
                                                  std::string_view key) {
  const nlohmann::json* value = json_member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> argument_i64(const nlohmann::json& arguments, std::string_view key) {
  const nlohmann::json* value = json_member(arguments, key);
  if (value == nullptr) return std::nullopt;
  return as_i64(*value);
}

// A 0 may be a real 0 or a missing member; a caller that must tell them apart uses argument_i64.
std::int64_t argument_whole_number(const nlohmann::json& arguments, std::string_view key) {
  return argument_i64(arguments, key).value_or(0);
}

bool argument_flag(const nlohmann::json& arguments, std::string_view key) {
  const nlohmann::json* value = json_member(arguments, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::expected<std::optional<std::uint32_t>, CoreError> argument_count(
    const nlohmann::json& arguments, std::string_view key) {
  auto value = argument_i64(arguments, key);
  if (!value) return std::optional<std::uint32_t>();
  // Both bounds are tested on the 64-bit value, before the cast: 4294967296 would narrow to 0 and
  // -1 to 4294967295.
  if (*value < 0 || *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{} {} is beyond any this workspace holds", key, *value)));
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

}  // namespace pelcro
