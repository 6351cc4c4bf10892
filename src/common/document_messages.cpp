/*
 * Builds the texts of the reader's faults and returns them as JsonError values whose line and
 * column are 0, so that the lexer can place them later. A mismatch is worded in two steps: an
 * Unexpected factory describes what was found, and invalid_type or invalid_value joins it to what
 * was expected. Floats and strings go through helpers that fix how they are shown, since their
 * text becomes part of the message.
 */
#include "common/document_messages.hpp"

#include "common/text.hpp"
#include "common/unicode_library.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace pelcro::doc {
namespace {

// The shortest text that reads back as d, laid out as the faults show a float: written out, with
// at least one fractional digit, from 1e-5 up to below 1e16, else as digits and an exponent
// without "+" or padding (2.5, 1000.0, 1e21, 1.8446744073709552e19, 0.0001, 1e-7).
std::string float_text(double d) {
  // NaN and the infinities must leave first, because the code below relies on an "e" in the
  // converted text.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Negative zero also equals 0, so its sign has to be asked for separately.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double, at
  // most 17 of them, so the buffer has ample room.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits(1, s[0]);
  // With one digit the "e" is at index 1; otherwise index 1 is the point, which is left out.
  // "2.5e+00" gives the digits "25".
  if (e > 1) digits += s.substr(2, e - 2);
  std::string_view exp_text = s.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  // from_chars does not accept a leading "+", so the sign is taken off here and applied
  // afterwards.
  if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |d| < 10^kk
  // k is the number of zeros needed after the digits to reach the units place; below 0, some
  // digits belong behind the point.
  const int k = kk - length;
  // For 1000.0 the digits are "1", kk is 4 and k is 3, which gives "1000.0". At 1e16 kk is 17 and
  // the exponent form takes over.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += fmt::format("{}e{}", digits, kk - 1);
  } else {
    out += fmt::format("{}.{}e{}", digits[0], std::string_view(digits).substr(1), kk - 1);
  }
  return out;
}

// The code points a fault escapes when it shows an unexpected string (as \u{..}): controls,
// formats, separators other than the space, unassigned and private-use ones, grapheme extenders.
bool escaped_when_shown(char32_t cp) {
  // In ASCII only the controls are (no extenders; the space is the one separator shown).
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
  const text::UnicodeLibrary& icu = text::unicode_library();
  const auto c = static_cast<UChar32>(cp);
  // Asked before the category, because combining marks such as U+0301 belong to none of the
  // categories listed below and would be shown as they are.
  if (icu.has_binary_property(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (icu.char_type(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    // Other spaces, such as the no-break space U+00A0, look like a plain one, so they are escaped.
    case U_SPACE_SEPARATOR: return cp != U' ';
    default: return false;
  }
}

std::string shown_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    // Moves i past the code point it reads, so start to i are the bytes of that one character.
    const char32_t cp = text::next_code_point(s, i);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (escaped_when_shown(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out += s.substr(start, i - start);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// fmt writes a bool as true or false, not as 1 or 0.
Unexpected Unexpected::boolean(bool b) { return {fmt::format("boolean `{}`", b)}; }
Unexpected Unexpected::unsigned_int(std::uint64_t v) { return {fmt::format("integer `{}`", v)}; }
Unexpected Unexpected::signed_int(std::int64_t v) { return {fmt::format("integer `{}`", v)}; }
Unexpected Unexpected::floating(double v) {
  return {fmt::format("floating point `{}`", float_text(v))};
}
// The text is copied into the message, so the view, and a scratch buffer behind it, may go away
// afterwards.
Unexpected Unexpected::string(std::string_view s) { return {"string " + shown_quoted(s)}; }
Unexpected Unexpected::unit() { return {"null"}; }
Unexpected Unexpected::seq() { return {"sequence"}; }
Unexpected Unexpected::map() { return {"map"}; }
Unexpected Unexpected::unit_variant() { return {"unit variant"}; }

// No names give an empty text, which would leave a sentence unfinished after "expected";
// unknown_field and unknown_variant therefore word that case themselves.
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return {};
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

JsonError custom(std::string description) { return JsonError{std::move(description), 0, 0}; }

JsonError missing_field(std::string_view name) {
  return custom(fmt::format("missing field `{}`", name));
}

JsonError duplicate_field(std::string_view name) {
  return custom(fmt::format("duplicate field `{}`", name));
}

JsonError unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  if (fields.empty()) return custom(fmt::format("unknown field `{}`, there are no fields", name));
  return custom(fmt::format("unknown field `{}`, expected {}", name, one_of(fields)));
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty())
    return custom(fmt::format("unknown variant `{}`, there are no variants", name));
  return custom(fmt::format("unknown variant `{}`, expected {}", name, one_of(variants)));
}

JsonError invalid_type(const Unexpected& found, std::string_view expected) {
  return custom(fmt::format("invalid type: {}, expected {}", found.text, expected));
}

JsonError invalid_value(const Unexpected& found, std::string_view expected) {
  return custom(fmt::format("invalid value: {}, expected {}", found.text, expected));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return custom(fmt::format("invalid length {}, expected {}", length, expected));
}

// Only exactly 1 takes the singular; 0 gives "0 elements".
std::string with_elements(std::string_view expecting, std::size_t n) {
  return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

std::string in_sequence(std::size_t n) {
  return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

}  // namespace pelcro::doc
