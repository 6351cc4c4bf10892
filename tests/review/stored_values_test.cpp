/*
 * Checks how stored amounts are read and written as text. An amount is a triple of unit, integer
 * units as text, and scale. stored_integer reads the units, parse_stored_values reads a list of
 * triples, values_text writes the parsed list, and stored_values_text goes from stored text to
 * written text in one call. Failures are checked by their exact message.
 */
#include "review/stored_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "support/case_name.hpp"

namespace pelcro::review {
namespace {

using testing::CaseName;

constexpr Int128 kMax = std::numeric_limits<Int128>::max();
// Its magnitude is one more than kMax, so reading the digits as a positive number first and
// negating afterwards would overflow on this value.
constexpr Int128 kMin = std::numeric_limits<Int128>::min();

struct IntegerCase {
  std::string name;
  std::string text;
  std::optional<Int128> value;  // none: not an integer
};
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class StoredIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(StoredIntegerTest, ReadsASignAndDigitsWithin128Bits) {
  const IntegerCase& c = GetParam();
  auto value = stored_integer(c.text);
  if (c.value) {
    ASSERT_TRUE(value) << describe_error(value.error());
    // Compared inside EXPECT_TRUE, so GoogleTest does not have to print an Int128.
    EXPECT_TRUE(*value == *c.value);
    return;
  }
  ASSERT_FALSE(value);
  // The text is quoted unchanged, blanks included.
  EXPECT_EQ(describe_error(value.error()), "a stored value “" + c.text + "” is not an integer");
  // A damaged store, not the agent's doing: no refusal.
  EXPECT_FALSE(value.error().is_refusal());
}

// At most one sign, then at least one ASCII digit, with nothing around them. A number past the
// 128-bit range gives the same error as a malformed one.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredIntegerTest,
    ::testing::Values(
        IntegerCase{"plain", "1250", 1250}, IntegerCase{"plus", "+12", 12},
        IntegerCase{"minus", "-4", -4}, IntegerCase{"zero", "0", 0},
        IntegerCase{"leading_zeros", "007", 7},
        IntegerCase{"largest", "170141183460469231731687303715884105727", kMax},
        IntegerCase{"smallest", "-170141183460469231731687303715884105728", kMin},
        IntegerCase{"one_past_largest", "170141183460469231731687303715884105728", std::nullopt},
        IntegerCase{"fraction", "1.5", std::nullopt},
        IntegerCase{"leading_space", " 1", std::nullopt},
        IntegerCase{"trailing_space", "1 ", std::nullopt},
        IntegerCase{"lone_plus", "+", std::nullopt}, IntegerCase{"lone_minus", "-", std::nullopt},
        IntegerCase{"empty", "", std::nullopt}, IntegerCase{"two_signs", "+-1", std::nullopt},
        IntegerCase{"exponent", "1e3", std::nullopt},
        IntegerCase{"arabic_digits", "١٢", std::nullopt}),
    CaseName{});

// Blanks between the JSON tokens are allowed. 1250 at scale 2 is written 12.50, and the plus sign
// of "+4" is gone after reading.
TEST(StoredValues, ReadTriplesOfUnitUnitsAndScale) {
  auto values = parse_stored_values(R"( [ ["EUR", "1250", 2] , ["USD","+4",0] ] )");
  ASSERT_TRUE(values) << describe_error(values.error());
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0], (StoredValue{"EUR", 1250, 2}));
  EXPECT_EQ((*values)[1], (StoredValue{"USD", 4, 0}));
  EXPECT_EQ(values_text(*values), "12.50 EUR + 4 USD");

  // An empty list is valid and is written as an empty text.
  auto none = parse_stored_values("[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(values_text(*none), "");
}

// 5 at scale 255 needs 255 decimals: 254 zeros and the 5. This is the largest scale; 256 is
// refused among the forms below.
TEST(StoredValues, AScaleUpTo255IsWritten) {
  auto text = stored_values_text(R"([["XAU","5",255]])");
  ASSERT_TRUE(text) << describe_error(text.error());
  EXPECT_EQ(*text, "0." + std::string(254, '0') + "5 XAU");
}

struct FormCase {
  std::string name;
  std::string text;
  std::string error;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class StoredFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(StoredFormTest, TextNotInTheStoredFormFailsWithTheReadersError) {
  auto values = parse_stored_values(GetParam().text);
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().kind(), CoreError::Kind::Json);
  EXPECT_EQ(describe_error(values.error()), GetParam().error);
}

// The position is part of the message. A triple of two elements is reported at column 12, its
// closing bracket, and the scale 256 at column 15, its last digit. A wrong opening brace is not
// counted yet: {} gives column 0.
INSTANTIATE_TEST_SUITE_P(
    Documents, StoredFormTest,
    ::testing::Values(FormCase{"object_element", R"([{"unit":"EUR","units":"1","scale":0}])",
                               "invalid type: map, expected a tuple of size 3 at line 1 column 1"},
                      FormCase{"two_elements", R"([["EUR","1"]])",
                               "invalid length 2, expected a tuple of size 3 at line 1 column 12"},
                      FormCase{"units_as_number", R"([["EUR",1,0]])",
                               "invalid type: integer `1`, expected a string at line 1 column 9"},
                      FormCase{"scale_256", R"([["EUR","1",256]])",
                               "invalid value: integer `256`, expected u8 at line 1 column 15"},
                      FormCase{"not_an_array", R"({})",
                               "invalid type: map, expected a sequence at line 1 column 0"},
                      FormCase{"trailing", R"([] x)", "trailing characters at line 1 column 4"},
                      FormCase{"not_json", "", "EOF while parsing a value at line 1 column 0"}),
    CaseName{});

// The first triple is good, yet nothing of it is returned: one bad value fails the whole list, and
// the message quotes that value.
TEST(StoredValues, UnitsThatAreNoIntegerFailWithTheirText) {
  auto values = parse_stored_values(R"([["EUR","12",2],["EUR","1.5",1]])");
  ASSERT_FALSE(values);
  EXPECT_EQ(describe_error(values.error()), "a stored value “1.5” is not an integer");
}

}  // namespace
}  // namespace pelcro::review
