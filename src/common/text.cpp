/*
 * Handles UTF-8 text by byte offsets, with next_code_point as the one decoder the other functions
 * step through. A malformed byte is read as U+FFFD and passed one byte at a time, so every such
 * loop moves forward on any input. Trimming, splitting and cutting return views into the caller's
 * text, which must outlive them; the case and clean-up functions build new strings. Case mapping
 * and the character classes answer ASCII themselves and ask ICU for the rest.
 */
#include "common/text.hpp"

#include "common/unicode_library.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelcro::text {

// Gives the offset of the first byte at or after `from` that is not ASCII, or the size when there
// is none. `from` must not exceed the size, or the unsigned n - i would wrap. Each loop takes over
// where the wider one before it stopped.
std::size_t ascii_end(std::string_view s, std::size_t from) {
  // The top bit of each of the eight bytes, which is clear in ASCII; the test is the same in
  // either byte order.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixty-four bytes are tested with one branch where the processor has 16-byte registers.
  for (; n - i >= 64; i += 64) {
    const auto* q = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                     _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
    // The mask gathers the top bit of each byte, so it is zero only when all 64 bytes are ASCII.
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  // Four words are tested with one branch; the word then the byte find where the run ends.
  for (std::uint64_t w[4]; n - i >= sizeof w; i += sizeof w) {
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
  }
  for (std::uint64_t word; n - i >= sizeof word; i += sizeof word) {
    std::memcpy(&word, p + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = ascii_end(s, 0); i < s.size(); i = ascii_end(s, i)) {
    const std::size_t at = i;
    // U+FFFD may really stand in the text, as three bytes; a decoding error gives the same value
    // but moves on by one byte, which tells them apart.
    if (next_code_point(s, i) == 0xFFFD && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

// `i` must be below the size, since the decoder reads its first byte without a check.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // U8_NEXT works on int32 offsets; decode from a window so long texts work too.
  const std::size_t window = std::min<std::size_t>(s.size() - i, 4);
  int32_t k = 0;
  UChar32 c;
  U8_NEXT(p + i, k, static_cast<int32_t>(window), c);
  if (c < 0) {
    // Only one byte is passed, whatever the decoder consumed: a sequence cut short to E2 82 gives
    // two U+FFFD, one for each byte.
    i += 1;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(k);
  return static_cast<char32_t>(c);
}

// Expects a valid code point, as nothing here checks it. U+20AC takes the three-byte form: E2, 82,
// AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Each malformed byte counts as one.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

// ASCII is answered here, so that ICU is loaded only for text beyond it.
bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return unicode_library().is_white_space(static_cast<UChar32>(cp)) != 0;
}

bool is_uppercase_letter(char32_t cp) {
  if (cp < 0x80) return cp >= U'A' && cp <= U'Z';
  return unicode_library().char_type(static_cast<UChar32>(cp)) == U_UPPERCASE_LETTER;
}
bool is_lowercase_letter(char32_t cp) {
  if (cp < 0x80) return cp >= U'a' && cp <= U'z';
  return unicode_library().char_type(static_cast<UChar32>(cp)) == U_LOWERCASE_LETTER;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    // Decoding moves a copy of the offset, so `start` stays before the first character that is not
    // white space.
    std::size_t j = start;
    if (!is_white_space(next_code_point(s, j))) break;
    start = j;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t b = end - 1;
    while (b > start && (static_cast<uint8_t>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    // The step back covers at most four bytes. When decoding from there does not end exactly at
    // `end`, the tail is malformed and is kept.
    std::size_t j = b;
    char32_t cp = next_code_point(s, j);
    if (j != end || !is_white_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (is_white_space(cp)) {
      if (word_start != std::string_view::npos) {
        // `at` is where the white space begins, so the word ends before it; a run of white space
        // adds no empty words.
        words.push_back(s.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string_view cut_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out, so a continuation byte there means a character would be
  // split. "a€" is 4 bytes; cut to 3, it backs off to 1 and gives "a".
  std::size_t end = max_bytes;
  // Never end inside a character: back off over continuation bytes.
  while (end > 0 && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view cut_code_points(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < s.size(); ++n) next_code_point(s, i);
  return s.substr(0, i);
}

namespace {
std::string map_case(std::string_view s, bool upper) {
  // The root locale maps ASCII letters to ASCII letters and nothing else in ASCII.
  if (std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const UnicodeLibrary& icu = unicode_library();
  std::u16string in;
  // UTF-16 never takes more units than UTF-8 takes bytes, so this is enough.
  in.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    UChar buf[2];
    int32_t k = 0;
    U16_APPEND_UNSAFE(buf, k, static_cast<UChar32>(cp));
    in.append(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(k));
  }
  // Case mapping can lengthen a text, as "ß" becomes "SS", and one unit grows to three at most.
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto* src = reinterpret_cast<const UChar*>(in.data());
  auto* dst = reinterpret_cast<UChar*>(out.data());
  int32_t len = upper ? icu.to_upper(dst, static_cast<int32_t>(out.size()), src,
                                     static_cast<int32_t>(in.size()), "", &status)
                      : icu.to_lower(dst, static_cast<int32_t>(out.size()), src,
                                     static_cast<int32_t>(in.size()), "", &status);
  // The text comes back unmapped, with its malformed bytes as they were; a successful mapping has
  // turned those into U+FFFD.
  if (U_FAILURE(status)) return std::string(s);
  std::string result;
  result.reserve(static_cast<std::size_t>(len));
  for (int32_t k = 0; k < len;) {
    UChar32 c;
    U16_NEXT(dst, k, len, c);
    append_utf8(result, static_cast<char32_t>(c));
  }
  return result;
}
}  // namespace

std::string to_upper(std::string_view s) { return map_case(s, true); }
std::string to_lower(std::string_view s) { return map_case(s, false); }

std::string sanitize_utf8(std::string_view s) {
  if (is_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // Each malformed byte becomes the three bytes of U+FFFD, so the result can outgrow the input.
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_code_point(s, i));
  return out;
}

// Besides the control characters, these are the invisible marks that change the direction in which
// text is shown.
bool is_control_or_bidi_mark(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string visible_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    // Tab and newline are themselves control characters, so they are tested first; a carriage
    // return gets no such case and becomes U+FFFD.
    if (cp == U'\t') {
      cp = U' ';
    } else if (cp == U'\n') {
      cp = U'\u23CE';
    } else if (is_control_or_bidi_mark(cp)) {
      cp = U'\uFFFD';
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace pelcro::text
