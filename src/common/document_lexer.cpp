/*
 * Walks a JSON text with one cursor, pos_, which the token methods move forward and no method
 * moves back, not even on a fault. Callers look at the next byte with skip_ws and then call the
 * method that fits it, since most token methods take their first byte as already checked. Inside a
 * container next_element or next_key steps from one entry to the next and leaves the closing
 * bracket for end_array or end_object, while colon must run between a key and its value.
 * skip_value passes over a whole value with the same token methods in their looser, non-reading
 * mode.
 */
#include "common/document_lexer.hpp"

#include "common/expected.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cmath>

namespace pelcro::doc {

using namespace words;

// The byte is widened through unsigned char, so bytes from 0x80 up stay positive and cannot be
// taken for the -1 that marks the end.
int Lexer::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// --- positions

JsonError Lexer::at(std::size_t index, std::string_view description) const {
  JsonError e{std::string(description), 0, 0};
  std::size_t line_start = 0;
  if (index > 0) {
    const std::size_t nl = text_.rfind('\n', index - 1);
    if (nl != std::string_view::npos) line_start = nl + 1;
  }
  e.line = 1 + static_cast<std::uint64_t>(std::count(
                   text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  e.column = index - line_start;
  return e;
}

// pos_ is one past the last byte read, which as a count of bytes is that byte's 1-based column.
std::unexpected<JsonError> Lexer::here(std::string_view description) const {
  return fail(at(pos_, description));
}

// Counts the coming byte as read without moving the cursor. At the end of the text the index is
// held to its size: for "[1" with pos_ 2 the fault stands at column 2, not 3.
std::unexpected<JsonError> Lexer::ahead(std::string_view description) const {
  return fail(at(std::min(text_.size(), pos_ + 1), description));
}

JsonError Lexer::located(JsonError e) const {
  if (e.line != 0) return e;
  return at(pos_, e.description);
}

// Moves the cursor as well as placing the fault, so it is for a path that gives up on the object.
// A fault already placed returns before anything is consumed.
JsonError Lexer::placed_in_object(JsonError e) {
  if (e.line != 0) return e;
  if (skip_ws() == '}') ++pos_;
  return located(std::move(e));
}

JsonError Lexer::placed_in_array(JsonError e) {
  if (e.line != 0) return e;
  const int c = skip_ws();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    // Called for its move alone: the fault is to stand just before the next element, past the
    // white space.
    skip_ws();
  }
  return located(std::move(e));
}

// --- tokens

Status Lexer::ident(std::string_view rest) {
  for (const char want : rest) {
    if (pos_ >= text_.size()) return here(kEofValue);
    // The byte is consumed before it is compared, so the fault points at the wrong byte itself:
    // "nulx" fails at column 4.
    if (text_[pos_++] != want) return here(kExpectedIdent);
  }
  return {};
}

Status Lexer::literal(std::string_view word) {
  ++pos_;
  return ident(word.substr(1));
}

Status Lexer::colon() {
  const int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return c < 0 ? ahead(kEofObject) : ahead(kExpectedColon);
}

std::expected<std::uint32_t, JsonError> Lexer::hex4() {
  // The subtraction cannot wrap as long as pos_ is not beyond the end of the text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return here(kEofString);
  }
  std::uint32_t v = 0;
  bool ok = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = text_[pos_ + k];
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else ok = false;
    v = v * 16 + d;
  }
  // The four bytes are consumed before the fault is raised, so a bad digit is reported at the last
  // of the four and not at its own place. Until then a bad digit merely counts as 0 in v.
  pos_ += 4;
  if (!ok) return here(kInvalidEscape);
  return v;
}

