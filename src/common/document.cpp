/*
 * Reads typed data out of JSON, either straight from a text or from an already buffered Value, and
 * words and places its faults as serde_json does. Each Reader method branches on value_mode_: a
 * text read goes through begin(), looks at the first byte and moves pos_ on, while a buffered read
 * takes next_ once. Containers are walked with callbacks; colon_pending_ and value_pending_ record
 * what a callback has not yet consumed, so that the walk can skip it. A fault starts without a
 * position and gets one from the innermost text read or container that handles it. After the
 * outermost value, finish() checks that nothing but white space is left.
 */
#include "common/document.hpp"

#include "common/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pelcro::doc {
namespace {

// Holds the magnitude of a 128-bit number while its digits are gathered: 2^127, the magnitude of
// the most negative value, does not fit the signed type.
__extension__ typedef unsigned __int128 UInt128;

// Means "not found" for the index searches and "nothing hidden" for a reader's hide_ and a Slot's
// hide.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// serde_json's words for faults of the text itself.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingChars = "trailing characters";
constexpr std::string_view kRecursion = "recursion limit exceeded";

constexpr std::string_view kVariantIdentifier = "variant identifier";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole view must be digits that fit 64 bits: an empty view, a sign, any other character or a
// value past 18446744073709551615 gives none.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Decides the kind from the spelling alone, for a text already checked as a JSON number.
// 18446744073709551615 is unsigned_int and one more is floating; -9223372036854775808 is
// negative_int and one less is floating; 1.0 and 1e2 are floating though their values are whole.
Number::Kind classify(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (text.find_first_of(".eE") != std::string_view::npos) return Number::Kind::floating;
  auto magnitude = parse_u64(negative ? text.substr(1) : text);
  if (!magnitude) return Number::Kind::floating;
  if (!negative) return Number::Kind::unsigned_int;
  // serde_json reads -0 and anything below i64's range as a float.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (*magnitude == 0 || *magnitude > kMinMagnitude) return Number::Kind::floating;
  return Number::Kind::negative_int;
}

// The shortest text that reads back as d, laid out as Rust's ryu crate lays it out
// (2.5, 1000.0, 1e21, 1.8446744073709552e19, 0.0001, 1e-7), which is how serde_json shows floats.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as d, such as "2.5e+00".
  // A double needs at most 17 digits with a sign, a point and an exponent, so the buffer holds any
  // result.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  // Joins the digits without their point: "2.5e+00" gives "25". A single digit, as in "1e+21", has
  // no point after it, so there is nothing more to take.
  std::string digits(1, s[0]);
  if (e > 1) digits += s.substr(2, e - 2);
  std::string_view exp_text = s.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  // from_chars takes no leading "+", so the sign is dropped here in both cases and put back below.
  if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;

  const int length = static_cast<int>(digits.size());
  // kk is where the point falls, counted from the first digit, and k how many zeros are needed to
  // reach it. For 1000 the digits are "1" and the exponent 3, so kk is 4 and k is 3: "1", "000",
  // ".0".
  const int kk = exponent + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 2.5 has "25" and kk 1, giving "2", ".", "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // A small number is written out down to kk -4: 0.0001 has kk -3, so three zeros go before its
    // "1". 1e-6 has kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += fmt::format("{}e{}", digits, kk - 1);
  } else {
    // With several digits the point follows the first one: 18446744073709551616 has kk 20, past
    // the limit of 16, and becomes 1.8446744073709552e19.
    out += fmt::format("{}.{}e{}", digits[0], std::string_view(digits).substr(1), kk - 1);
  }
  return out;
}

// Rust's Debug escaping of a str: what serde shows for an unexpected string.
bool escaped_in_debug(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // A combining mark such as U+0301 would join the character or quote printed before it, so it is
  // shown by its number.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != U' ';
    default:
      return false;
  }
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    // next_code_point moves i past the character it gives, so start to i are that character's own
    // bytes, copied below when it needs no escape.
    const char32_t cp = text::next_code_point(s, i);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (escaped_in_debug(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out += s.substr(start, i - start);
        }
    }
  }
  out += '"';
  return out;
}

std::string with_elements(std::string_view expecting, std::size_t n) {
  return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

std::string in_sequence(std::size_t n) {
  return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

// Gives the first match by a linear search, or npos. The position is the variant number that
// callers of the enum reads receive.
std::size_t index_of(std::span<const std::string_view> names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? npos : static_cast<std::size_t>(it - names.begin());
}

std::size_t field_index(std::span<const Field> fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return npos;
}

// The names are views of the fields' own, gathered only when an unknown field is refused and its
// message has to list what was expected.
std::vector<std::string_view> field_names(std::span<const Field> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const Field& f : fields) names.push_back(f.name);
  return names;
}

// Gives an error in a form that converts to any result type here, so one return works in functions
// giving a Status, a Number or a Value.
std::unexpected<JsonError> fail(JsonError e) { return std::unexpected(std::move(e)); }

// Which of a record's fields have been met; records rarely have more than 64.
class Seen {
 public:
  // Up to 64 fields one word serves and nothing is allocated. An empty more_ is what tells test()
  // and set() to use that word, so an index stays below 64 there and the shift stays within its
  // width.
  explicit Seen(std::size_t n) {
    if (n > 64) more_.assign(n, false);
  }
  bool test(std::size_t i) const { return more_.empty() ? (bits_ >> i) & 1U : more_[i]; }
  void set(std::size_t i) {
    if (more_.empty()) bits_ |= std::uint64_t{1} << i;
    else more_[i] = true;
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> more_;
};

// Checks a number against an integer type's range, in serde's words.
std::expected<Int128, JsonError> in_range(const Number& n, Int128 lo, Int128 hi, std::string_view name) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: {
      // classify() gives this kind only to text that as_u64() can read, so the result is there to
      // be dereferenced.
      const std::uint64_t v = *n.as_u64();
      // A value that is not negative is held against hi alone, and a negative one below against lo
      // alone, so lo must not be above zero nor hi below it. For u8, 300 and -1 are both an
      // invalid value.
      if (static_cast<Int128>(v) <= hi) return static_cast<Int128>(v);
      return fail(invalid_value(Unexpected::unsigned_int(v), name));
    }
    case Number::Kind::negative_int: {
      const std::int64_t v = *n.as_i64();
      if (static_cast<Int128>(v) >= lo) return static_cast<Int128>(v);
      return fail(invalid_value(Unexpected::signed_int(v), name));
    }
    case Number::Kind::floating:
      break;
  }
  // A number with a fraction or exponent is a wrong type rather than a wrong value, even when
  // whole: 1e2 for u8 gives "invalid type: floating point `100.0`, expected u8".
  return fail(invalid_type(Unexpected::floating(n.as_f64()), name));
}

