#pragma once
// Exact decimals: a signed 128-bit count of units and a scale, within DECIMAL(38, s).
// Nothing here rounds or touches floating point; every operation either gives the exact
// result or says why it cannot.
#include "common/int128.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pelcro {

inline constexpr std::uint8_t kDecimalPrecision = 38;

// 10^38 - 1, the largest magnitude of units a valid decimal holds.
inline constexpr Int128 kDecimalMaxUnits = [] {
  Int128 p = 1;
  for (int i = 0; i < kDecimalPrecision; ++i) p *= 10;
  return p - 1;
}();

// The value is units / 10^scale. Equality is of the representation: 1.50 and 1.5 differ.
struct Decimal {
  Int128 units = 0;
  std::uint8_t scale = 0;

  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// True when the scale is at most 38 and |units| at most 10^38 - 1.
bool is_valid_decimal(const Decimal& d);

// Why a text is not a decimal.
struct DecimalParseError {
  enum class Kind : std::uint8_t { NotANumber, TooLarge, TooManyPlaces };
  Kind kind = Kind::NotANumber;
  std::uint8_t places = 0;  // TooManyPlaces only
  std::uint8_t scale = 0;   // TooManyPlaces only

  // "not a decimal number", "does not fit DECIMAL(38, s)",
  // "has {places} places, more than the scale of {scale}; it would have to be rounded".
  std::string message() const;

  friend bool operator==(const DecimalParseError&, const DecimalParseError&) = default;
};

// Why an arithmetic operation or change of scale has no exact result.
struct DecimalError {
  enum class Kind : std::uint8_t { ScaleAboveCeiling, Overflow, Narrowing };
  Kind kind = Kind::Overflow;
  // ScaleAboveCeiling: the scale asked for. Overflow: the scale of the result.
  std::uint8_t scale = 0;
  // Overflow: the exact product or sum as a plain signed integer text. It is text because the
  // value that overflowed may pass the 128-bit range, which no 128-bit field could hold.
  std::string units;
  std::uint8_t from = 0;  // Narrowing
  std::uint8_t to = 0;    // Narrowing

  // "scale {} exceeds DECIMAL(38, s)", "{units} does not fit DECIMAL(38, {scale})",
  // "narrowing from scale {} to {} would round; only widening is permitted".
  std::string message() const;

  friend bool operator==(const DecimalError&, const DecimalError&) = default;
};

// Plain signed decimal text of a 128-bit integer ("-" when negative, no separators).
std::string format_int128(Int128 v);

// Reads the text form: optional sign, digits, optionally "." and more digits (".5" reads,
// "5." does not). Scale is the number of fraction digits; leading and trailing zeros kept.
std::expected<Decimal, DecimalParseError> parse_decimal(std::string_view text);

// The text form: sign, digits, and a "." before the last `scale` digits (zero-padded).
std::string format_decimal(const Decimal& d);

// Widens to a larger (or equal) scale without rounding.
std::expected<Decimal, DecimalError> rescale(const Decimal& d, std::uint8_t to);

// The exact sum at the larger of the two scales.
std::expected<Decimal, DecimalError> add_decimals(const Decimal& a, const Decimal& b);

// The JSON form of a decimal is {"units": i128, "scale": u8} (members in any order) or
// [units, scale]. The document reader hands over the two members' JSON integer tokens as it
// read them (optional "-", digits); this checks their ranges (no bound of 38 is applied: stored
// values are taken as they are). The error is the reader's description, to which the reader
// adds its position: "number out of range" for units outside 128 bits,
// "invalid value: integer `{}`, expected u8" for a scale outside 0..255.
std::expected<Decimal, std::string> decimal_from_json_members(std::string_view units_text,
                                                              std::string_view scale_text);

// What the reader's "invalid type" and "invalid length" messages name as expected.
inline constexpr std::string_view kDecimalJsonExpected = "struct Decimal";
inline constexpr std::string_view kDecimalJsonArrayExpected = "struct Decimal with 2 elements";

}  // namespace pelcro
