#pragma once
// A JSON number of a stored document, kept as written, and its readings as integers of each width.
#include "common/document_messages.hpp"
#include "common/int128.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace pelcro::doc {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// "-" or a digit: the bytes that start a number.
inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// A JSON number as written. Its kind is what the faults name it: an integer (no fraction, no
// exponent) that fits u64 is unsigned_int, one written with a sign that fits i64 is negative_int
// (-0 among them, the integer 0); everything else (fractions, exponents, integers beyond 64 bits)
// is floating.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };
  std::string_view text;
  Kind kind = Kind::unsigned_int;

  // The kind of a well-formed number's text.
  static Kind classify(std::string_view text);

  bool integer_syntax() const;  // no '.', 'e' or 'E'
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<Int128> as_i128() const;  // any integer_syntax text within 128 bits
  double as_f64() const;
  Unexpected unexpected() const;
};

// The number as an integer within [lo, hi], or the fault for the integer type `name`
// ("invalid value: integer `300`, expected u8", "invalid type: floating point `2.5`, expected u8").
std::expected<Int128, JsonError> integer_in_range(const Number& n, Int128 lo, Int128 hi,
                                                  std::string_view name);

}  // namespace pelcro::doc