// The part of a buffered value a reader may see: an object without its hidden member, an array
// without its leading elements.
Value visible_copy(const Value& v, std::size_t hide) {
  // hide is the index of one member in an object but a count of leading elements in an array.
  Value out;
  out.kind = v.kind;
  if (v.kind == Value::Kind::object) {
    out.members.reserve(v.members.size());
    for (std::size_t i = 0; i < v.members.size(); ++i) {
      if (i != hide) out.members.push_back(v.members[i]);
    }
  } else if (v.kind == Value::Kind::array) {
    // Called only when something is hidden: npos here would be cut to the array's size and drop
    // every element.
    out.items.assign(v.items.begin() + static_cast<std::ptrdiff_t>(std::min(hide, v.items.size())), v.items.end());
  } else {
    out = v;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages

Unexpected Unexpected::boolean(bool b) { return {fmt::format("boolean `{}`", b)}; }
Unexpected Unexpected::unsigned_int(std::uint64_t v) { return {fmt::format("integer `{}`", v)}; }
Unexpected Unexpected::signed_int(std::int64_t v) { return {fmt::format("integer `{}`", v)}; }
// float_text keeps a whole float recognisable: 1e2 is shown as `100.0`, where fmt's own form would
// look like an integer.
Unexpected Unexpected::floating(double v) { return {fmt::format("floating point `{}`", float_text(v))}; }
Unexpected Unexpected::string(std::string_view s) { return {"string " + debug_quoted(s)}; }
Unexpected Unexpected::unit() { return {"null"}; }
Unexpected Unexpected::seq() { return {"sequence"}; }
Unexpected Unexpected::map() { return {"map"}; }
Unexpected Unexpected::unit_variant() { return {"unit variant"}; }

// One name stands alone, two are joined by "or", and more are listed as "one of `a`, `b`, `c`". No
// names give an empty text, so the callers below word that case themselves.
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

JsonError missing_field(std::string_view name) { return custom(fmt::format("missing field `{}`", name)); }

JsonError duplicate_field(std::string_view name) { return custom(fmt::format("duplicate field `{}`", name)); }

JsonError unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  if (fields.empty()) return custom(fmt::format("unknown field `{}`, there are no fields", name));
  return custom(fmt::format("unknown field `{}`, expected {}", name, one_of(fields)));
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty()) return custom(fmt::format("unknown variant `{}`, there are no variants", name));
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

// ---------------------------------------------------------------------------------------------
// Numbers and values

bool Number::integer_syntax() const { return text.find_first_of(".eE") == std::string_view::npos; }

std::optional<std::uint64_t> Number::as_u64() const {
  if (kind != Kind::unsigned_int) return std::nullopt;
  return parse_u64(text);
}

// Also gives an unsigned number when it fits, up to 9223372036854775807; past that, and for a
// floating one, none.
std::optional<std::int64_t> Number::as_i64() const {
  if (kind == Kind::floating) return std::nullopt;
  if (kind == Kind::negative_int) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
  }
  auto u = parse_u64(text);
  if (!u || *u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*u);
}

// Works from the digits and ignores kind, since a number between the 64-bit and 128-bit ranges is
// classed as floating. A fraction, an exponent, a bare "-" or a value out of range gives none.
std::optional<Int128> Number::as_i128() const {
  if (text.empty() || !integer_syntax()) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  const UInt128 top = UInt128{1} << 127;
  // The negative side reaches one further than the positive: 2^127 against 2^127 - 1.
  const UInt128 limit = negative ? top : top - 1;
  UInt128 m = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so m never passes the limit. The largest positive value ends in
    // 727: once m ends in 572 a final 7 gives (limit - 7) / 10 equal to m and passes, while an 8
    // gives one less and is refused.
    if (m > (limit - d) / 10) return std::nullopt;
    m = m * 10 + d;
  }
  if (!negative) return static_cast<Int128>(m);
  if (m == top) return static_cast<Int128>(~(top - 1));  // the most negative value, without negating it
  return -static_cast<Int128>(m);
}

double Number::as_f64() const {
  // The text is a view that may have more of the document right after it, and strtod needs a NUL
  // to stop at. A magnitude too large comes back as infinity, which the number reader turns into
  // an out-of-range fault.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::unsigned_int: return Unexpected::unsigned_int(*as_u64());
    case Kind::negative_int: return Unexpected::signed_int(*as_i64());
    case Kind::floating: break;
  }
  return Unexpected::floating(as_f64());
}

Unexpected Value::unexpected() const {
  switch (kind) {
    case Kind::null: return Unexpected::unit();
    case Kind::boolean: return Unexpected::boolean(boolean);
    case Kind::number: return number().unexpected();
    case Kind::string: return Unexpected::string(text);
    case Kind::array: return Unexpected::seq();
    case Kind::object: break;
  }
  return Unexpected::map();
}

// Gives the first member of that key, since a parsed object keeps repeated keys; null when there
// is none, as for a value that is no object. The pointer lasts only as long as members is left
// unchanged.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The reader's workings. Text faults are placed as serde_json places them: "here" is the last byte
// read (its column), "ahead" the byte about to be read.

struct ReaderAccess {
  using Text = std::string_view;

  // --- positions and faults

