#pragma once
// Stored documents in their plainest writing (compact, no escapes, short numbers), recognised
// without the document reader: a text recognised here is one every reader of stored documents
// takes as it stands, so a caller may skip the reader for it. A text not recognised says
// nothing; the reader alone words refusals.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelcro::plain {

// No bound on a key's bytes.
inline constexpr std::size_t kAnyKey = static_cast<std::size_t>(-1);

// Whether the text is one JSON value with no white space, strings without escapes or control
// bytes (their other bytes UTF-8), numbers of at most 18 integer digits without an exponent,
// at most `depth` arrays and objects open at once, and no key longer than `key_bound` bytes.
bool is_plain_json(std::string_view text, std::size_t depth, std::size_t key_bound = kAnyKey);

// Whether the text is plain as above and also what compact_json writes, byte for byte, of the
// value any reader of stored documents reads from it: numbers are integers only and each
// object's keys ascend (by their bytes, none twice). Such a text may be served as it stands in
// place of the value read from it.
bool is_written_json(std::string_view text, std::size_t depth, std::size_t key_bound);

// The string whose opening quote is at text[at]: its bytes (no escape, no control byte, UTF-8),
// `at` moved past its closing quote; none otherwise, `at` left as it may be.
std::optional<std::string_view> string_at(std::string_view text, std::size_t& at);

// The integer at text[at] written as 0 or "-"? [1-9] and at most 17 more digits (no "-0"), `at`
// moved past it; none otherwise.
std::optional<std::int64_t> integer_at(std::string_view text, std::size_t& at);

}  // namespace pelcro::plain