// After "\u". Only a string being read checks its surrogates; one being skipped does not.
Status Lexer::unicode_escape(std::string* out, bool validate) {
  auto first = hex4();
  if (!first) return forward_error(first);
  if (!validate) return {};
  std::uint32_t cp = *first;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return here(kLoneSurrogate);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (const char want : {'\\', 'u'}) {
      if (pos_ >= text_.size()) return here(kEofString);
      if (text_[pos_++] != want) return here(kEndOfHexEscape);
    }
    auto second = hex4();
    if (!second) return forward_error(second);
    if (*second < 0xDC00 || *second > 0xDFFF) return here(kLoneSurrogate);
    cp = (((cp - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000;
  }
  if (out) text::append_utf8(*out, static_cast<char32_t>(cp));
  return {};
}

// Goes through the text in runs of plain bytes, each ended by a quote, a backslash or a control
// byte. A result that points into *scratch lasts only until scratch is changed, and the next call
// with the same scratch clears it.
std::expected<std::string_view, JsonError> Lexer::string(std::string* scratch) {
  const std::string_view t = text_;
  const bool reading = scratch != nullptr;
  if (reading) scratch->clear();
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  bool ill_formed = false;  // reported once the string has closed, and placed there
  while (true) {
    const std::size_t run = pos_;
    std::size_t i = run;
    bool high = false;
    while (i < t.size()) {
      const auto c = static_cast<unsigned char>(t[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c >= 0x80;
      ++i;
    }
    if (i >= t.size()) {
      pos_ = t.size();
      return here(kEofString);
    }
    // Checking run by run loses nothing: the bytes that end a run are ASCII and cannot lie inside
    // a multi-byte sequence. Runs without a high byte need no check.
    if (reading && high && !text::is_utf8(t.substr(run, i - run))) ill_formed = true;
    const char c = t[i];
    if (c == '"') {
      pos_ = i + 1;
      if (!reading) return std::string_view{};
      if (ill_formed) return here(kInvalidCodePoint);
      // Without an escape there was a single run, so the text itself holds the value and nothing
      // is copied.
      if (!escaped) return t.substr(start, i - start);
      scratch->append(t.substr(run, i - run));
      return std::string_view(*scratch);
    }
    if (c != '\\') {
      pos_ = i + 1;
      return here(kControlChar);
    }
    if (reading) scratch->append(t.substr(run, i - run));
    escaped = true;
    pos_ = i + 1;
    if (pos_ >= t.size()) return here(kEofString);
    const char e = t[pos_++];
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
        if (auto s = unicode_escape(scratch, reading); !s) return forward_error(s);
        continue;
      default: return here(kInvalidEscape);
    }
    if (reading) scratch->push_back(plain);
  }
}

// Needs a byte at pos_, which it reads unchecked. With skipping set, a text that ends inside the
// number is "invalid number" instead of the end-of-text fault.
std::expected<Number, JsonError> Lexer::number(bool skipping) {
  const std::string_view t = text_;
  const std::size_t start = pos_;
  auto digits = [&] {
    while (pos_ < t.size() && is_digit(t[pos_])) ++pos_;
  };
  if (t[pos_] == '-') ++pos_;
  if (pos_ >= t.size()) return here(skipping ? kInvalidNumber : kEofValue);
  const char lead = t[pos_++];
  if (lead == '0') {
    // A leading zero must stand alone, so "01" fails at the "1", which is still unread.
    if (pos_ < t.size() && is_digit(t[pos_])) return ahead(kInvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    digits();
  } else {
    return here(kInvalidNumber);
  }
  if (pos_ < t.size() && t[pos_] == '.') {
    ++pos_;
    const std::size_t first = pos_;
    digits();
    // A point needs at least one digit after it: "1.x" is faulted at the "x", while "1." at the
    // end of the text is an end-of-text fault when reading.
    if (pos_ == first) return ahead((skipping || pos_ < t.size()) ? kInvalidNumber : kEofValue);
  }
  if (pos_ < t.size() && (t[pos_] == 'e' || t[pos_] == 'E')) {
    ++pos_;
    if (pos_ < t.size() && (t[pos_] == '+' || t[pos_] == '-')) ++pos_;
    if (pos_ >= t.size()) return here(skipping ? kInvalidNumber : kEofValue);
    if (!is_digit(t[pos_++])) return here(kInvalidNumber);
    digits();
  }
  Number n{t.substr(start, pos_ - start), Number::Kind::unsigned_int};
  n.kind = Number::classify(n.text);
  // The form can be right and the value still too large for a double; a skipped number is not
  // converted, so it passes.
  if (!skipping && n.kind == Number::Kind::floating && !std::isfinite(n.as_f64()))
    return here(kOutOfRange);
  return n;
}

// Stops at the first byte that is not a digit, so for "1.5" it reads the "1" and leaves ".5" for
// whatever reads next.
std::expected<Int128, JsonError> Lexer::i128() {
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  // The zero byte stands in for the end of the text and falls through to "invalid number", as for
  // a lone "-".
  const char lead = pos_ < text_.size() ? text_[pos_++] : '\0';
  if (lead == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return ahead(kInvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return here(kInvalidNumber);
  }
  auto v = Number{text_.substr(start, pos_ - start), Number::Kind::floating}.as_i128();
  if (!v) return here(kOutOfRange);
  return *v;
}

// Gives a fault on every path. A malformed scalar is reported for its own fault, ahead of the type
// mismatch. For the text "x" in quotes the cursor ends past the closing quote, so the mismatch
// stands at column 3.
std::unexpected<JsonError> Lexer::invalid_type_at(int c, std::string_view expected) {
  Unexpected found;
  switch (c) {
    case 'n':
      if (auto s = literal("null"); !s) return forward_error(s);
      found = Unexpected::unit();
      break;
    case 't':
    case 'f': {
      const bool b = c == 't';
      if (auto s = literal(b ? "true" : "false"); !s) return forward_error(s);
      found = Unexpected::boolean(b);
      break;
    }
    case '"': {
      std::string scratch;
      auto s = string(&scratch);
      if (!s) return forward_error(s);
      found = Unexpected::string(*s);
      break;
    }
    case '[': found = Unexpected::seq(); break;
    case '{': found = Unexpected::map(); break;
    default:
      if (starts_number(c)) {
        auto n = number(false);
        if (!n) return forward_error(n);
        found = n->unexpected();
        break;
      }
      return ahead(kExpectedValue);
  }
  return fail(located(invalid_type(found, expected)));
}

// --- arrays and objects

std::expected<bool, JsonError> Lexer::next_element(bool& first) {
  // first must start as true for each array. The "]" is seen but not consumed, so end_array can
  // take it.
  const int c = skip_ws();
  if (c < 0) return ahead(kEofList);
  if (c == ']') return false;
  if (first) {
    first = false;
    // A comma straight after "[" is also accepted here; the caller's value reader meets it as the
    // start of the element.
    return true;
  }
  if (c != ',') return ahead(kExpectedListEnd);
  ++pos_;
  const int d = skip_ws();
  if (d == ']') return ahead(kTrailingComma);
  if (d < 0) return ahead(kEofValue);
  return true;
}

Status Lexer::end_array() {
  const int c = skip_ws();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    // skip_ws runs before ahead is entered, so the fault is placed at the byte after the comma and
    // its white space.
    return ahead(skip_ws() == ']' ? kTrailingComma : kTrailingChars);
  }
  return ahead(c < 0 ? kEofList : kTrailingChars);
}

std::expected<std::optional<std::string_view>, JsonError> Lexer::next_key(bool& first,
                                                                          std::string& scratch) {
  int c = skip_ws();
  if (c == '}') return std::optional<std::string_view>{};
  // A comma before the first key fails this test, passes through the next branch and ends as "key
  // must be a string".
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return ahead(kExpectedObjectEnd);
    first = false;
  } else {
    return ahead(kEofObject);
  }
  if (c == '"') {
    auto key = string(&scratch);
    if (!key) return forward_error(key);
    return std::optional<std::string_view>(*key);
  }
  // Reached only after a comma, because a "}" without one has already returned.
  if (c == '}') return ahead(kTrailingComma);
  if (c < 0) return ahead(kEofValue);
  return ahead(kKeyString);
}

Status Lexer::end_object() {
  const int c = skip_ws();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c == ',') return ahead(kTrailingComma);
  return ahead(c < 0 ? kEofObject : kTrailingChars);
}

// --- skipping

Status Lexer::skip_scalar(int c) {
  switch (c) {
    case 'n': return literal("null");
    case 't': return literal("true");
    case 'f': return literal("false");
    case '"': {
      // The null scratch selects string's skipping mode, so nothing is copied or decoded.
      auto s = string(nullptr);
      if (!s) return forward_error(s);
      return {};
    }
    default:
      if (starts_number(c)) {
        auto n = number(true);
        if (!n) return forward_error(n);
        return {};
      }
      return ahead(kExpectedValue);
  }
}

// A member's key and its ":" inside an object being skipped.
Status Lexer::skip_key() {
  int d = skip_ws();
  if (d != '"') return ahead(d < 0 ? kEofObject : kKeyString);
  if (auto s = string(nullptr); !s) return forward_error(s);
  d = skip_ws();
  if (d != ':') return ahead(d < 0 ? kEofObject : kExpectedColon);
  ++pos_;
  return {};
}

// Keeps the closing bracket of every array and object open inside the value, so any depth costs
// memory in proportion but no stack.
Status Lexer::skip_value(int c, std::size_t room) {
  std::string open;
  // Stands at the next member's value (past its key and ":") or the next element.
  auto value_ahead = [&]() -> std::expected<int, JsonError> {
    // Only an object has a key to pass first; an element of an array starts right away.
    if (open.back() == '}') {
      if (auto s = skip_key(); !s) return forward_error(s);
    }
    const int d = skip_ws();
    if (d < 0) return ahead(kEofValue);
    return d;
  };
  for (;;) {
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      // Checked before the bracket is counted: with room 1, "[1]" passes and "[[1]]" fails at the
      // second bracket, and with room 0 no container is accepted.
      if (open.size() >= room) return ahead(kRecursion);
      ++pos_;
      open.push_back(object ? '}' : ']');
      const int d = skip_ws();
      if (d < 0) return ahead(object ? kEofObject : kEofList);
      if (d != open.back()) {
        // The first member or element has no comma before it, so it is entered from here and later
        // ones from the closing loop.
        auto next = value_ahead();
        if (!next) return forward_error(next);
        c = *next;
        continue;
      }
      ++pos_;
      open.pop_back();
    } else if (auto s = skip_scalar(c); !s) {
      return s;
    }
    // A value ended: close what it ended, or stand at the next value of the one still open.
    for (c = -1; c < 0 && !open.empty();) {
      const bool object = open.back() == '}';
      const int d = skip_ws();
      if (d == ',') {
        ++pos_;
        // A comma before a closing bracket gets other words here than in next_element and
        // next_key: "expected value" in an array, "key must be a string" in an object.
        auto next = value_ahead();
        if (!next) return forward_error(next);
        c = *next;
      } else if (d == open.back()) {
        ++pos_;
        open.pop_back();
      } else if (d < 0) {
        return ahead(object ? kEofObject : kEofList);
      } else {
        return ahead(object ? kExpectedObjectEnd : kExpectedListEnd);
      }
    }
    if (c < 0) return {};
  }
}

}  // namespace pelcro::doc