  static JsonError at(const Reader& r, std::size_t index, std::string_view description) {
    JsonError e{std::string(description), 0, 0};
    std::size_t line_start = 0;
    // At index 0, index - 1 would wrap round and the search would start from the end of the text.
    if (index > 0) {
      const std::size_t nl = r.text_.rfind('\n', index - 1);
      if (nl != Text::npos) line_start = nl + 1;
    }
    e.line = 1 + static_cast<std::uint64_t>(std::count(r.text_.begin(), r.text_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    e.column = index - line_start;
    return e;
  }
  // Uses pos_ as it stands, so a caller that blames a byte has to step past it first.
  static std::unexpected<JsonError> here(const Reader& r, std::string_view d) { return fail(at(r, r.pos_, d)); }
  static std::unexpected<JsonError> ahead(const Reader& r, std::string_view d) {
    // Names the byte at pos_ without consuming it; at the end of the text the position stays on
    // the last byte. In `[1 2]` the 2 is at index 3 and is reported as column 4.
    return fail(at(r, std::min(r.text_.size(), r.pos_ + 1), d));
  }

  // A fault without a position raised inside an object or array of the text: serde_json first
  // looks for the container's end (consuming a "}" or "]", or a "," and the white space after it)
  // and then places the fault where it stands.
  static JsonError placed_in_object(Reader& r, JsonError e) {
    // A placed error passes through unchanged, so the position set deepest inside is the one
    // reported.
    if (e.line != 0) return e;
    // done() runs with the reader still at "}", so a field missing from `{"a":1}` is reported at
    // column 7, after the brace, not at 6.
    if (skip_ws(r) == '}') ++r.pos_;
    return r.located(std::move(e));
  }
  static JsonError placed_in_array(Reader& r, JsonError e) {
    if (e.line != 0) return e;
    const int c = skip_ws(r);
    if (c == ']') {
      ++r.pos_;
    } else if (c == ',') {
      ++r.pos_;
      skip_ws(r);
    }
    return r.located(std::move(e));
  }

  // --- bytes

  static int skip_ws(Reader& r) {
    const Text t = r.text_;
    while (r.pos_ < t.size()) {
      const char c = t[r.pos_];
      // Gives the next byte without consuming it. The cast keeps bytes from 0x80 up positive, so
      // none is mistaken for the -1 that means the end.
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++r.pos_;
    }
    return -1;
  }

  static Status colon(Reader& r) {
    // Cleared before looking, so the ":" is asked for once: when peek() has already taken it, the
    // read that follows goes straight to the value.
    r.colon_pending_ = false;
    const int c = skip_ws(r);
    if (c == ':') {
      ++r.pos_;
      return {};
    }
    return c < 0 ? ahead(r, kEofObject) : ahead(r, kExpectedColon);
  }

  // Starts reading one value: the pending ":" of its member, white space, not the end.
  static std::expected<int, JsonError> begin(Reader& r) {
    if (r.colon_pending_) {
      if (auto s = colon(r); !s) return fail(s.error());
    }
    // Marks the value as taken. Left set, the container's walk would later skip a second value in
    // its place. peek() does not clear it, so a value only peeked at is still skipped.
    r.value_pending_ = false;
    const int c = skip_ws(r);
    if (c < 0) return ahead(r, kEofValue);
    return c;
  }

  // Gives back the level that enter() took, on every way out of the container. Make one only after
  // enter() has succeeded, since a refused enter() leaves depth_ as it was.
  struct Nesting {
    Reader& r;
    ~Nesting() { --r.depth_; }
  };
  // Steps into an array or object at the current byte.
  static Status enter(Reader& r) {
    // The limit is the number of containers open at once: with a depth of 2, the third "[" of
    // "[[[" is refused before it is consumed.
    if (r.depth_ >= r.options_.depth) return ahead(r, kRecursion);
    ++r.depth_;
    ++r.pos_;
    return {};
  }

  // The caller has consumed the first letter. "nul" at the end of the text is an EOF fault, while
  // "nulx" is an expected-ident fault placed on the x.
  static Status ident(Reader& r, std::string_view rest) {
    for (const char want : rest) {
      if (r.pos_ >= r.text_.size()) return here(r, kEofValue);
      if (r.text_[r.pos_++] != want) return here(r, kExpectedIdent);
    }
    return {};
  }

  // --- strings

  static std::expected<std::uint32_t, JsonError> hex4(Reader& r) {
    const Text t = r.text_;
    // pos_ is at most the size, so the difference cannot wrap. Too few bytes is an unfinished
    // string, placed at the end of the text whatever those bytes are.
    if (t.size() - r.pos_ < 4) {
      r.pos_ = t.size();
      return here(r, kEofString);
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = t[r.pos_ + k];
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else ok = false;
      // A bad digit adds 0 and the loop goes on; ok refuses the result after all four bytes are
      // consumed, so the position is after the fourth rather than on the bad one.
      v = v * 16 + d;
    }
    r.pos_ += 4;
    if (!ok) return here(r, kInvalidEscape);
    return v;
  }

  // After "\u". Only a string being read checks its surrogates; one being skipped does not.
  static Status unicode_escape(Reader& r, std::string* out, bool validate) {
    auto first = hex4(r);
    if (!first) return fail(first.error());
    if (!validate) return {};
    std::uint32_t cp = *first;
    // A trailing surrogate with no leading one before it stands for no character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return here(r, kLoneSurrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const Text t = r.text_;
      for (const char want : {'\\', 'u'}) {
        if (r.pos_ >= t.size()) return here(r, kEofString);
        if (t[r.pos_++] != want) return here(r, kEndOfHexEscape);
      }
      auto second = hex4(r);
      if (!second) return fail(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return here(r, kLoneSurrogate);
      cp = (((cp - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000;
    }
    if (out) text::append_utf8(*out, static_cast<char32_t>(cp));
    return {};
  }

  // After the opening quote. Gives the text: a view into the document when it holds no escape,
  // else *scratch. With scratch null the string is only checked and skipped.
  static std::expected<Text, JsonError> string(Reader& r, std::string* scratch) {
    const Text t = r.text_;
    const bool reading = scratch != nullptr;
    // One scratch serves all the keys of an object, so what the previous key left in it is dropped
    // here.
    if (reading) scratch->clear();
    const std::size_t start = r.pos_;
    bool escaped = false;
    bool ill_formed = false;  // reported, as serde_json does, once the string has closed
    while (true) {
      // A run is a stretch with no escape in it. For `a\nb` the run "a" is appended at the
      // backslash, the newline after it, and the run "b" at the closing quote.
      const std::size_t run = r.pos_;
      std::size_t i = run;
      bool high = false;
      while (i < t.size()) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c >= 0x80;
        ++i;
      }
      if (i >= t.size()) {
        r.pos_ = t.size();
        return here(r, kEofString);
      }
      // Only a run with a byte from 0x80 up needs the check. A run ends at an ASCII byte, so
      // checking runs apart cannot split a well-formed character.
      if (reading && high && !text::is_utf8(t.substr(run, i - run))) ill_formed = true;
      const char c = t[i];
      if (c == '"') {
        r.pos_ = i + 1;
        if (!reading) return Text{};
        if (ill_formed) return here(r, kInvalidCodePoint);
        // Without an escape nothing is copied; the view stays valid only as long as the document's
        // text.
        if (!escaped) return t.substr(start, i - start);
        scratch->append(t.substr(run, i - run));
        return Text(*scratch);
      }
      if (c != '\\') {
        // The control character is consumed first, so that the position names it.
        r.pos_ = i + 1;
        return here(r, kControlChar);
      }
      if (reading) scratch->append(t.substr(run, i - run));
      escaped = true;
      r.pos_ = i + 1;
      if (r.pos_ >= t.size()) return here(r, kEofString);
      const char e = t[r.pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u':
          if (auto s = unicode_escape(r, scratch, reading); !s) return fail(s.error());
          // unicode_escape has already appended its character, so the push_back below the switch
          // must be passed over.
          continue;
        default:
          return here(r, kInvalidEscape);
      }
      if (reading) scratch->push_back(plain);
    }
  }

  // --- numbers

  // At "-" or a digit. A number being skipped is only checked for its form, as serde_json does.
  static std::expected<Number, JsonError> number(Reader& r, bool skipping) {
    // The text must have a byte at pos_, as begin() or skip_ws() has shown by the time this is
    // called.
    const Text t = r.text_;
    const std::size_t start = r.pos_;
    auto digits = [&] {
      while (r.pos_ < t.size() && is_digit(t[r.pos_])) ++r.pos_;
    };
    if (t[r.pos_] == '-') ++r.pos_;
    // A number cut short by the end of the text is an EOF fault when read but an invalid number
    // when skipped; the same choice is made after "." and after the exponent's sign.
    if (r.pos_ >= t.size()) return here(r, skipping ? kInvalidNumber : kEofValue);
    const char lead = t[r.pos_++];
    if (lead == '0') {
      // A leading zero ends the integer part: "01" is refused at the 1, while "0", "0.5" and "0e1"
      // go on.
      if (r.pos_ < t.size() && is_digit(t[r.pos_])) return ahead(r, kInvalidNumber);
    } else if (lead >= '1' && lead <= '9') {
      digits();
    } else {
      return here(r, kInvalidNumber);
    }
    if (r.pos_ < t.size() && t[r.pos_] == '.') {
      ++r.pos_;
      const std::size_t first = r.pos_;
      digits();
      // A point needs a digit after it: "1.x" is an invalid number at the x, and "1." at the end
      // of a text being read is an EOF fault.
      if (r.pos_ == first) return ahead(r, (skipping || r.pos_ < t.size()) ? kInvalidNumber : kEofValue);
    }
    if (r.pos_ < t.size() && (t[r.pos_] == 'e' || t[r.pos_] == 'E')) {
      ++r.pos_;
      if (r.pos_ < t.size() && (t[r.pos_] == '+' || t[r.pos_] == '-')) ++r.pos_;
      if (r.pos_ >= t.size()) return here(r, skipping ? kInvalidNumber : kEofValue);
      if (!is_digit(t[r.pos_++])) return here(r, kInvalidNumber);
      digits();
    }
    // The number's text is a view into the document; the kind given here is a filler until
    // classify() has seen the whole spelling.
    Number n{t.substr(start, r.pos_ - start), Number::Kind::unsigned_int};
    n.kind = classify(n.text);
    // 1e400 is well formed but reads as infinity. An integer of hundreds of digits is classed as
    // floating and is refused here too.
    if (!skipping && n.kind == Number::Kind::floating && !std::isfinite(n.as_f64())) return here(r, kOutOfRange);
    return n;
  }

  // --- "invalid type" at a value of the text that is not what was expected: serde_json reads a
  // scalar first (placing the fault after it) and leaves a container unread (placing the fault
  // before it).
  static std::unexpected<JsonError> invalid_here(Reader& r, int c, std::string_view expected) {
    Unexpected found;
    // A scalar that is itself malformed gives its own fault and not the type mismatch: "nul" where
    // a string is expected reports the unfinished null.
    switch (c) {
      case 'n':
        ++r.pos_;
        if (auto s = ident(r, "ull"); !s) return fail(s.error());
        found = Unexpected::unit();
        break;
      case 't':
      case 'f': {
        ++r.pos_;
        const bool b = c == 't';
        if (auto s = ident(r, b ? "rue" : "alse"); !s) return fail(s.error());
        found = Unexpected::boolean(b);
        break;
      }
      case '"': {
        ++r.pos_;
        std::string scratch;
        auto s = string(r, &scratch);
        if (!s) return fail(s.error());
        found = Unexpected::string(*s);
        break;
      }
      // pos_ stays on the bracket, so a list at the very start of the text is placed at column 0;
      // a wrong string `"ab"` there is placed at column 4, after its quote.
      case '[': found = Unexpected::seq(); break;
      case '{': found = Unexpected::map(); break;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          auto n = number(r, false);
          if (!n) return fail(n.error());
          found = n->unexpected();
          break;
        }
        return ahead(r, kExpectedValue);
    }
    return fail(r.located(invalid_type(found, expected)));
  }

  // --- sequences and maps of the text, as serde_json walks them

  static std::expected<bool, JsonError> next_element(Reader& r, bool& first) {
    const int c = skip_ws(r);
    if (c < 0) return ahead(r, kEofList);
    // The "]" is left in place for end_array() to consume, here and for an empty array.
    if (c == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') return ahead(r, kExpectedListEnd);
    ++r.pos_;
    const int d = skip_ws(r);
    // A "]" straight after the comma has its own wording, so `[1,]` is a trailing comma and not a
    // missing value.
    if (d == ']') return ahead(r, kTrailingComma);
    if (d < 0) return ahead(r, kEofValue);
    return true;
  }

  // The callback may have stopped early, as a tuple's does after its last element. For `[1,2,3]`
  // read as two elements the walk stands at the second comma, and the 3 is refused as trailing
  // characters.
  static Status end_array(Reader& r) {
    const int c = skip_ws(r);
    if (c == ']') {
      ++r.pos_;
      return {};
    }
    if (c == ',') {
      ++r.pos_;
      return ahead(r, skip_ws(r) == ']' ? kTrailingComma : kTrailingChars);
    }
    return ahead(r, c < 0 ? kEofList : kTrailingChars);
  }

  // The next member's key (none at "}"); a key with escapes is decoded into scratch.
  static std::expected<std::optional<Text>, JsonError> next_key(Reader& r, bool& first, std::string& scratch) {
    int c = skip_ws(r);
    if (c == '}') return std::optional<Text>{};
    // A comma before the first member does not match here; it goes on to the checks below and is
    // refused as a key that is no string.
    if (c == ',' && !first) {
      ++r.pos_;
      c = skip_ws(r);
    } else if (c >= 0) {
      if (!first) return ahead(r, kExpectedObjectEnd);
      first = false;
    } else {
      return ahead(r, kEofObject);
    }
    if (c == '"') {
      ++r.pos_;
      auto key = string(r, &scratch);
      if (!key) return fail(key.error());
      // The ":" is left for begin() or peek(), so a key the callback refuses is placed at the
      // key's end. value_pending_ lets the walk skip the value if the callback never touches it.
      r.colon_pending_ = true;
      r.value_pending_ = true;
      return std::optional<Text>(*key);
    }
    if (c == '}') return ahead(r, kTrailingComma);
    if (c < 0) return ahead(r, kEofValue);
    return ahead(r, kKeyString);
  }

  static Status end_object(Reader& r) {
    const int c = skip_ws(r);
    if (c == '}') {
      ++r.pos_;
      return {};
    }
    if (c == ',') return ahead(r, kTrailingComma);
    return ahead(r, c < 0 ? kEofObject : kTrailingChars);
  }

  // Skips what a callback left unread.
  static Status skip_unread(Reader& r) {
    // Set while the value has not been begun, even after a peek() that already took its ":".
    if (!r.value_pending_) return {};
    return r.skip();
  }

  // The members of the object at "{": member(key) with the reader at its value (what it leaves
  // unread is skipped), then done() after the last one.
  static Status members_of(Reader& r, FunctionRef<Status(Text)> member, FunctionRef<Status()> done) {
    if (auto s = enter(r); !s) return s;
    Nesting nest{r};
    auto body = [&]() -> Status {
      bool first = true;
      // Belongs to this object alone, so nested objects do not overwrite it. A key with escapes
      // points into it and holds only until the next key is read, so a callback that keeps the key
      // must copy it.
      std::string scratch;
      while (true) {
        auto key = next_key(r, first, scratch);
        if (!key) return fail(key.error());
        // done() runs before the "}" is consumed, so a fault it raises is placed by
        // placed_in_object like that of a member.
        if (!*key) return done();
        if (auto s = member(**key); !s) return s;
        if (auto s = skip_unread(r); !s) return s;
      }
    };
    if (auto s = body(); !s) return fail(placed_in_object(r, std::move(s.error())));
    return end_object(r);
  }

  // The array at "[": elements(next) takes its elements in turn, next() standing the reader at the
  // following one (false at the end); what an element leaves unread is skipped.
  using Next = FunctionRef<std::expected<bool, JsonError>()>;
  static Status elements_of(Reader& r, FunctionRef<Status(Next)> elements) {
    if (auto s = enter(r); !s) return s;
    Nesting nest{r};
    bool first = true;
    auto next = [&]() -> std::expected<bool, JsonError> {
      // The element just handed out may be unread; without this the walk would look for a comma in
      // the middle of it.
      if (auto s = skip_unread(r); !s) return fail(s.error());
      auto more = next_element(r, first);
      if (more && *more) r.value_pending_ = true;
      return more;
    };
    auto body = [&]() -> Status {
      if (auto s = elements(Next(next)); !s) return s;
      // A callback that stops without asking next() again, such as a tuple's, may leave its last
      // element unread.
      return skip_unread(r);
    };
    if (auto s = body(); !s) return fail(placed_in_array(r, std::move(s.error())));
    return end_array(r);
  }

  // --- values of the text

  // A member's key and its ":" inside an object being skipped.
  static Status skip_key(Reader& r) {
    // The ":" is taken at once here and not left pending, as no callback stands between the key
    // and its value.
    int d = skip_ws(r);
    if (d != '"') return ahead(r, d < 0 ? kEofObject : kKeyString);
    ++r.pos_;
    if (auto s = string(r, nullptr); !s) return fail(s.error());
    d = skip_ws(r);
    if (d != ':') return ahead(r, d < 0 ? kEofObject : kExpectedColon);
    ++r.pos_;
    return {};
  }

  static Status skip_scalar(Reader& r, int c) {
    switch (c) {
      case 'n': ++r.pos_; return ident(r, "ull");
      case 't': ++r.pos_; return ident(r, "rue");
      case 'f': ++r.pos_; return ident(r, "alse");
      case '"': {
        ++r.pos_;
        auto s = string(r, nullptr);
        if (!s) return fail(s.error());
        return {};
      }
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          // Checked for form only, so a number such as 1e400 passes where it is skipped and is
          // refused where it is read.
          auto n = number(r, true);
          if (!n) return fail(n.error());
          return {};
        }
        return ahead(r, kExpectedValue);
    }
  }

  // Skips the value starting with byte c. Iterative, keeping the closing bracket of every open
  // array and object, so any depth costs no stack; `limited` counts them against the depth limit.
  static Status skip_value(Reader& r, int c, bool limited) {
    std::string open;
    // Stands at the next member's value (after its key and ":") or the next element.
    auto value_ahead = [&]() -> std::expected<int, JsonError> {
      if (open.back() == '}') {
        if (auto s = skip_key(r); !s) return fail(s.error());
      }
      const int d = skip_ws(r);
      if (d < 0) return ahead(r, kEofValue);
      return d;
    };
    // Each turn handles the start of one value. For `[1,{}]`: "]" is pushed and the 1 skipped; the
    // comma leads to "{", which closes at once; then the last "]" empties the stack and the skip
    // ends.
    for (;;) {
      if (c == '[' || c == '{') {
        const bool object = c == '{';
        // The containers being read, in depth_, and those open within this skip count together, so
        // skipping goes no deeper than reading would.
        if (limited && r.depth_ + open.size() >= r.options_.depth) return ahead(r, kRecursion);
        ++r.pos_;
        open.push_back(object ? '}' : ']');
        const int d = skip_ws(r);
        if (d < 0) return ahead(r, object ? kEofObject : kEofList);
        if (d != open.back()) {
          auto next = value_ahead();
          if (!next) return fail(next.error());
          c = *next;
          continue;
        }
        // An empty container is complete already and goes on to the closing loop, as a scalar
        // does.
        ++r.pos_;
        open.pop_back();
      } else if (auto s = skip_scalar(r, c); !s) {
        return s;
      }
      // A value ended: close what it ended, or stand at the next value of the one still open.
      for (c = -1; c < 0 && !open.empty();) {
        const bool object = open.back() == '}';
        const int d = skip_ws(r);
        if (d == ',') {
          ++r.pos_;
          auto next = value_ahead();
          if (!next) return fail(next.error());
          c = *next;
        } else if (d == open.back()) {
          ++r.pos_;
          open.pop_back();
        } else if (d < 0) {
          return ahead(r, object ? kEofObject : kEofList);
        } else {
          return ahead(r, object ? kExpectedObjectEnd : kExpectedListEnd);
        }
      }
      // c stays negative only when the loop above ran out of open containers, which means the
      // whole value has been passed.
      if (c < 0) return {};
    }
  }

  // Reads the rest of an array's elements into items.
  static Status push_values(Reader& r, Next next, std::vector<Value>& items) {
    while (true) {
      auto more = next();
      if (!more) return fail(more.error());
      if (!*more) return {};
      auto item = value(r);
      if (!item) return fail(item.error());
      items.push_back(std::move(*item));
    }
  }

  // Members keep the order of the text, and a repeated key is appended again rather than refused
  // or merged.
  static Status push_member(Reader& r, Text key, std::vector<Member>& members) {
    Member m{std::string(key), {}};
    auto item = value(r);
    if (!item) return fail(item.error());
    m.value = std::move(*item);
    members.push_back(std::move(m));
    return {};
  }

  static std::expected<Value, JsonError> value(Reader& r) {
    // Nested values come back here through elements_of and members_of, so this recursion is
    // bounded by the depth limit that enter() checks.
    auto c = begin(r);
    if (!c) return fail(c.error());
    Value v;
    switch (*c) {
      case 'n':
        ++r.pos_;
        if (auto s = ident(r, "ull"); !s) return fail(s.error());
        return v;
      case 't':
      case 'f': {
        ++r.pos_;
        v.kind = Value::Kind::boolean;
        v.boolean = *c == 't';
        if (auto s = ident(r, v.boolean ? "rue" : "alse"); !s) return fail(s.error());
        return v;
      }
      case '"': {
        ++r.pos_;
        std::string scratch;
        auto s = string(r, &scratch);
        if (!s) return fail(s.error());
        v.kind = Value::Kind::string;
        // A string with escapes was built in scratch and is moved out; one without is a view of
        // the document and is copied, so the Value does not depend on the text.
        v.text = s->data() == scratch.data() ? std::move(scratch) : std::string(*s);
        return v;
      }
      case '[': {
        v.kind = Value::Kind::array;
        if (auto s = elements_of(r, [&](Next next) { return push_values(r, next, v.items); }); !s) return fail(s.error());
        return v;
      }
      case '{': {
        v.kind = Value::Kind::object;
        auto member = [&](Text key) { return push_member(r, key, v.members); };
        if (auto s = members_of(r, member, [] { return Status{}; }); !s) return fail(s.error());
        return v;
      }
      default:
        if (*c == '-' || is_digit(static_cast<char>(*c))) {
          auto n = number(r, false);
          if (!n) return fail(n.error());
          v.kind = Value::Kind::number;
          v.number_kind = n->kind;
          // Kept as its spelling, so an integer beyond 64 bits loses no digit.
          v.text = std::string(n->text);
          return v;
        }
        return ahead(r, kExpectedValue);
    }
  }

  // --- buffered values

  struct Slot {
    const Value* v;
    // In an object the index of the one member not to be seen, in an array the number of leading
    // elements; npos when nothing is hidden. It keeps a tag already read away from whoever reads
    // the rest.
    std::size_t hide;
    bool hides(std::size_t i) const { return i == hide; }
    // npos has to be turned into 0 here, or an array with nothing hidden would look empty.
    std::size_t first_item() const { return hide == npos ? 0 : std::min(hide, v->items.size()); }
    std::size_t visible_members() const { return v->members.size() - (hide < v->members.size() ? 1 : 0); }
  };

  static std::expected<Slot, JsonError> take(Reader& r) {
    if (r.next_ == nullptr) return fail(custom("no value left to read"));
    Slot s{r.next_, r.hide_};
    // A buffered value can be taken once; a second read without a new stand_at() fails with "no
    // value left to read".
    r.next_ = nullptr;
    r.hide_ = npos;
    return s;
  }

  // The buffered value, which must be of the kind expected.
  static std::expected<Slot, JsonError> take(Reader& r, Value::Kind kind, std::string_view expecting) {
    // The value is taken even when its kind is wrong, so a caller cannot try another type on the
    // same reader after a mismatch.
    auto s = take(r);
    if (s && s->v->kind != kind) return fail(invalid_type(s->v->unexpected(), expecting));
    return s;
  }

  static void stand_at(Reader& r, const Value& v) {
    r.next_ = &v;
    // The hidden part belongs to the outer value only, so a child is seen whole.
    r.hide_ = npos;
  }

  // The visible members of a buffered object: member(key) with the reader at its value.
  static Status buffered_members(Reader& r, const Slot& s, FunctionRef<Status(Text)> member) {
    const auto& members = s.v->members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (s.hides(i)) continue;
      stand_at(r, members[i].value);
      if (auto st = member(members[i].key); !st) return st;
      // Drops a value the callback left unread, as skip_unread() does for a text.
      r.next_ = nullptr;
    }
    return {};
  }

  static std::expected<std::size_t, JsonError> variant_name(std::string_view name, std::span<const std::string_view> variants) {
    const std::size_t i = index_of(variants, name);
    if (i == npos) return fail(unknown_variant(name, variants));
    return i;
  }

  // --- the reads shared by both sources

  static std::expected<Int128, JsonError> integer(Reader& r, Int128 lo, Int128 hi, std::string_view name) {
    if (r.value_mode_) {
      auto s = take(r, Value::Kind::number, name);
      if (!s) return fail(s.error());
      // A buffered value has no place in a text, so the fault is left without a position.
      return in_range(s->v->number(), lo, hi, name);
    }
    auto c = begin(r);
    if (!c) return fail(c.error());
    if (*c != '-' && !is_digit(static_cast<char>(*c))) return invalid_here(r, *c, name);
    auto n = number(r, false);
    if (!n) return fail(n.error());
    auto v = in_range(*n, lo, hi, name);
    // Placed at once, right after the number. Left to the enclosing container, it would be placed
    // after that container's closing bracket or the next comma.
    if (!v) return fail(r.located(std::move(v.error())));
    return v;
  }

  template <class T>
  static std::expected<T, JsonError> typed(Reader& r, std::string_view name) {
    // A 128-bit range holds both the 64-bit signed and unsigned limits, so one check serves each
    // type, and the cast below loses nothing.
    auto v = integer(r, static_cast<Int128>(std::numeric_limits<T>::min()), static_cast<Int128>(std::numeric_limits<T>::max()), name);
    if (!v) return fail(v.error());
    return static_cast<T>(*v);
  }

  static Status struct_from_object(Reader& r, std::span<const Field> fields, Unknown unknown,
                                   const Slot* buffered) {
    Seen seen(fields.size());
    auto on_key = [&](std::string_view key) -> Status {
      const std::size_t i = field_index(fields, key);
      if (i == npos) {
        // Where unknown fields are not refused, the value goes to skip_undeclared(), which may
        // follow a different depth rule from other skips.
        if (unknown == Unknown::refuse) return fail(unknown_field(key, field_names(fields)));
        return r.skip_undeclared();
      }
      // Refused before the second value is read, so the first one's result is not overwritten.
      if (seen.test(i)) return fail(duplicate_field(fields[i].name));
      seen.set(i);
      return fields[i].read(r);
    };
    auto missing = [&]() -> Status {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The first required field missing in declared order is the one reported. For any other
        // absent field, its read is simply not called.
        if (!seen.test(i) && fields[i].presence == Presence::required) return fail(missing_field(fields[i].name));
      }
      return {};
    };
    // For a text, missing() has to run inside members_of, before the "}" is consumed, for its
    // fault to be placed.
    if (!buffered) return members_of(r, on_key, missing);
    if (auto s = buffered_members(r, *buffered, on_key); !s) return s;
    return missing();
  }

  static Status struct_from_array(Reader& r, std::string_view expecting, std::span<const Field> fields,
                                  const Slot* buffered) {
    if (buffered) {
      const auto& items = buffered->v->items;
      std::size_t at = buffered->first_item();
      std::size_t taken = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (at >= items.size()) {
          // Goes on rather than stopping, so a required field declared after an absent defaulted
          // one is still reported.
          if (fields[i].presence == Presence::defaulted) continue;
          // The length is the number of elements found: three required fields and two elements
          // give "invalid length 2" with "3 elements" expected.
          return fail(invalid_length(i, with_elements(expecting, fields.size())));
        }
        stand_at(r, items[at++]);
        ++taken;
        if (auto s = fields[i].read(r); !s) return s;
        r.next_ = nullptr;
      }
      // Counts what a reader may see, without the hidden elements: two fields and five visible
      // elements give "invalid length 5, expected 2 elements in sequence".
      if (at < items.size()) return fail(invalid_length(taken + (items.size() - at), in_sequence(taken)));
      return {};
    }
    return elements_of(r, [&](Next next) -> Status {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = next();
        if (!more) return fail(more.error());
        if (!*more) {
          if (fields[i].presence == Presence::defaulted) continue;
          return fail(invalid_length(i, with_elements(expecting, fields.size())));
        }
        if (auto s = fields[i].read(r); !s) return s;
      }
      // Elements beyond the fields are not looked for here; end_array() refuses them as trailing
      // characters.
      return {};
    });
  }

  // Elements of an array, for read_array (every element) and read_tuple (exactly n).
  static Status elements(Reader& r, std::string_view expecting, std::optional<std::size_t> exactly,
                         FunctionRef<Status(std::size_t)> element) {
    if (r.value_mode_) {
      auto s = take(r, Value::Kind::array, expecting);
      if (!s) return fail(s.error());
      const auto& items = s->v->items;
      const std::size_t first = s->first_item();
      const std::size_t count = items.size() - first;
      // Without an exact count every visible element is taken, and neither length fault below can
      // arise.
      const std::size_t n = exactly.value_or(count);
      for (std::size_t i = 0; i < n; ++i) {
        if (i >= count) return fail(invalid_length(i, expecting));
        stand_at(r, items[first + i]);
        if (auto st = element(i); !st) return st;
        r.next_ = nullptr;
      }
      if (count > n) return fail(invalid_length(count, in_sequence(n)));
      return {};
    }
    auto c = begin(r);
    if (!c) return fail(c.error());
    if (*c != '[') return invalid_here(r, *c, expecting);
    return elements_of(r, [&](Next next) -> Status {
      // A tuple stops after its last element without asking next(), so one too many is found by
      // end_array(). An array goes on until next() gives false.
      for (std::size_t i = 0; !exactly || i < *exactly; ++i) {
        auto more = next();
        if (!more) return fail(more.error());
        if (!*more) return exactly ? Status(fail(invalid_length(i, expecting))) : Status{};
        if (auto s = element(i); !s) return s;
      }
      return {};
    });
  }

  static std::expected<std::size_t, JsonError> variant_in_text(Reader& r, std::span<const std::string_view> variants) {
    auto c = begin(r);
    if (!c) return fail(c.error());
    if (*c != '"') return invalid_here(r, *c, kVariantIdentifier);
    ++r.pos_;
    std::string scratch;
    auto name = string(r, &scratch);
    if (!name) return fail(name.error());
    auto v = variant_name(*name, variants);
    // Placed just after the name's closing quote, before any container can move the position.
    if (!v) return fail(r.located(std::move(v.error())));
    return v;
  }

  static std::expected<std::size_t, JsonError> variant_in_value(const Value& v, std::span<const std::string_view> variants) {
    if (v.kind == Value::Kind::string) return variant_name(v.text, variants);
    // A buffered variant may also be given by its index, which the text form refuses. With three
    // variants 2 is the last accepted, and 3 gives "expected variant index 0 <= i < 3".
    if (v.kind == Value::Kind::number && v.number_kind == Number::Kind::unsigned_int) {
      const std::uint64_t i = *v.number().as_u64();
      if (i < variants.size()) return static_cast<std::size_t>(i);
      return fail(invalid_value(Unexpected::unsigned_int(i), fmt::format("variant index 0 <= i < {}", variants.size())));
    }
    return fail(invalid_type(v.unexpected(), kVariantIdentifier));
  }

  static Status tagged_in_text(Reader& r, int c, std::string_view tag, std::string_view expecting,
                               std::span<const std::string_view> variants,
                               FunctionRef<Status(std::size_t, Reader&)> body) {
    // The tag may come after members whose meaning depends on it, so the others are buffered here
    // and read again by body once the whole object has been walked.
    Value rest;
    std::size_t variant = npos;
    if (c == '{') {
      rest.kind = Value::Kind::object;
      auto member = [&](Text key) -> Status {
        if (key != tag) return push_member(r, key, rest.members);
        // Found while walking, so a second tag is refused even when it names the same variant.
        if (variant != npos) return fail(duplicate_field(tag));
        auto v = variant_in_text(r, variants);
        if (!v) return fail(v.error());
        variant = *v;
        return {};
      };
      auto done = [&]() -> Status {
        if (variant == npos) return fail(missing_field(tag));
        return {};
      };
      if (auto s = members_of(r, member, done); !s) return s;
    } else if (c == '[') {
      rest.kind = Value::Kind::array;
      auto elements = [&](Next next) -> Status {
        auto more = next();
        if (!more) return fail(more.error());
        // In an array the tag is the first element, so an empty one lacks it just as an object
        // without the member does.
        if (!*more) return fail(missing_field(tag));
        auto v = variant_in_text(r, variants);
        if (!v) return fail(v.error());
        variant = *v;
        return push_values(r, next, rest.items);
      };
      if (auto s = elements_of(r, elements); !s) return s;
    } else {
      return invalid_here(r, c, expecting);
    }
    // The reader borrows rest, which ends with this call, so body must not keep either. Faults
    // found in it carry no position, because a buffered value has none.
    Reader sub(rest);
    return body(variant, sub);
  }

  static Status tagged_in_value(Reader& r, std::string_view tag, std::string_view expecting,
                                std::span<const std::string_view> variants,
                                FunctionRef<Status(std::size_t, Reader&)> body) {
    auto slot = take(r);
    if (!slot) return fail(slot.error());
    Value owned;
    const Value* v = slot->v;
    // A reader can hide one thing only. When a tag is already hidden, as when a body reads a
    // second tag from the same value, the visible part is copied so that the new tag can be hidden
    // in its turn.
    if (slot->hide != npos) {
      owned = visible_copy(*v, slot->hide);
      v = &owned;
    }
    Reader sub(*v);
    std::size_t variant = npos;
    if (v->kind == Value::Kind::object) {
      for (std::size_t i = 0; i < v->members.size(); ++i) {
        if (v->members[i].key != tag) continue;
        if (variant != npos) return fail(duplicate_field(tag));
        auto found = variant_in_value(v->members[i].value, variants);
        if (!found) return fail(found.error());
        variant = *found;
        // The tag is hidden from body but the value is not copied. The loop goes on so that a
        // repeated tag is still found.
        sub.hide_ = i;
      }
      if (variant == npos) return fail(missing_field(tag));
    } else if (v->kind == Value::Kind::array) {
      if (v->items.empty()) return fail(missing_field(tag));
      auto found = variant_in_value(v->items.front(), variants);
      if (!found) return fail(found.error());
      variant = *found;
      // Here the count of leading elements: body sees the array from its second element on.
      sub.hide_ = 1;
    } else {
      return fail(invalid_type(v->unexpected(), expecting));
    }
    return body(variant, sub);
  }
};

