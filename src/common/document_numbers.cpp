/*
 * Sorts the text of a JSON number into one of three kinds and converts it on request to 64-bit,
 * 128-bit or double form. The kind decides what later readings may assume: a text that classify
 * calls unsigned_int or negative_int always converts with as_u64 or as_i64, so unexpected and
 * integer_in_range dereference those results unchecked. A Number must therefore carry the kind
 * classify gives its own text. as_i128 ignores the kind and goes by the digits.
 */
#include "common/document_numbers.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace pelcro::doc {
namespace {

// Both tests are needed: from_chars succeeds on "12x" and stops at the x, and it reports an error
// for empty text or a value beyond 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

Number::Kind Number::classify(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (text.find_first_of(".eE") != std::string_view::npos) return Number::Kind::floating;
  auto magnitude = parse_u64(negative ? text.substr(1) : text);
  if (!magnitude) return Number::Kind::floating;
  if (!negative) return Number::Kind::unsigned_int;
  // Anything below i64's range is read as a float; -0 is the integer 0.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  // 2^63 itself passes, since i64 reaches -2^63; -9223372036854775809 has magnitude 2^63 + 1 and
  // becomes floating.
  if (*magnitude > kMinMagnitude) return Number::Kind::floating;
  return Number::Kind::negative_int;
}

bool Number::integer_syntax() const { return text.find_first_of(".eE") == std::string_view::npos; }

std::optional<std::uint64_t> Number::as_u64() const {
  if (kind != Kind::unsigned_int) return std::nullopt;
  return parse_u64(text);
}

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

std::optional<Int128> Number::as_i128() const {
  if (text.empty() || !integer_syntax()) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  const UInt128 top = UInt128{1} << 127;
  const UInt128 limit = negative ? top : top - 1;
  UInt128 m = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    // Tests m * 10 + d <= limit without overflowing. Were the limit 127, m = 12 with d = 7 would
    // pass, as (127 - 7) / 10 is 12, while d = 8 gives 11 and is refused.
    if (m > (limit - d) / 10) return std::nullopt;
    m = m * 10 + d;
  }
  if (!negative) return static_cast<Int128>(m);
  if (m == top)
    return static_cast<Int128>(~(top - 1));  // the most negative value, without negating it
  return -static_cast<Int128>(m);
}

double Number::as_f64() const {
  // strtod reads up to a NUL, which a string_view does not promise, hence the copy.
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

std::expected<Int128, JsonError> integer_in_range(const Number& n, Int128 lo, Int128 hi,
                                                  std::string_view name) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: {
      const std::uint64_t v = *n.as_u64();
      // Only hi is compared, so lo must not be above 0. A negative_int is held against lo alone,
      // which lets -0 through as 0 for an unsigned type.
      if (static_cast<Int128>(v) <= hi) return static_cast<Int128>(v);
      return fail(invalid_value(Unexpected::unsigned_int(v), name));
    }
    case Number::Kind::negative_int: {
      const std::int64_t v = *n.as_i64();
      if (static_cast<Int128>(v) >= lo) return static_cast<Int128>(v);
      return fail(invalid_value(Unexpected::signed_int(v), name));
    }
    case Number::Kind::floating: break;
  }
  return fail(invalid_type(Unexpected::floating(n.as_f64()), name));
}

}  // namespace pelcro::doc
