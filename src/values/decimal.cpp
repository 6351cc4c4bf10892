/*
 * Reads, prints, widens and adds decimals in 128-bit integer arithmetic, returning each failure as
 * a value inside std::expected. Addition goes through rescale to bring both operands to one scale,
 * and both operations check twice: first whether the 128-bit result wrapped, then whether it
 * passes 38 digits. When it wrapped, Wide recomputes the result from the original operands so the
 * error can still quote the exact number. Parsing text applies the 38-digit bound, while building
 * from JSON members checks just the ranges of the integer types, so a Decimal made that way may
 * fail is_valid_decimal.
 */
#include "values/decimal.hpp"
#include "common/expected.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace pelcro {
namespace {

constexpr std::string_view kPrecisionText = "38";

// |v| without negating v, so INT128_MIN has a magnitude too.
UInt128 magnitude(Int128 v) {
  return v < 0 ? UInt128{0} - static_cast<UInt128>(v) : static_cast<UInt128>(v);
}

// Compares against both bounds instead of taking an absolute value, since negating the lowest
// 128-bit value would overflow.
bool exceeds_precision(Int128 v) { return v > kDecimalMaxUnits || v < -kDecimalMaxUnits; }

// The exponent must not pass 38: 10^38 is below the signed 128-bit limit of about 1.7 * 10^38, and
// 10^39 is not. rescale checks its target scale before calling.
Int128 power_of_ten(unsigned exponent) {
  Int128 p = 1;
  for (unsigned i = 0; i < exponent; ++i) p *= 10;
  return p;
}

std::string digits_of(UInt128 m) {
  std::string out;
  // Digits come out lowest first and are reversed afterwards. The body runs before the test so
  // that zero gives "0" and not an empty text.
  do {
    out.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

// A signed 256-bit value, enough for any product or sum of two 128-bit operands: only used
// to write the exact value of a result that overflowed.
struct Wide {
  bool negative = false;
  std::array<std::uint64_t, 4> limbs{};  // magnitude, least significant first

  // Long multiplication with 64-bit digits on the magnitudes; the sign is worked out separately at
  // the end.
  static Wide product(Int128 a, Int128 b) {
    const UInt128 ma = magnitude(a);
    const UInt128 mb = magnitude(b);
    const std::array<std::uint64_t, 2> x{static_cast<std::uint64_t>(ma),
                                         static_cast<std::uint64_t>(ma >> 64)};
    const std::array<std::uint64_t, 2> y{static_cast<std::uint64_t>(mb),
                                         static_cast<std::uint64_t>(mb >> 64)};
    Wide w;
    for (std::size_t i = 0; i < 2; ++i) {
      UInt128 carry = 0;
      for (std::size_t j = 0; j < 2; ++j) {
        // Cannot overflow: (2^64 - 1)^2 plus two further values of at most 2^64 - 1 is exactly
        // 2^128 - 1.
        const UInt128 t = static_cast<UInt128>(x[i]) * y[j] + w.limbs[i + j] + carry;
        w.limbs[i + j] = static_cast<std::uint64_t>(t);
        carry = t >> 64;
      }
      // Plain assignment is enough, because no earlier row has written to limb i + 2.
      w.limbs[i + 2] = static_cast<std::uint64_t>(carry);
    }
    w.negative = ((a < 0) != (b < 0)) && !w.is_zero();
    return w;
  }

  // The sum of two operands of the same sign (the only sums that overflow).
  static Wide same_sign_sum(Int128 a, Int128 b) {
    const UInt128 ma = magnitude(a);
    const UInt128 mb = magnitude(b);
    const UInt128 low = ma + mb;  // wraps; the carry goes to the third limb
    Wide w;
    w.limbs[0] = static_cast<std::uint64_t>(low);
    w.limbs[1] = static_cast<std::uint64_t>(low >> 64);
    // An unsigned sum that wrapped is smaller than either operand, so this comparison recovers the
    // lost carry.
    w.limbs[2] = low < ma ? 1 : 0;
    w.negative = a < 0 && !w.is_zero();
    return w;
  }

  bool is_zero() const { return limbs[0] == 0 && limbs[1] == 0 && limbs[2] == 0 && limbs[3] == 0; }

  // Divides the magnitude repeatedly by 10^19, the largest power of ten that fits 64 bits, and
  // collects the remainders as groups of 19 decimal digits.
  std::string text() const {
    constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ull;  // 10^19
    std::array<std::uint64_t, 4> rest = limbs;
    std::vector<std::uint64_t> chunks;  // base 10^19, least significant first
    auto rest_is_zero = [&] {
      return rest[0] == 0 && rest[1] == 0 && rest[2] == 0 && rest[3] == 0;
    };
    do {
      UInt128 remainder = 0;
      for (std::size_t i = rest.size(); i-- > 0;) {
        // The remainder from the higher limb is below 10^19, so shifted up it still fits 128 bits,
        // and the quotient fits one limb.
        const UInt128 cur = (remainder << 64) | rest[i];
        rest[i] = static_cast<std::uint64_t>(cur / kChunk);
        remainder = cur % kChunk;
      }
      chunks.push_back(static_cast<std::uint64_t>(remainder));
    } while (!rest_is_zero());
    std::string out = negative ? "-" : "";
    out += std::to_string(chunks.back());
    // The top group is printed as it is, the lower ones padded to 19 digits. For 10^19 + 5 the
    // groups are 5 and 1, giving "1", eighteen zeros and "5"; without padding it would read "15".
    for (std::size_t i = chunks.size() - 1; i-- > 0;) {
      const std::string part = std::to_string(chunks[i]);
      out.append(19 - part.size(), '0');
      out += part;
    }
    return out;
  }
};

DecimalError overflow(std::string units, std::uint8_t scale) {
  DecimalError e;
  e.kind = DecimalError::Kind::Overflow;
  e.scale = scale;
  e.units = std::move(units);
  return e;
}

DecimalError scale_above_ceiling(std::uint8_t scale) {
  DecimalError e;
  e.kind = DecimalError::Kind::ScaleAboveCeiling;
  e.scale = scale;
  return e;
}

DecimalError narrowing(std::uint8_t from, std::uint8_t to) {
  DecimalError e;
  e.kind = DecimalError::Kind::Narrowing;
  e.from = from;
  e.to = to;
  return e;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_valid_decimal(const Decimal& d) {
  return d.scale <= kDecimalPrecision && !exceeds_precision(d.units);
}

std::string DecimalParseError::message() const {
  switch (kind) {
    case Kind::NotANumber: return "not a decimal number";
    case Kind::TooLarge: return "does not fit DECIMAL(" + std::string(kPrecisionText) + ", s)";
    case Kind::TooManyPlaces:
      return "has " + std::to_string(places) + " places, more than the scale of " +
             std::to_string(scale) + "; it would have to be rounded";
  }
  return {};
}

std::string DecimalError::message() const {
  switch (kind) {
    case Kind::ScaleAboveCeiling:
      return "scale " + std::to_string(scale) + " exceeds DECIMAL(" + std::string(kPrecisionText) +
             ", s)";
    case Kind::Overflow:
      return units + " does not fit DECIMAL(" + std::string(kPrecisionText) + ", " +
             std::to_string(scale) + ")";
    case Kind::Narrowing:
      return "narrowing from scale " + std::to_string(from) + " to " + std::to_string(to) +
             " would round; only widening is permitted";
  }
  return {};
}

std::string format_int128(Int128 v) { return (v < 0 ? "-" : "") + digits_of(magnitude(v)); }

std::expected<Decimal, DecimalParseError> parse_decimal(std::string_view text) {
  const auto fail = [](DecimalParseError::Kind kind) {
    return std::unexpected(DecimalParseError{.kind = kind});
  };
  bool negative = false;
  // One sign at most is taken off; a second one, as in "+-5", stays in the whole part and fails
  // the digit test.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Splits at the first point. A second point ends up in the fraction, so "1.2.3" is refused there
  // as not a number.
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  const bool point_without_digits = dot != std::string_view::npos && fraction.empty();
  if ((whole.empty() && fraction.empty()) || point_without_digits || !all_digits(whole) ||
      !all_digits(fraction)) {
    return fail(DecimalParseError::Kind::NotANumber);
  }
  // Must come before the scale is cast to 8 bits, where 256 fraction digits would wrap to a scale
  // of 0.
  if (fraction.size() > kDecimalPrecision) return fail(DecimalParseError::Kind::TooLarge);

  Int128 units = 0;
  // Whole and fraction are read as one run of digits: "-1.50" gives 150 and scale 2, then the sign
  // makes it -150. Leading zeros leave units at 0, so they never cause an overflow.
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (__builtin_mul_overflow(units, 10, &units) ||
          __builtin_add_overflow(units, c - '0', &units)) {
        return fail(DecimalParseError::Kind::TooLarge);
      }
    }
  }
  // Values between 10^38 and the 128-bit limit pass the overflow checks above and are caught here.
  if (units > kDecimalMaxUnits) return fail(DecimalParseError::Kind::TooLarge);
  return Decimal{.units = negative ? -units : units,
                 .scale = static_cast<std::uint8_t>(fraction.size())};
}

std::string format_decimal(const Decimal& d) {
  std::string digits = digits_of(magnitude(d.units));
  const std::string sign = d.units < 0 ? "-" : "";
  if (d.scale == 0) return sign + digits;
  const std::size_t scale = d.scale;
  // Pads to one digit more than the scale so that a digit always stands before the point: -5 at
  // scale 2 becomes "005" and then "-0.05".
  if (digits.size() < scale + 1) digits.insert(0, scale + 1 - digits.size(), '0');
  const std::size_t point = digits.size() - scale;
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

std::expected<Decimal, DecimalError> rescale(const Decimal& d, std::uint8_t to) {
  if (to > kDecimalPrecision) {
    return std::unexpected(scale_above_ceiling(to));
  }
  // Refused even when the dropped digits are zeros, so 1.50 does not go to scale 1. Past this test
  // the difference of scales cannot be negative.
  if (to < d.scale) {
    return std::unexpected(narrowing(d.scale, to));
  }
  // 1.5 (15 at scale 1) taken to scale 3 is multiplied by 100, giving 1500. An equal scale
  // multiplies by 1 and still goes through the precision check.
  const Int128 factor = power_of_ten(static_cast<unsigned>(to - d.scale));
  Int128 product = 0;
  if (__builtin_mul_overflow(d.units, factor, &product)) {
    return std::unexpected(overflow(Wide::product(d.units, factor).text(), to));
  }
  if (exceeds_precision(product)) return std::unexpected(overflow(format_int128(product), to));
  return Decimal{.units = product, .scale = to};
}

std::expected<Decimal, DecimalError> add_decimals(const Decimal& a, const Decimal& b) {
  // 1.5 + 0.25 is added at scale 2 as 150 + 25 = 175, that is 1.75.
  const std::uint8_t common = std::max(a.scale, b.scale);
  if (common > kDecimalPrecision) {
    return std::unexpected(scale_above_ceiling(common));
  }
  auto wa = rescale(a, common);
  if (!wa) return forward_error(wa);
  auto wb = rescale(b, common);
  if (!wb) return forward_error(wb);
  Int128 sum = 0;
  // Two operands of 38 digits can reach nearly 2 * 10^38, beyond the signed 128-bit range, so the
  // sum can wrap although both operands are valid.
  if (__builtin_add_overflow(wa->units, wb->units, &sum)) {
    return std::unexpected(overflow(Wide::same_sign_sum(wa->units, wb->units).text(), common));
  }
  if (exceeds_precision(sum)) return std::unexpected(overflow(format_int128(sum), common));
  return Decimal{.units = sum, .scale = common};
}

std::expected<Decimal, std::string> decimal_from_json_members(std::string_view units_text,
                                                              std::string_view scale_text) {
  std::string_view digits = units_text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  // Collected unsigned because the lowest value has magnitude 2^127, one more than a signed
  // 128-bit integer can hold.
  UInt128 m = 0;
  bool in_range = !digits.empty() && all_digits(digits);
  for (const char c : digits) {
    if (!in_range) break;
    in_range = !__builtin_mul_overflow(m, UInt128{10}, &m) &&
               !__builtin_add_overflow(m, static_cast<UInt128>(c - '0'), &m);
  }
  const UInt128 limit = (UInt128{1} << 127) - (negative ? 0 : 1);
  if (!in_range || m > limit) return std::unexpected(std::string("number out of range"));
  // Subtracting from zero in unsigned arithmetic lets m = 2^127 convert to the lowest signed value
  // without a signed overflow.
  const Int128 units = negative ? static_cast<Int128>(UInt128{0} - m) : static_cast<Int128>(m);

  const std::string bad_scale =
      "invalid value: integer `" + std::string(scale_text) + "`, expected u8";
  // The length limit keeps the value at 999 or less before the 255 test. It also refuses padded
  // forms such as "0005".
  if (scale_text.empty() || scale_text.size() > 3 || !all_digits(scale_text))
    return std::unexpected(bad_scale);
  unsigned scale = 0;
  for (const char c : scale_text) scale = scale * 10 + static_cast<unsigned>(c - '0');
  if (scale > 255) return std::unexpected(bad_scale);
  return Decimal{.units = units, .scale = static_cast<std::uint8_t>(scale)};
}

}  // namespace pelcro