using A = ReaderAccess;

// peek() turns a buffered value's kind into a Reader::Kind with a plain cast, which is right only
// while both list their kinds in the same order.
static_assert(static_cast<int>(Reader::Kind::object) == static_cast<int>(Value::Kind::object) &&
                  static_cast<int>(Reader::Kind::number) == static_cast<int>(Value::Kind::number),
              "Reader::Kind mirrors Value::Kind");

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, ReadOptions options) : text_(text), options_(options) {}

// Keeps the value's address and no copy, so the value must outlive the reader.
Reader::Reader(const Value& value) : value_mode_(true), next_(&value) {}

// Looks at the next value without taking it, and may be repeated. In a text it consumes only a
// pending ":" and white space and judges by the first byte, so "nope" is peeked as null and
// refused when read.
std::expected<Reader::Kind, JsonError> Reader::peek() {
  if (value_mode_) {
    if (next_ == nullptr) return fail(custom("no value left to read"));
    return static_cast<Kind>(next_->kind);
  }
  if (colon_pending_) {
    if (auto s = A::colon(*this); !s) return fail(s.error());
  }
  const int c = A::skip_ws(*this);
  if (c < 0) return A::ahead(*this, kEofValue);
  switch (c) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return Kind::number;
      return A::ahead(*this, kExpectedValue);
  }
}

