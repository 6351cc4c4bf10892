#pragma once
// Passing a failure on: `if (!read) return forward_error(read);` hands the caller the error of
// a failed result unchanged, and `forward_error<CoreError>(read)` converts it on the way, so
// every layer propagates errors the same way.
#include <expected>
#include <type_traits>
#include <utility>

namespace pelcro {

template <class To = void, class T, class E>
auto forward_error(std::expected<T, E>& failed) {
  using Error = std::conditional_t<std::is_void_v<To>, E, To>;
  return std::unexpected<Error>(Error(std::move(failed.error())));
}

template <class To = void, class T, class E>
auto forward_error(std::expected<T, E>&& failed) {
  return forward_error<To>(failed);
}

}  // namespace pelcro
