#pragma once
// A word of one of the certification documents' closed sets: a JSON string compared exactly,
// or an object whose one member is the word with the value null. Anything else is refused with
// the reader's "expected value"; a word outside the set with "unknown variant".
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/document.hpp"
#include "common/expected.hpp"

namespace pelcro::certify {

template <class E, std::size_t N>
doc::Status read_closed_word(doc::Reader& r, const std::array<std::string_view, N>& words, E& out) {
  auto index = r.read_unit_enum(words);
  if (!index) return forward_error(index);
  out = static_cast<E>(*index);
  return {};
}

}  // namespace pelcro::certify