std::expected<bool, JsonError> Reader::read_bool() {
  constexpr std::string_view kExpecting = "a boolean";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::boolean, kExpecting);
    if (!s) return fail(s.error());
    return s->v->boolean;
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c != 't' && *c != 'f') return A::invalid_here(*this, *c, kExpecting);
  ++pos_;
  if (auto s = A::ident(*this, *c == 't' ? "rue" : "alse"); !s) return fail(s.error());
  return *c == 't';
}

std::expected<std::string, JsonError> Reader::read_string() {
  constexpr std::string_view kExpecting = "a string";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::string, kExpecting);
    if (!s) return fail(s.error());
    return s->v->text;
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c != '"') return A::invalid_here(*this, *c, kExpecting);
  ++pos_;
  std::string scratch;
  auto s = A::string(*this, &scratch);
  if (!s) return fail(s.error());
  // Only a string with escapes was built in scratch; any other is a view of the document and is
  // copied out.
  if (s->data() == scratch.data()) return scratch;
  return std::string(*s);
}

std::expected<std::uint8_t, JsonError> Reader::read_u8() { return A::typed<std::uint8_t>(*this, "u8"); }
std::expected<std::uint16_t, JsonError> Reader::read_u16() { return A::typed<std::uint16_t>(*this, "u16"); }
std::expected<std::uint32_t, JsonError> Reader::read_u32() { return A::typed<std::uint32_t>(*this, "u32"); }
std::expected<std::uint64_t, JsonError> Reader::read_u64() { return A::typed<std::uint64_t>(*this, "u64"); }
std::expected<std::int8_t, JsonError> Reader::read_i8() { return A::typed<std::int8_t>(*this, "i8"); }
std::expected<std::int16_t, JsonError> Reader::read_i16() { return A::typed<std::int16_t>(*this, "i16"); }
std::expected<std::int32_t, JsonError> Reader::read_i32() { return A::typed<std::int32_t>(*this, "i32"); }
std::expected<std::int64_t, JsonError> Reader::read_i64() { return A::typed<std::int64_t>(*this, "i64"); }

