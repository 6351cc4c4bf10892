/*
 * Recognises JSON in one pass over the text, with a cursor that each helper moves past what it
 * accepts. The walk keeps a stack of the closing brackets it expects instead of recursing, so deep
 * nesting costs no call stack. Both public tests run the same walk; the stricter one switches on
 * the integer and key order rules. Nothing is built or copied: keys and strings are views into the
 * text.
 */
#include "common/plain_json.hpp"

#include <array>

#include "common/text.hpp"

namespace pelcro::plain {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number of the plain form: "-"? (0 | [1-9] digit{0,17}) ("." digit+)?.
bool skip_number(std::string_view t, std::size_t& at) {
  std::size_t i = at;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return false;
  const std::size_t first = i;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  // At most 18 digits keeps the integer part below 10^18, which fits in 64 bits; the sign is not
  // counted.
  if (i - first > 18) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t fraction = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == fraction) return false;
  }
  // A digit can still stand here only after a leading zero, so "01" is refused while "0" and "0.5"
  // pass.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || is_digit(t[i]))) return false;
  at = i;
  return true;
}

bool skip_word(std::string_view t, std::size_t& at, std::string_view word) {
  if (t.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

bool skip_scalar(std::string_view t, std::size_t& at) {
  // The caller has checked that `at` is inside the text.
  switch (t[at]) {
    case '"': return string_at(t, at).has_value();
    case 't': return skip_word(t, at, "true");
    case 'f': return skip_word(t, at, "false");
    case 'n': return skip_word(t, at, "null");
    default: return skip_number(t, at);
  }
}

}  // namespace

std::optional<std::string_view> string_at(std::string_view t, std::size_t& at) {
  if (at >= t.size() || t[at] != '"') return std::nullopt;
  const std::size_t start = at + 1;
  std::size_t i = start;
  bool high = false;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') break;
    if (c == '\\' || c < 0x20) return std::nullopt;
    // Notes whether a byte beyond ASCII was seen, so the UTF-8 check is run only for strings that
    // need it.
    high |= c >= 0x80;
    ++i;
  }
  if (i >= t.size()) return std::nullopt;
  const std::string_view bytes = t.substr(start, i - start);
  if (high && !text::is_utf8(bytes)) return std::nullopt;
  at = i + 1;
  return bytes;
}

std::optional<std::int64_t> integer_at(std::string_view t, std::size_t& at) {
  std::size_t i = at;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  // A minus before a zero is refused, as "-0" would be read as 0 and written back differently.
  if (i >= t.size() || !is_digit(t[i]) || (negative && t[i] == '0')) return std::nullopt;
  const std::size_t first = i;
  std::int64_t value = 0;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && is_digit(t[i]) && i - first < 18) value = value * 10 + (t[i++] - '0');
  }
  // The loop stops after 18 digits, so a nineteenth is still here and refuses the number before
  // `value` could overflow.
  if (i < t.size() && (is_digit(t[i]) || t[i] == '.' || t[i] == 'e' || t[i] == 'E')) {
    return std::nullopt;
  }
  at = i;
  return negative ? -value : value;
}

namespace {

struct WalkRules {
  std::size_t depth = 0;
  std::size_t key_bound = kAnyKey;
  // What compact_json writes of the value read: integers only, keys ascending.
  bool written = false;
};

bool skip_value_scalar(std::string_view t, std::size_t& at, const WalkRules& rules) {
  if (t[at] == '"') return string_at(t, at).has_value();
  // Sends "1.5" to integer_at, which refuses it, where the plain form would accept it.
  if (rules.written && (t[at] == '-' || is_digit(t[at]))) return integer_at(t, at).has_value();
  return skip_scalar(t, at);
}

// A member's key within the rules' bound and its colon; written, the key must come after the
// one before it at its level.
bool skip_member_key(std::string_view t, std::size_t& at, const WalkRules& rules,
                     std::optional<std::string_view>& last) {
  if (at >= t.size() || t[at] != '"') return false;
  auto key = string_at(t, at);
  if (!key || key->size() > rules.key_bound) return false;
  if (rules.written) {
    // The strict comparison refuses a repeated key as well as one out of order; bytes compare as
    // unsigned, so ASCII comes before the rest.
    if (last && !(*last < *key)) return false;
    last = key;
  }
  return skip_word(t, at, ":");
}

bool plain_walk(std::string_view t, const WalkRules& rules) {
  // The brackets open at once; deeper texts are left to the reader.
  std::array<char, 128> open{};
  // Each open object's last key.
  std::array<std::optional<std::string_view>, 128> keys{};
  // The arrays hold 128 levels, so a larger depth asked for is cut to that.
  const std::size_t limit = rules.depth < open.size() ? rules.depth : open.size();
  std::size_t nested = 0;
  std::size_t at = 0;
  for (;;) {
    // A value is due at `at`.
    if (at >= t.size()) return false;
    const char c = t[at];
    if (c == '[' || c == '{') {
      if (nested >= limit) return false;
      open[nested++] = c == '[' ? ']' : '}';
      // The slot may hold a key of an earlier object at this level: in [{"b":1},{"a":2}] the "a"
      // must not be compared with "b".
      keys[nested - 1].reset();
      ++at;
      // An empty array or object is a finished value, so control falls to the loop below instead
      // of expecting an element.
      if (at < t.size() && t[at] == open[nested - 1]) {
        ++at;
        --nested;
      } else {
        if (c == '{' && !skip_member_key(t, at, rules, keys[nested - 1])) return false;
        continue;
      }
    } else if (!skip_value_scalar(t, at, rules)) {
      return false;
    }
    // After a value: a comma and the next one, or the close of its array or object.
    for (;;) {
      // The outermost value has ended, so anything left after it, even a space, refuses the text.
      if (nested == 0) return at == t.size();
      if (at >= t.size()) return false;
      if (t[at] == open[nested - 1]) {
        ++at;
        --nested;
        // The closed array or object is itself a value of the one around it, so the same checks
        // run again one level up: the end of {"a":[1]} closes twice here.
        continue;
      }
      if (t[at] != ',') return false;
      ++at;
      // After a comma an object needs a key, which refuses {"a":1,}; in an array the next turn
      // expects a value, which refuses [1,].
      if (open[nested - 1] == '}' && !skip_member_key(t, at, rules, keys[nested - 1])) {
        return false;
      }
      break;
    }
  }
}

}  // namespace

bool is_plain_json(std::string_view t, std::size_t depth, std::size_t key_bound) {
  return plain_walk(t, {.depth = depth, .key_bound = key_bound});
}

bool is_written_json(std::string_view t, std::size_t depth, std::size_t key_bound) {
  return plain_walk(t, {.depth = depth, .key_bound = key_bound, .written = true});
}

}  // namespace pelcro::plain
