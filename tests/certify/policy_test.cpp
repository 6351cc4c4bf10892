/*
 * Checks how a policy document is decoded, down to the exact text and column of an error, and how
 * its stored versions are read back. The table of cases edits one document, kPolicy, a piece at a
 * time and compares the outcome, which is "ok" or the error's text. Two further tests look at the
 * decoded values and at the built-in default. The last two work on a database: versions are added
 * through ws and read through ro, so a version has to be stored before read_policy is called.
 */
#include "certify/policy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

// The expected columns below are counted in this one-line text of 263 characters, so a change of
// length here moves them, even in a member that no case edits. The value of `lead_days` stands at
// column 165, which is why `-1` is reported at 166 and `4294967296` at 174. `escalate_to` and
// `holidays` are absent, and the test of their defaults relies on that.
const std::string kPolicy =
    R"({"high":{"frequency":"monthly","auto":false},"medium":{"frequency":"monthly","auto":true},)"
    R"("low":{"frequency":"quarterly","auto":true},"separation":true,"lead_days":3,)"
    R"("escalate_after_days":2,"working_days":["mon","tue","wed","thu","fri"],)"
    R"("non_working":"following"})";

// `from` has to match the document character for character, quotes included. A member is inserted
// by replacing a key with the new member followed by the same key.
std::string policy_with(std::string_view from, std::string_view to) {
  return edited(kPolicy, from, to);
}

class PolicyDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(PolicyDocumentTest, ReadsStrictlyWithTheReadersMessage) {
  EXPECT_EQ(outcome(decode_policy(GetParam().text)), GetParam().expected);
}

// The order matters twice: the message lists the names this way, and the elements of the
// positional form fill the members in the same order, from `high` to `non_working`.
const char* const kPolicyFields =
    "one of `high`, `medium`, `low`, `separation`, `lead_days`, `escalate_after_days`, "
    "`escalate_to`, `working_days`, `holidays`, `non_working`";

// An error mostly carries the column of the last character read: the closing quote of an unknown
// key (`"notes"` fills columns 153 to 159), the last digit of a number, the closing brace when a
// member is missing. A `null` frequency is refused at its first letter instead, column 22. With
// two members missing only `high` is named. The array form needs all ten elements, although the
// object form may omit two members.
INSTANTIATE_TEST_SUITE_P(
    Documents, PolicyDocumentTest,
    ::testing::Values(
        DocumentCase{"whole", kPolicy, "ok"},
        DocumentCase{"surrounded_by_white_space", " \n\t" + kPolicy + "\r\n ", "ok"},
        DocumentCase{"positional",
                     R"([["monthly",false],["monthly",true],["quarterly",true],true,3,2,"",)"
                     R"(["mon"],["2026-12-25"],"as_is"])",
                     "ok"},
        DocumentCase{
            "positional_too_short",
            R"([["monthly",false],["monthly",true],["quarterly",true],true,3,2,"",["mon"],[]])",
            "invalid length 9, expected struct Policy with 10 elements at line 1 column 78"},
        DocumentCase{
            "positional_too_long",
            R"([["monthly",false],["monthly",true],["quarterly",true],true,3,2,"",["mon"],[],"as_is",1])",
            "trailing characters at line 1 column 87"},
        DocumentCase{"unknown_member", policy_with(R"("lead_days")", R"("notes":"x","lead_days")"),
                     std::string("unknown field `notes`, expected ") + kPolicyFields +
                         " at line 1 column 159"},
        DocumentCase{"unknown_member_of_a_risk_rule",
                     policy_with(R"("auto":false)", R"("auto":false,"note":1)"),
                     "unknown field `note`, expected `frequency` or `auto` at line 1 column 50"},
        DocumentCase{
            "missing_high_and_non_working",
            R"({"medium":{"frequency":"monthly","auto":true},"low":{"frequency":"monthly","auto":true},)"
            R"("separation":true,"lead_days":3,"escalate_after_days":2,"working_days":[]})",
            "missing field `high` at line 1 column 162"},
        DocumentCase{"repeated_member",
                     policy_with(R"("lead_days":3)", R"("lead_days":3,"lead_days":3)"),
                     "duplicate field `lead_days` at line 1 column 177"},
        DocumentCase{"negative_count", policy_with(R"("lead_days":3)", R"("lead_days":-1)"),
                     "invalid value: integer `-1`, expected u32 at line 1 column 166"},
        DocumentCase{"fraction_for_a_count", policy_with(R"("lead_days":3)", R"("lead_days":2.5)"),
                     "invalid type: floating point `2.5`, expected u32 at line 1 column 167"},
        DocumentCase{"largest_count", policy_with(R"("lead_days":3)", R"("lead_days":4294967295)"),
                     "ok"},
        DocumentCase{"count_beyond_u32",
                     policy_with(R"("lead_days":3)", R"("lead_days":4294967296)"),
                     "invalid value: integer `4294967296`, expected u32 at line 1 column 174"},
        DocumentCase{
            "word_in_capitals",
            policy_with(R"("non_working":"following")", R"("non_working":"Following")"),
            "unknown variant `Following`, expected one of `following`, `preceding`, `as_is` "
            "at line 1 column 262"},
        DocumentCase{
            "word_as_one_member_object",
            policy_with(R"("non_working":"following")", R"("non_working":{"preceding":null})"),
            "ok"},
        DocumentCase{"word_of_another_type",
                     policy_with(R"("frequency":"monthly")", R"("frequency":null)"),
                     "expected value at line 1 column 22"},
        DocumentCase{"boolean_as_text",
                     policy_with(R"("separation":true)", R"("separation":"true")"),
                     "invalid type: string \"true\", expected a boolean at line 1 column 153"},
        DocumentCase{"escalate_to_null",
                     policy_with(R"("lead_days")", R"("escalate_to":null,"lead_days")"),
                     "invalid type: null, expected a string at line 1 column 170"},
        DocumentCase{"working_days_not_a_list",
                     policy_with(R"(["mon","tue","wed","thu","fri"])", R"("mon")"),
                     "invalid type: string \"mon\", expected a sequence at line 1 column 210"},
        DocumentCase{"working_day_not_a_text",
                     policy_with(R"(["mon","tue","wed","thu","fri"])", R"(["mon",2])"),
                     "invalid type: integer `2`, expected a string at line 1 column 213"},
        DocumentCase{"not_an_object", "true",
                     "invalid type: boolean `true`, expected struct Policy at line 1 column 4"},
        DocumentCase{"text_after_it", kPolicy + " x", "trailing characters at line 1 column 265"},
        DocumentCase{"blank", "  ", "EOF while parsing a value at line 1 column 2"}),
    CaseName{});

