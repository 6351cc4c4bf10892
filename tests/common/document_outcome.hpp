#pragma once
// The outcome of reading a whole document as one typed record with given options: "ok" or the
// fault's text with its position. T's `read(Reader&, T&)` is found beside T.
#include <expected>
#include <string>
#include <string_view>

#include "common/document.hpp"

namespace pelcro::doc {

template <class T>
std::string outcome(std::string_view text, ReadOptions options) {
  auto got = read_document(
      text,
      [](Reader& r) -> std::expected<T, JsonError> {
        T v{};
        if (auto s = read(r, v); !s) return std::unexpected(s.error());
        return v;
      },
      options);
  return got ? "ok" : got.error().text();
}

}  // namespace pelcro::doc