std::expected<Int128, JsonError> Reader::read_i128() {
  constexpr std::string_view kExpecting = "i128";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::number, kExpecting);
    if (!s) return fail(s.error());
    const Number n = s->v->number();
    // Asked of the spelling, not the kind: an integer beyond 64 bits is classed as floating but is
    // still acceptable here.
    if (!n.integer_syntax()) return fail(invalid_type(n.unexpected(), kExpecting));
    auto v = n.as_i128();
    if (!v) return fail(custom(std::string(kOutOfRange)));
    return *v;
  }
  // serde_json reads a 128-bit integer by its digits alone: anything else there is "invalid number".
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  const std::size_t start = pos_;
  if (*c == '-') ++pos_;
  // The end of the text is given as a NUL, which matches neither branch below, so a lone "-" is an
  // invalid number.
  const char lead = pos_ < text_.size() ? text_[pos_++] : '\0';
  if (lead == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return A::ahead(*this, kInvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return A::here(*this, kInvalidNumber);
  }
  // as_i128() does not look at the kind, so any would do. Of "1.5" only the 1 has been consumed,
  // and the ".5" is left for the container's walk or finish() to refuse.
  auto v = Number{text_.substr(start, pos_ - start), Number::Kind::floating}.as_i128();
  if (!v) return A::here(*this, kOutOfRange);
  return *v;
}

