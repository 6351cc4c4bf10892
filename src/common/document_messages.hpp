#pragma once
// The words of the document reader's faults, without a position (the lexer and the reader add it).
//
// They are this system's own wording of faults in its stored documents, what their readers have
// always reported: "missing field `scale`",
// "invalid type: string \"x\", expected u8", "trailing characters", ...
#include "common/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pelcro::doc {

using Status = std::expected<void, JsonError>;

inline std::unexpected<JsonError> fail(JsonError e) { return std::unexpected(std::move(e)); }

// What was found, in the faults' words: "integer `300`", "string \"x\"", "null", "map", ...
struct Unexpected {
  std::string text;

  static Unexpected boolean(bool b);
  static Unexpected unsigned_int(std::uint64_t v);
  static Unexpected signed_int(std::int64_t v);
  static Unexpected floating(double v);  // "floating point `2.5`", "floating point `1000.0`"
  static Unexpected string(std::string_view s);
  static Unexpected unit();  // "null"
  static Unexpected seq();   // "sequence"
  static Unexpected map();   // "map"
  static Unexpected unit_variant();
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

JsonError custom(std::string description);
JsonError missing_field(std::string_view name);    // "missing field `x`"
JsonError duplicate_field(std::string_view name);  // "duplicate field `x`"
// "unknown field `x`, expected one of ..." ("..., there are no fields" when fields is empty).
JsonError unknown_field(std::string_view name, std::span<const std::string_view> fields);
// "unknown variant `x`, expected one of ..." ("..., there are no variants" when empty).
JsonError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
JsonError invalid_type(const Unexpected& found, std::string_view expected);
JsonError invalid_value(const Unexpected& found, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);

// "{expecting} with 1 element", "{expecting} with 4 elements".
std::string with_elements(std::string_view expecting, std::size_t n);
// "1 element in sequence", "2 elements in sequence".
std::string in_sequence(std::size_t n);

// The words for faults of the text itself.
namespace words {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlChar =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingChars = "trailing characters";
inline constexpr std::string_view kRecursion = "recursion limit exceeded";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
}  // namespace words

}  // namespace pelcro::doc
