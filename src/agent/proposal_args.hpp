#pragma once
// The arguments of the four proposing tools: read leniently (the input schema has been checked
// at the protocol), checked in a fixed order with finished refusals, and built into the request
// the proposal stores. Nothing here reads the control database.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/proposal_request.hpp"
#include "store/core_error.hpp"

namespace pelcro {

inline constexpr std::size_t kMatchItemsAtLeast = 2;
inline constexpr std::size_t kMatchItemsAtMost = 500;
inline constexpr std::size_t kChangesAtMost = 20;

// The request of the tool, told by its name: "propose_configuration_change",
// "propose_explanation", "propose_match", and any other name as request_run. The first check
// that fails gives its refusal.
std::expected<Request, CoreError> build_proposal_request(std::string_view tool,
                                                         const nlohmann::json& arguments);

// The stored form of each proposed change line, in order: checked as an agent text, parsed as
// a change command, and its words joined by single blanks. The first line that fails gives
// the refusal; the lines after it are not looked at.
std::expected<std::vector<std::string>, CoreError> check_change_lines(
    std::span<const std::string> lines);

// The members of the list "items" that are JSON integers within the signed 64-bit range, in
// order; anything else is passed over.
std::vector<std::int64_t> argument_items(const nlohmann::json& arguments);

}  // namespace pelcro