std::expected<Number, JsonError> Reader::read_number() {
  constexpr std::string_view kExpecting = "a number";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::number, kExpecting);
    if (!s) return fail(s.error());
    return s->v->number();
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c != '-' && !is_digit(static_cast<char>(*c))) return A::invalid_here(*this, *c, kExpecting);
  return A::number(*this, false);
}

Status Reader::read_unit(std::string_view expecting) {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return fail(s.error());
    const Value& v = *s->v;
    // A parsed copy also takes an empty object for null, as serde's buffered values do.
    if (v.kind == Value::Kind::null) return {};
    // Visible members are what count: a tagged object with nothing but its tag reads as null, so a
    // variant without content can be read this way.
    if (v.kind == Value::Kind::object && s->visible_members() == 0) return {};
    return fail(invalid_type(v.unexpected(), expecting));
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c != 'n') return A::invalid_here(*this, *c, expecting);
  ++pos_;
  return A::ident(*this, "ull");
}

Status Reader::skip() {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return fail(s.error());
    return {};
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  // A value skipped on request follows the same depth limit as one that is read.
  return A::skip_value(*this, *c, true);
}

Status Reader::skip_undeclared() {
  if (value_mode_) return skip();
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  // Without the limit, nesting of any depth is accepted in an undeclared field; skip_value keeps
  // its own list of brackets, so that uses no stack.
  return A::skip_value(*this, *c, options_.undeclared == UndeclaredDepth::limited);
}

