#pragma once
// Unicode-aware text helpers over UTF-8 std::string: white space, code points, cutting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelcro::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view s);

// The index of the first byte at or after `from` that is not ASCII, or s.size(). Stored
// documents are mostly ASCII: the UTF-8 checks pass over it with this, 32 bytes at a time.
std::size_t ascii_end(std::string_view s, std::size_t from);

// Decodes one code point at s[i], advancing i; ill-formed bytes decode as U+FFFD one byte at a
// time.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Number of code points (ill-formed bytes count one each).
std::size_t code_points(std::string_view s);

// Unicode White_Space property.
bool is_white_space(char32_t cp);

// Unicode's upper-case (Lu) and lower-case (Ll) letters, by general category.
bool is_uppercase_letter(char32_t cp);
bool is_lowercase_letter(char32_t cp);

// Trims Unicode White_Space from both ends.
std::string_view trim(std::string_view s);

// Splits on runs of Unicode White_Space; no empty words.
std::vector<std::string_view> split_words(std::string_view s);

// These two give a prefix and mark nothing: a short label, or what an error shows of a text.
// A text an answer serves is cut by cut_with_mark (common/compact_json.hpp), which marks it.

// The longest prefix of at most max_bytes bytes that does not split a UTF-8 character.
std::string_view cut_bytes(std::string_view s, std::size_t max_bytes);

// The first max_chars code points.
std::string_view cut_code_points(std::string_view s, std::size_t max_chars);

// Full Unicode case mapping with the root locale.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// Replaces ill-formed UTF-8 with U+FFFD, for text read from outside.
std::string sanitize_utf8(std::string_view s);

// The characters that can change how a text reads without being seen: the C0 and C1 controls,
// delete, and the bidirectional marks, embeddings, overrides and isolates.
bool is_control_or_bidi_mark(char32_t cp);

// The text with each of those characters shown: a tab as a space, a line feed as U+23CE (⏎),
// any other as U+FFFD (�); every other character as it is. A sentence that quotes a text from
// outside quotes it so, which also keeps NUL out of every sentence the ledger stores.
std::string visible_text(std::string_view s);

}  // namespace pelcro::text
