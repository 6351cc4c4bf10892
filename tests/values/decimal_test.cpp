/*
 * Checks decimals held as a 128-bit count of units and a scale, so that 123.45 is 12345 at scale
 * 2. Text is parsed into that form and written back, then widening and addition must give the
 * exact result or an error that spells out the exact value. Parsing and arithmetic keep to 38
 * digits, while formatting and the JSON reader also take what the wider integer can hold. Two
 * parameterised suites carry the tables of cases, and a seeded property test joins the parser and
 * the formatter.
 */
#include "values/decimal.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "value_printers.hpp"

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pelcro {
namespace {

using Kind = DecimalParseError::Kind;

// Has 39 digits, about 1.7 times ten to the 38th, and so lies above the largest unit count a valid
// decimal may have. It stands for stored values that fit the integer but not the precision.
constexpr Int128 kInt128Max = std::numeric_limits<Int128>::max();
// Its magnitude is one more than kInt128Max, so it cannot simply be negated; the cases with it
// show that the sign and digits still come out right.
constexpr Int128 kInt128Min = std::numeric_limits<Int128>::min();

const std::string kNines38(38, '9');
// The smallest whole number with 39 digits, one past kNines38, and so the first that must be
// refused.
const std::string kTenTo38 = "1" + std::string(38, '0');

// A case with a value must parse to it, and `error` is then ignored. Since the fields are given by
// position, a case that sets `written` has to fill in `error` as well.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<Decimal> value;  // none: the error below
  Kind error = Kind::NotANumber;
  std::string written = {};  // format_decimal of the value, when it differs from text
};

// GoogleTest finds this by the namespace of the type, so it must stay beside ParseCase; otherwise
// a failure would print raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class ParseDecimal : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDecimal, ReadsOrRefuses) {
  const ParseCase& c = GetParam();
  const auto got = parse_decimal(c.text);
  if (c.value) {
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, *c.value) << c.text;
    // An empty `written` means that the text is already in normal form. No decimal is written as
    // an empty text, so the marker cannot clash with a real expectation.
    EXPECT_EQ(format_decimal(*got), c.written.empty() ? c.text : c.written);
  } else {
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, c.error) << c.text;
  }
}

// C++ has no 128-bit literals, so large values are built from their digits: `12` gives 1 and then
// 1 * 10 + 2. Takes plain digits without a sign, and the value must fit Int128, as nothing checks
// for overflow.
Int128 parse_units(const std::string& digits) {
  Int128 v = 0;
  for (char ch : digits) v = v * 10 + (ch - '0');
  return v;
}

