#pragma once
// Helpers the run, reconciliation and ledger readers share beside `to_core`: an optional
// moment read from an optional integer column, an insert whose row id is not wanted, and the
// check of a key a lookup is given from outside.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "common/expected.hpp"
#include "store/core_error.hpp"
#include "store/workspace_error.hpp"
#include "values/time.hpp"

namespace pelcro {

inline std::optional<Instant> opt_instant(std::optional<std::int64_t> micros) {
  if (!micros) return std::nullopt;
  return Instant{*micros};
}

// False for a key holding NUL: binding one fails, and no row holds one (neither this program
// nor the application binds one), so a lookup by such a key finds nothing instead of failing.
inline bool can_name_a_row(std::string_view key) {
  return key.find('\0') == std::string_view::npos;
}

inline std::expected<void, CoreError> to_core_void(
    std::expected<std::int64_t, WorkspaceError> result) {
  if (!result) return forward_error<CoreError>(result);
  return {};
}

}  // namespace pelcro
