#pragma once
// How deep a TOML text nests, measured before it is parsed. The TOML library builds and frees
// its tree by recursion, a level of stack per table: a dotted key or a table header of tens of
// thousands of parts overflows the stack before any check of ours could see the tree. Its own
// limit (256) covers only inline arrays and tables, not the tables dotted keys and headers make.
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/errors.hpp"

namespace pelcro::staging {

// A hand-written file nests a few levels ([[location]], expect.count, completeness = {stable = 1}
// reach 3); the library crashes past some ten thousand with an 8 MiB stack.
inline constexpr std::size_t kMaxTomlNesting = 64;

// The nesting of a TOML text: for a table header, its key's parts (one more for an array of
// tables); for a key and its value, the parts of the header above it and of the key, and inside
// the value one for each inline array or table open and the parts of each key of an inline
// table. Strings and comments count nothing. None when the text stays within `bound`; else
// "keys and values nested more than {bound} deep" at the line and column where it passes it.
std::optional<JsonError> toml_nesting_fault(std::string_view text,
                                            std::size_t bound = kMaxTomlNesting);

}  // namespace pelcro::staging
