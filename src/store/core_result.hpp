#pragma once
// Passing a store result on to a caller whose error is a CoreError.
#include <expected>
#include <utility>

#include "common/expected.hpp"
#include "store/core_error.hpp"
#include "store/workspace_error.hpp"

namespace pelcro {

template <class T>
std::expected<T, CoreError> to_core(std::expected<T, WorkspaceError> result) {
  if (!result) return forward_error<CoreError>(result);
  return std::move(*result);
}

}  // namespace pelcro
