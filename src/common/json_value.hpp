#pragma once
// A stored JSON document read with the document reader (its nesting limit, its placed faults)
// and handed on as an answer's JSON value, its integers exactly as written.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "common/document.hpp"
#include "common/errors.hpp"

namespace pelcro {

// nlohmann::json holds no integer beyond 64 bits, so one read from a stored document is held as a
// binary value of this subtype whose bytes are its text as written ("-" first when negative).
// compact_json writes it back as those digits and argument validation takes it for an integer
// beyond the signed 64-bit range; JSON holding one is written by compact_json only (nlohmann's
// own dump would write it as bytes).
inline constexpr std::uint64_t kWrittenIntegerSubtype = 0x696e74;  // "int"

// The integer whose text is `digits` (an optional "-" and decimal digits).
nlohmann::json written_integer(std::string_view digits);
// The text of such an integer; none for any other value.
std::optional<std::string_view> written_integer_text(const nlohmann::json& value);
// Whether the value is, or holds at any depth, such an integer.
bool holds_written_integer(const nlohmann::json& value);

// Integers keep their exact value: within 64 bits as nlohmann's integers, beyond as written
// integers. Any other number (a fraction, an exponent, -0) becomes the nearest double. A repeated
// member keeps its last value.
nlohmann::json json_from_document(const doc::Value& value);

// The most bytes a key of a stored document read as a value may take: 64 KiB. Its keys reach an
// answer as they stand, and a key is never cut, so a document with a longer one is not read.
inline constexpr std::size_t kDocumentKeyBound = 65'536;

// How such a document is read: nested at most 128 deep, no key longer than kDocumentKeyBound
// ("key longer than 65536 bytes", placed as the reader places its faults).
inline constexpr doc::ReadOptions kDocumentValueOptions{.key_bound = kDocumentKeyBound};

// One JSON value of any kind, read as above, with only white space after it.
std::expected<nlohmann::json, JsonError> parse_json_document(std::string_view text);
// Whether parse_json_document would read the text: the same fault where it fails, no tree built.
inline std::expected<void, JsonError> check_json_document(std::string_view text) {
  return doc::check_value(text, kDocumentValueOptions);
}

}  // namespace pelcro