std::expected<Value, JsonError> Reader::read_value() {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return fail(s.error());
    // The copy leaves out the tag already read, so the caller gets only the value's own content.
    if (s->hide != npos) return visible_copy(*s->v, s->hide);
    return *s->v;
  }
  return A::value(*this);
}

// Keys are handed over as they are met, repeated ones included, so refusing a duplicate is up to
// the callback. A member it does not read is passed over.
Status Reader::read_object(std::string_view expecting, FunctionRef<Status(std::string_view)> member) {
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::object, expecting);
    if (!s) return fail(s.error());
    return A::buffered_members(*this, *s, member);
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c != '{') return A::invalid_here(*this, *c, expecting);
  return A::members_of(*this, member, [] { return Status{}; });
}

Status Reader::read_array(std::string_view expecting, FunctionRef<Status(std::size_t)> element) {
  // No count is given, so an empty array succeeds without a single call.
  return A::elements(*this, expecting, std::nullopt, element);
}

Status Reader::read_tuple(std::string_view expecting, std::size_t n, FunctionRef<Status(std::size_t)> element) {
  return A::elements(*this, expecting, n, element);
}

Status Reader::read_struct(std::string_view expecting, std::span<const Field> fields, Unknown unknown) {
  if (value_mode_) {
    // Taken without a fixed kind, since a struct may be written as an object by field name or as
    // an array in field order.
    auto s = A::take(*this);
    if (!s) return fail(s.error());
    if (s->v->kind == Value::Kind::object) return A::struct_from_object(*this, fields, unknown, &*s);
    if (s->v->kind == Value::Kind::array) return A::struct_from_array(*this, expecting, fields, &*s);
    return fail(invalid_type(s->v->unexpected(), expecting));
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c == '{') return A::struct_from_object(*this, fields, unknown, nullptr);
  if (*c == '[') return A::struct_from_array(*this, expecting, fields, nullptr);
  return A::invalid_here(*this, *c, expecting);
}

std::expected<std::size_t, JsonError> Reader::read_variant(std::span<const std::string_view> variants) {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return fail(s.error());
    return A::variant_in_value(*s->v, variants);
  }
  return A::variant_in_text(*this, variants);
}

Status Reader::read_tagged(std::string_view tag, std::string_view expecting, std::span<const std::string_view> variants,
                           FunctionRef<Status(std::size_t, Reader&)> body) {
  if (value_mode_) return A::tagged_in_value(*this, tag, expecting, variants, body);
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  // In both modes body gets a reader over buffered content, not this one, so what it leaves unread
  // does not move this reader.
  return A::tagged_in_text(*this, *c, tag, expecting, variants, body);
}

Status Reader::read_enum(std::span<const std::string_view> variants, FunctionRef<Status(std::size_t, bool)> variant) {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return fail(s.error());
    const Value& v = *s->v;
    if (v.kind == Value::Kind::string) {
      auto i = A::variant_name(v.text, variants);
      if (!i) return fail(i.error());
      // A bare name has no payload: the callback gets false and must not read one, as the value is
      // already taken.
      return variant(*i, false);
    }
    if (v.kind != Value::Kind::object) return fail(invalid_type(v.unexpected(), "string or map"));
    // The object form has one member, its key naming the variant and its value the payload; no
    // member or two is refused before a name is looked up.
    if (s->visible_members() != 1) return fail(invalid_value(Unexpected::map(), "map with a single key"));
    return A::buffered_members(*this, *s, [&](std::string_view key) -> Status {
      auto i = A::variant_name(key, variants);
      if (!i) return fail(i.error());
      return variant(*i, true);
    });
  }
  auto c = A::begin(*this);
  if (!c) return fail(c.error());
  if (*c == '"') {
    auto i = A::variant_in_text(*this, variants);
    if (!i) return fail(i.error());
    return variant(*i, false);
  }
  if (*c != '{') return A::ahead(*this, kExpectedValue);
  if (auto s = A::enter(*this); !s) return s;
  A::Nesting nest{*this};
  auto i = A::variant_in_text(*this, variants);
  if (!i) return fail(i.error());
  // The key was read as a variant name and not by next_key(), so the two flags are set by hand.
  // Without them the payload's read would meet the ":" as its first byte, and a payload left alone
  // would not be skipped.
  colon_pending_ = true;
  value_pending_ = true;
  if (auto s = variant(*i, true); !s) return s;
  if (auto s = A::skip_unread(*this); !s) return s;
  const int e = A::skip_ws(*this);
  if (e == '}') {
    ++pos_;
    return {};
  }
  // Anything but "}" after the payload is refused, a comma included, so a second member is not
  // accepted.
  return A::here(*this, e < 0 ? kEofObject : kExpectedValue);
}

std::expected<std::size_t, JsonError> Reader::read_unit_enum(std::span<const std::string_view> variants) {
  std::size_t chosen = 0;
  auto s = read_enum(variants, [&](std::size_t i, bool has_payload) -> Status {
    chosen = i;
    // The object form is allowed when its payload reads as null, so {"a":null} means the same as
    // "a".
    if (has_payload) return read_unit();
    return {};
  });
  if (!s) return fail(s.error());
  return chosen;
}

Status Reader::finish() {
  if (value_mode_) return {};
  // Only white space may follow the outermost value: in "1 2" the 2 is refused as trailing
  // characters.
  if (A::skip_ws(*this) >= 0) return A::ahead(*this, kTrailingChars);
  return {};
}

JsonError Reader::located(JsonError e) const {
  // A buffered reader has no text to point into, and an error placed earlier keeps its more exact
  // position.
  if (value_mode_ || e.line != 0) return e;
  JsonError placed = A::at(*this, pos_, e.description);
  return placed;
}

// ---------------------------------------------------------------------------------------------
// Typed reading

namespace {
// Runs one read and moves its result into out only on success; after a fault out still holds what
// it held before.
template <class T, class F>
Status assign(T& out, F&& read) {
  auto v = read();
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}
}  // namespace

Status read(Reader& r, bool& out) { return assign(out, [&] { return r.read_bool(); }); }
Status read(Reader& r, std::string& out) { return assign(out, [&] { return r.read_string(); }); }
Status read(Reader& r, std::uint8_t& out) { return assign(out, [&] { return r.read_u8(); }); }
Status read(Reader& r, std::uint16_t& out) { return assign(out, [&] { return r.read_u16(); }); }
Status read(Reader& r, std::uint32_t& out) { return assign(out, [&] { return r.read_u32(); }); }
Status read(Reader& r, std::uint64_t& out) { return assign(out, [&] { return r.read_u64(); }); }
Status read(Reader& r, std::int8_t& out) { return assign(out, [&] { return r.read_i8(); }); }
Status read(Reader& r, std::int16_t& out) { return assign(out, [&] { return r.read_i16(); }); }
Status read(Reader& r, std::int32_t& out) { return assign(out, [&] { return r.read_i32(); }); }
Status read(Reader& r, std::int64_t& out) { return assign(out, [&] { return r.read_i64(); }); }
Status read(Reader& r, Int128& out) { return assign(out, [&] { return r.read_i128(); }); }
Status read(Reader& r, Value& out) { return assign(out, [&] { return r.read_value(); }); }

std::expected<Value, JsonError> parse_value(std::string_view text, ReadOptions options) {
  // Buffers the whole text as a tree that owns its strings and number digits, so it can outlive
  // the text and be read again through a Reader made from it.
  return read_document(text, [](Reader& r) { return r.read_value(); }, options);
}

}  // namespace pelcro::doc