// The scale is the number of digits after the point, so `007.50` is 750 at scale 2 and zero keeps
// its places. Leading zeros do not count towards the 38 digits: sixty of them before a 1 still
// give 1. A point needs a digit after it but not before it, so `.5` is read and `5.` refused. The
// limit falls between 38 and 39, for digits as well as for places.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecimal,
    ::testing::Values(
        ParseCase{"zero", "0", Decimal{0, 0}},
        ParseCase{"minus_zero", "-0", Decimal{0, 0}, Kind::NotANumber, "0"},
        ParseCase{"plus_zero", "+0", Decimal{0, 0}, Kind::NotANumber, "0"},
        ParseCase{"minus_zero_two_places", "-0.00", Decimal{0, 2}, Kind::NotANumber, "0.00"},
        ParseCase{"no_integer_digits", ".5", Decimal{5, 1}, Kind::NotANumber, "0.5"},
        ParseCase{"minus_no_integer_digits", "-.5", Decimal{-5, 1}, Kind::NotANumber, "-0.5"},
        ParseCase{"leading_zeros", "007.50", Decimal{750, 2}, Kind::NotANumber, "7.50"},
        ParseCase{"two_places", "123.45", Decimal{12345, 2}},
        ParseCase{"plus_sign", "+12", Decimal{12, 0}, Kind::NotANumber, "12"},
        ParseCase{"sixty_leading_zeros", std::string(60, '0') + "1", Decimal{1, 0},
                  Kind::NotANumber, "1"},
        ParseCase{"38_places", "0." + std::string(37, '0') + "1", Decimal{1, 38}},
        ParseCase{"38_nines", kNines38, Decimal{kDecimalMaxUnits, 0}},
        ParseCase{"minus_38_nines", "-" + kNines38, Decimal{-kDecimalMaxUnits, 0}},
        ParseCase{"38_nines_after_the_point", "0." + kNines38, Decimal{kDecimalMaxUnits, 38}},
        ParseCase{"point_without_digits", "5.", std::nullopt},
        ParseCase{"minus_point_without_digits", "-5.", std::nullopt},
        ParseCase{"empty", "", std::nullopt}, ParseCase{"minus_alone", "-", std::nullopt},
        ParseCase{"plus_alone", "+", std::nullopt}, ParseCase{"point_alone", ".", std::nullopt},
        ParseCase{"minus_point_alone", "-.", std::nullopt},
        ParseCase{"leading_space", " 5", std::nullopt},
        ParseCase{"trailing_space", "5 ", std::nullopt},
        ParseCase{"inner_space", "1 000", std::nullopt}, ParseCase{"exponent", "1e3", std::nullopt},
        ParseCase{"thousands_comma", "1,000", std::nullopt},
        ParseCase{"two_points", "1.2.3", std::nullopt},
        ParseCase{"plus_minus", "+-1", std::nullopt}, ParseCase{"two_minus", "--1", std::nullopt},
        ParseCase{"hexadecimal", "0x10", std::nullopt},
        ParseCase{"arabic_indic_digit", "٣", std::nullopt},
        // A bad character is reported as such even where the text is also too long.
        ParseCase{"bad_character_in_a_long_text", "0." + std::string(39, '1') + "x", std::nullopt},
        ParseCase{"39_places", "0." + std::string(39, '1'), std::nullopt, Kind::TooLarge},
        ParseCase{"39_nines", "9" + kNines38, std::nullopt, Kind::TooLarge},
        ParseCase{"minus_39_nines", "-9" + kNines38, std::nullopt, Kind::TooLarge},
        ParseCase{"ten_to_38", kTenTo38, std::nullopt, Kind::TooLarge},
        ParseCase{"39_places_of_nines", "0.0" + kNines38, std::nullopt, Kind::TooLarge},
        ParseCase{"45_nines", std::string(45, '9'), std::nullopt, Kind::TooLarge},
        ParseCase{"past_int128", "170141183460469231731687303715884105728", std::nullopt,
                  Kind::TooLarge}),
    testing::CaseName{});

TEST(FormatDecimal, WritesSignPointAndPadding) {
  struct Case {
    Decimal value;
    std::string text;
  };
  // Units with too few digits are filled with zeros until one digit stands before the point: 5 at
  // scale 2 becomes 005 and then 0.05. The smallest Int128 has exactly 39 digits, so at scale 39
  // they fill the places and a lone zero goes in front.
  const std::vector<Case> cases{
      {{-5, 3}, "-0.005"},
      {{0, 2}, "0.00"},
      {{12345, 2}, "123.45"},
      {{-1234, 2}, "-12.34"},
      {{5, 2}, "0.05"},
      {{100, 0}, "100"},
      {{kInt128Min, 0}, "-170141183460469231731687303715884105728"},
      {{kInt128Max, 0}, "170141183460469231731687303715884105727"},
      {{kInt128Min, 39}, "-0.170141183460469231731687303715884105728"},
      // Stored decimals may carry any scale up to 255.
      {{7, 40}, "0." + std::string(39, '0') + "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_decimal(c.value), c.text);
}

TEST(DecimalMessages, AreWordedExactly) {
  EXPECT_EQ(DecimalParseError{Kind::NotANumber}.message(), "not a decimal number");
  EXPECT_EQ(DecimalParseError{Kind::TooLarge}.message(), "does not fit DECIMAL(38, s)");
  // The extra parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments. The 4 is the number of places found and the 2 the scale asked for.
  EXPECT_EQ((DecimalParseError{Kind::TooManyPlaces, 4, 2}.message()),
            "has 4 places, more than the scale of 2; it would have to be rounded");
}

// `got` is computed while the table of cases is built, so the test body merely compares. Without a
// value the operation must fail with exactly `message`.
struct ArithmeticCase {
  std::string name;
  std::expected<Decimal, DecimalError> got;
  std::optional<Decimal> value;
  std::string message = {};  // when the operation fails
};

// Prints the name alone, as the value and the error are already shown by the failing comparison.
void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << c.name; }

class DecimalArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(DecimalArithmetic, IsExactOrSaysWhy) {
  const ArithmeticCase& c = GetParam();
  if (c.value) {
    ASSERT_TRUE(c.got.has_value()) << c.got.error().message();
    EXPECT_EQ(*c.got, *c.value);
  } else {
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().message(), c.message);
  }
}

