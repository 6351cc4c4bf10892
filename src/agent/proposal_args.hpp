#pragma once
// The arguments of the four proposing tools: read leniently (the input schema has been checked
// at the protocol), checked in a fixed order with finished refusals, and built into the request
// the proposal stores. Nothing here reads the control database.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "agent/proposal_request.hpp"
#include "store/core_error.hpp"

namespace pelcro {

inline constexpr std::size_t kMatchItemsAtLeast = 2;
inline constexpr std::size_t kMatchItemsAtMost = 500;
inline constexpr std::size_t kChangesAtMost = 20;

// The request of each proposing tool, named in its entry of the tool table: the first check
// that fails gives its refusal.
std::expected<Request, CoreError> build_match_request(const nlohmann::json& arguments);
std::expected<Request, CoreError> build_explanation_request(const nlohmann::json& arguments);
std::expected<Request, CoreError> build_configuration_request(const nlohmann::json& arguments);
std::expected<Request, CoreError> build_run_request(const nlohmann::json& arguments);

// The stored form of each proposed change line, in order: checked as an agent text, parsed as
// a change command, and its words joined by single blanks. The first line that fails gives
// the refusal; the lines after it are not looked at.
std::expected<std::vector<std::string>, CoreError> check_change_lines(
    std::span<const std::string> lines);

// The members of the list "items" that are JSON integers within the signed 64-bit range, in
// order; anything else is passed over.
std::vector<std::int64_t> argument_items(const nlohmann::json& arguments);

}  // namespace pelcro
