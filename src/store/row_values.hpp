#pragma once
// Helpers the run, reconciliation and ledger readers share beside `to_core`: an optional
// moment read from an optional integer column, and an insert whose row id is not wanted.
#include <cstdint>
#include <expected>
#include <optional>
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

inline std::expected<void, CoreError> to_core_void(
    std::expected<std::int64_t, WorkspaceError> result) {
  if (!result) return forward_error<CoreError>(result);
  return {};
}

}  // namespace pelcro