const Decimal kMax{kDecimalMaxUnits, 0};

// Widening multiplies the units by ten for each added place: -15 at scale 1 becomes -1500 at scale
// 3. A sum is taken at the larger scale, so 1.5 + 2.25 is 150 + 225, or 375 at scale 2. When an
// operand cannot be widened, the message names that operand's widened value and not the sum. The
// limit applies even if the scale stays the same, so a stored value of 39 digits is refused at its
// own scale.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalArithmetic,
    ::testing::Values(
        ArithmeticCase{"WidenSameScale", rescale({150, 2}, 2), Decimal{150, 2}},
        ArithmeticCase{"WidenByTwo", rescale({-15, 1}, 3), Decimal{-1500, 3}},
        ArithmeticCase{"WidenMaxTo38Places", rescale({1, 38}, 38), Decimal{1, 38}},
        ArithmeticCase{"WidenOneTo38", rescale({1, 0}, 38), std::nullopt,
                       kTenTo38 + " does not fit DECIMAL(38, 38)"},
        ArithmeticCase{"WidenPastTheCeiling", rescale({1, 0}, 39), std::nullopt,
                       "scale 39 exceeds DECIMAL(38, s)"},
        ArithmeticCase{"Narrow", rescale({1, 3}, 2), std::nullopt,
                       "narrowing from scale 3 to 2 would round; only widening is permitted"},
        // The product passes 128 bits: the message still names it exactly.
        ArithmeticCase{"ProductPast128Bits",
                       rescale({parse_units("1" + std::string(37, '0')), 0}, 38), std::nullopt,
                       "1" + std::string(75, '0') + " does not fit DECIMAL(38, 38)"},
        ArithmeticCase{"Int128MinTimesTen", rescale({kInt128Min, 0}, 1), std::nullopt,
                       "-1701411834604692317316873037158841057280 does not fit DECIMAL(38, 1)"},
        ArithmeticCase{
            "Int128MaxTimesTenTo38", rescale({kInt128Max, 0}, 38), std::nullopt,
            "17014118346046923173168730371588410572700000000000000000000000000000000000000"
            " does not fit DECIMAL(38, 38)"},
        // A stored decimal beyond 38 digits cannot be brought even to its own scale.
        ArithmeticCase{"StoredBeyondPrecision", rescale({kInt128Max, 2}, 2), std::nullopt,
                       "170141183460469231731687303715884105727 does not fit DECIMAL(38, 2)"},
        ArithmeticCase{"SumAtLargerScale", add_decimals({15, 1}, {225, 2}), Decimal{375, 2}},
        ArithmeticCase{"SumKeepsTrailingZeros", add_decimals({150, 2}, {50, 2}), Decimal{200, 2}},
        ArithmeticCase{"SumOfOpposites", add_decimals({-1, 0}, {1, 3}), Decimal{-999, 3}},
        ArithmeticCase{"SumAtTheBound", add_decimals({kDecimalMaxUnits - 1, 0}, {1, 0}), kMax},
        ArithmeticCase{"SumPastTheBound", add_decimals(kMax, {1, 0}), std::nullopt,
                       kTenTo38 + " does not fit DECIMAL(38, 0)"},
        ArithmeticCase{"NegativeSumPastTheBound", add_decimals({-kDecimalMaxUnits, 0}, {-1, 0}),
                       std::nullopt, "-" + kTenTo38 + " does not fit DECIMAL(38, 0)"},
        // max + max passes the 128-bit range.
        ArithmeticCase{"SumPast128Bits", add_decimals(kMax, kMax), std::nullopt,
                       "1" + std::string(37, '9') + "8 does not fit DECIMAL(38, 0)"},
        ArithmeticCase{"NegativeSumPast128Bits",
                       add_decimals({-kDecimalMaxUnits, 5}, {-kDecimalMaxUnits, 5}), std::nullopt,
                       "-1" + std::string(37, '9') + "8 does not fit DECIMAL(38, 5)"},
        ArithmeticCase{"SumOperandCannotWiden", add_decimals(kMax, {1, 1}), std::nullopt,
                       std::string(38, '9') + "0 does not fit DECIMAL(38, 1)"},
        ArithmeticCase{"SumScaleAboveCeiling", add_decimals({1, 0}, {1, 40}), std::nullopt,
                       "scale 40 exceeds DECIMAL(38, s)"}),
    testing::CaseName{});

