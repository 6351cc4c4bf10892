/*
 * Checks the readers that take a tool's arguments out of JSON which may hold a wrong type or lack
 * a key. The readers for text, lists, whole numbers and flags never report an error here: a value
 * that does not fit reads as empty, zero, false or is skipped. Only argument_count can refuse, and
 * the table at the end separates the values it defaults from those it refuses.
 */
#include "agent/tool_arguments.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/case_name.hpp"

namespace pelcro {
namespace {

using nlohmann::json;

TEST(ArgumentText, ReadsOnlyStrings) {
  json arguments = {{"run", 7}, {"query", "SELECT 1"}, {"period", nullptr}};
  EXPECT_EQ(argument_text(arguments, "run"), "");
  EXPECT_EQ(argument_text(arguments, "query"), "SELECT 1");
  EXPECT_EQ(argument_text(arguments, "absent"), "");
  // Arguments that are not an object at all read as empty too, even when the array holds the name
  // as an element.
  EXPECT_EQ(argument_text(json::array({"run"}), "run"), "");
  // The optional form returns no value where the plain form would return an empty string.
  EXPECT_FALSE(optional_argument_text(arguments, "period"));
  EXPECT_EQ(optional_argument_text(arguments, "query"), "SELECT 1");
}

TEST(ArgumentTextList, KeepsTheStringsInOrder) {
  json arguments = {{"with", {"a", 3, "b", nullptr}}, {"run", "r1"}};
  // Elements that are not strings are dropped one by one without losing the rest of the list.
  EXPECT_EQ(argument_text_list(arguments, "with"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(argument_text_list(arguments, "run").empty());
  EXPECT_TRUE(argument_text_list(arguments, "absent").empty());
}

TEST(WholeNumber, IsZeroUnlessASigned64BitInteger) {
  // 9223372036854775808 is one more than the largest signed 64-bit integer, so it reads as 0
  // instead of wrapping to a negative number. Text is not parsed: "4" gives 0. A caller cannot
  // tell a real 0 from an absent or unfit value.
  json arguments = {{"item", 41},
                    {"cursor", 1.5},
                    {"proposal", 9223372036854775808ULL},
                    {"neg", -3},
                    {"text", "4"}};
  EXPECT_EQ(argument_whole_number(arguments, "item"), 41);
  EXPECT_EQ(argument_whole_number(arguments, "cursor"), 0);
  EXPECT_EQ(argument_whole_number(arguments, "proposal"), 0);
  EXPECT_EQ(argument_whole_number(arguments, "neg"), -3);
  EXPECT_EQ(argument_whole_number(arguments, "text"), 0);
  EXPECT_EQ(argument_whole_number(arguments, "absent"), 0);
}

TEST(Flag, IsTrueOnlyForTrue) {
  json arguments = {{"mine", true}, {"other", 1}, {"no", false}};
  EXPECT_TRUE(argument_flag(arguments, "mine"));
  EXPECT_FALSE(argument_flag(arguments, "other"));
  EXPECT_FALSE(argument_flag(arguments, "no"));
  EXPECT_FALSE(argument_flag(arguments, "absent"));
}

struct CountCase {
  const char* name;
  // A discarded value stands for an absent key.
  json value;
  // Empty in an accepted case means that no count was given and the caller's default applies.
  std::optional<std::uint32_t> count;  // when accepted
  const char* refusal;                 // when refused
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountArgument : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountArgument, IsDefaultedBoundedOrRefused) {
  const CountCase& c = GetParam();
  json arguments = json::object();
  // A discarded value is left out, so that the key is really missing.
  if (!c.value.is_discarded()) arguments["limit"] = c.value;
  auto count = argument_count(arguments, "limit");
  if (c.refusal != nullptr) {
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().sentence(), c.refusal);
  } else {
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, c.count);
  }
}

// Values that are not signed 64-bit integers are treated as not given: 2.0 is stored as a
// fraction, and 9223372036854775808 does not fit. Integers that fit 64 bits but not an unsigned
// 32-bit count are refused: 4294967295 passes, 4294967296 and -1 do not. The lowest value is
// written as a subtraction because its digits without the sign overflow a signed literal.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountArgument,
    ::testing::Values(
        CountCase{"absent", json(json::value_t::discarded), std::nullopt, nullptr},
        CountCase{"text", json("50"), std::nullopt, nullptr},
        CountCase{"fraction", json(2.0), std::nullopt, nullptr},
        CountCase{"beyond_signed_64_bits", json(9223372036854775808ULL), std::nullopt, nullptr},
        CountCase{"zero", json(0), 0u, nullptr},
        CountCase{"largest", json(4294967295LL), 4294967295u, nullptr},
        CountCase{"negative", json(-1), std::nullopt,
                  "limit -1 is beyond any this workspace holds"},
        CountCase{"past_32_bits", json(4294967296LL), std::nullopt,
                  "limit 4294967296 is beyond any this workspace holds"},
        CountCase{"lowest_signed_64_bits", json(-9223372036854775807LL - 1), std::nullopt,
                  "limit -9223372036854775808 is beyond any this workspace holds"}),
    testing::CaseName{});

}  // namespace
}  // namespace pelcro
