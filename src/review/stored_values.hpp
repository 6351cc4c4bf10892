#pragma once
// The stored values of a tracked break: the `values` column of tracked_seen, JSON text holding
// an array of [unit, units, scale] triples (the units a decimal integer written as a string),
// the empty array meaning none.
//
//   [["EUR", "1250", 2], ["USD", "-4", 0]]   is 12.50 EUR and -4 USD
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/int128.hpp"
#include "store/core_error.hpp"
#include "values/decimal.hpp"

namespace pelcro::review {

struct StoredValue {
  std::string unit{};
  Int128 units = 0;
  std::uint8_t scale = 0;

  Decimal amount() const { return {units, scale}; }
  friend bool operator==(const StoredValue&, const StoredValue&) = default;
};

// An optional "+" or "-", then one or more ASCII digits and nothing else, within 128 bits;
// anything else fails with "a stored value “{}” is not an integer".
std::expected<Int128, CoreError> stored_integer(std::string_view text);

// The stored values in order. Text that is not the stored form (nesting at most 128, white
// space around tokens, nothing after the array) fails with the JSON reader's error and its
// position; a units text that is not an integer with stored_integer's sentence.
std::expected<std::vector<StoredValue>, CoreError> parse_stored_values(std::string_view text);

// Each value as its amount, a space and its unit, joined with " + " ("" for none).
std::string values_text(const std::vector<StoredValue>& values);

// values_text of the parsed stored values.
std::expected<std::string, CoreError> stored_values_text(std::string_view text);

}  // namespace pelcro::review