// Twice the largest value is 2 * 10^38 - 2, a 1, 37 nines and an 8, which lies beyond Int128. The
// error therefore carries the units as text, together with the scale of the result.
TEST(DecimalOverflow, CarriesTheExactValueAndScale) {
  const auto got = add_decimals(kMax, kMax);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DecimalError::Kind::Overflow);
  EXPECT_EQ(got.error().scale, 0);
  EXPECT_EQ(got.error().units, "1" + std::string(37, '9') + "8");
}

// Writes decimals at each scale up to the precision and reads them back. The text has as many
// digits after the point as the scale says, trailing zeros included, so the scale can be recovered
// along with the units.
TEST(DecimalTextForm, ReadsBackEveryValidDecimal) {
  std::mt19937_64 rng(20240229);
  // These edges are tried at each scale: zero, both ends of the valid range, the smallest number
  // of 38 digits, and nineteen nines, which are too large for a signed 64-bit integer.
  const std::vector<Int128> edges{0,
                                  1,
                                  -1,
                                  kDecimalMaxUnits,
                                  -kDecimalMaxUnits,
                                  kDecimalMaxUnits - 1,
                                  parse_units("1" + std::string(37, '0')),
                                  -parse_units(std::string(19, '9'))};
  auto random_units = [&] {
    // Drawing the length first, from 1 to 38, gives short numbers the same chance as long ones; a
    // uniform draw over the range would yield almost nothing but long ones. With at most 38 digits
    // the value stays within the valid range.
    const auto digits = static_cast<int>(rng() % 38) + 1;
    Int128 v = 0;
    for (int i = 0; i < digits; ++i) v = v * 10 + static_cast<Int128>(rng() % 10);
    return rng() % 2 ? -v : v;
  };
  for (std::uint8_t scale = 0; scale <= kDecimalPrecision; ++scale) {
    std::vector<Int128> units = edges;
    for (int i = 0; i < 300; ++i) units.push_back(random_units());
    for (const Int128 u : units) {
      const Decimal d{u, scale};
      const std::string text = format_decimal(d);
      const auto back = parse_decimal(text);
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_EQ(*back, d) << text;
    }
  }
}

// Here the limits are those of the integer types, not the 38 digits: the largest Int128 is
// accepted at scale 0, though parse_decimal refuses texts of 39 digits. One step beyond either end
// of Int128 is out of range, and a scale must lie between 0 and 255.
TEST(DecimalJsonMembers, ChecksRangesOnly) {
  struct Case {
    std::string units;
    std::string scale;
    std::expected<Decimal, std::string> want;
  };
  // Both members are passed as text, so numbers too large for the types still reach the check. The
  // scale's message repeats the offending number, while that for the units does not.
  const std::vector<Case> cases{
      {"150", "2", Decimal{150, 2}},
      {"-0", "0", Decimal{0, 0}},
      {"170141183460469231731687303715884105727", "0", Decimal{kInt128Max, 0}},
      {"-170141183460469231731687303715884105728", "255", Decimal{kInt128Min, 255}},
      {"170141183460469231731687303715884105728", "0", std::unexpected("number out of range")},
      {"-170141183460469231731687303715884105729", "0", std::unexpected("number out of range")},
      {std::string(60, '9'), "0", std::unexpected("number out of range")},
      {"1", "256", std::unexpected("invalid value: integer `256`, expected u8")},
      {"1", "-1", std::unexpected("invalid value: integer `-1`, expected u8")},
      {"1", "99999", std::unexpected("invalid value: integer `99999`, expected u8")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decimal_from_json_members(c.units, c.scale), c.want) << c.units;
}

}  // namespace
}  // namespace pelcro