TEST(Policy, OmittedEscalationAndHolidaysTakeTheirDefaults) {
  auto policy = decode_policy(kPolicy);
  // Ends the test with the decoder's message if decoding failed, since the lines below dereference
  // the result.
  ASSERT_TRUE(policy) << outcome(policy);
  EXPECT_EQ(policy->escalate_to, "");
  EXPECT_TRUE(policy->holidays.empty());
  EXPECT_EQ(policy->working_days.size(), 5u);
  EXPECT_EQ(policy->low.frequency, Frequency::Quarterly);
  EXPECT_TRUE(policy->medium.automatic);
  EXPECT_EQ(policy->non_working, NonWorking::Following);
}

// The values are spelled out and not compared with kPolicy, so editing that document leaves this
// expectation alone.
TEST(Policy, TheDefaultIsMondayToFridayFollowing) {
  const Policy policy = default_policy();
  EXPECT_EQ(policy.working_days, (std::vector<std::string>{"mon", "tue", "wed", "thu", "fri"}));
  EXPECT_TRUE(policy.holidays.empty());
  EXPECT_EQ(policy.non_working, NonWorking::Following);
  EXPECT_EQ(policy.high.frequency, Frequency::Monthly);
  EXPECT_FALSE(policy.high.automatic);
  EXPECT_EQ(policy.low.frequency, Frequency::Quarterly);
  EXPECT_TRUE(policy.separation);
  EXPECT_EQ(policy.lead_days, 3u);
  EXPECT_EQ(policy.escalate_after_days, 2u);
}

using PolicyVersionsTest = CloseTest;

// An empty table is not an error: the call succeeds and hands back the default.
TEST_F(PolicyVersionsTest, NoVersionGivesTheDefault) {
  auto policy = read_policy(ro);
  ASSERT_TRUE(policy) << outcome(policy);
  EXPECT_EQ(policy->non_working, NonWorking::Following);
  EXPECT_EQ(policy->working_days.size(), 5u);
}

TEST_F(PolicyVersionsTest, OnlyTheNewestVersionIsRead) {
  // Version 1 is not JSON, so the read below succeeds only if older versions are left undecoded.
  add_policy_version(ws, 1, "not json at all");
  add_policy_version(ws, 2, policy_document({.working_days = {"sat"}, .non_working = "as_is"}));
  auto policy = read_policy(ro);
  ASSERT_TRUE(policy) << outcome(policy);
  EXPECT_EQ(policy->working_days, std::vector<std::string>{"sat"});
  EXPECT_EQ(policy->non_working, NonWorking::AsIs);

  // A broken newest version fails the read, with no falling back to version 2, which is readable.
  // Column 9 is the `1` that follows the eight characters `{"high":`.
  add_policy_version(ws, 3, R"({"high":1})");
  auto broken = read_policy(ro);
  EXPECT_EQ(outcome(broken),
            "invalid type: integer `1`, expected struct RiskRule at line 1 column 9");
  // The error may be taken only from a failed result, so this check has to come before it.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CoreError::Kind::Json);
}

}  // namespace
}  // namespace pelcro::certify::testing
