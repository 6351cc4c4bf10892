/*
 * Checks how account documents are read from JSON text and how their stored versions are read from
 * a workspace. One table feeds edited copies of a good document through decode_account and
 * compares the whole outcome text, so both the wording and the position of an error are pinned. A
 * separate test looks at the decoded values when optional members are left out. The rest write
 * version rows through the workspace builder and read them back through the read-only store,
 * fixing which version counts, the order of the result and which fault is reported first.
 */
#include "certify/accounts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

// The text is 171 bytes on one line and the expected error columns are counted on it, so a change
// of even one byte moves those after it. It leaves out purpose, scope, auto_certify,
// require_evidence and excluded, which have defaults.
const std::string kAccount =
    R"({"code":"1000","name":"Cash","owner":"ann","risk":"high",)"
    R"("acceptable":{"amount":{"units":100,"scale":2},"unit":"EUR"},"frequency":"monthly",)"
    R"("level":"balance","recon":"r1"})";

// Replaces the first match, and throws if `from` does not occur, so a row cannot pass by testing
// the unedited document.
std::string account_with(std::string_view from, std::string_view to) {
  return edited(kAccount, from, to);
}

class AccountDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(AccountDocumentTest, ReadsStrictlyWithTheReadersMessage) {
  // A success is compared as plain ok, so the accepted rows prove acceptance and nothing about the
  // values decoded.
  EXPECT_EQ(outcome(decode_account(GetParam().text)), GetParam().expected);
}

const char* const kAccountFields =
    "one of `code`, `name`, `purpose`, `owner`, `risk`, `acceptable`, `frequency`, `level`, "
    "`recon`, `scope`, `auto_certify`, `require_evidence`, `excluded`";

// For an unknown name the column is that of its closing quote: the inserted `currency` runs from
// column 159 to 168. A missing member is noticed at the closing brace, so dropping the 22 bytes of
// frequency gives 171 - 22 = 149. In the array form the elements follow the order of
// kAccountFields and may stop after the ninth, recon; eight are refused. Unknown members are
// errors in the account, its scope and its criteria, but are skipped in acceptable and its amount,
// where the nesting limit still holds: column 248 is the 127th opening bracket.
INSTANTIATE_TEST_SUITE_P(
    Documents, AccountDocumentTest,
    ::testing::Values(
        DocumentCase{"whole", kAccount, "ok"},
        DocumentCase{"positional_to_recon",
                     R"(["1000","Cash","","ann","high",[[100,2],"EUR"],"monthly","balance","r1"])",
                     "ok"},
        DocumentCase{"positional_to_excluded",
                     R"(["1","C","","","low",[[1,0],"EUR"],"annually","transaction","r1",)"
                     R"(["c","v"],[],true,"sold"])",
                     "ok"},
        DocumentCase{
            "positional_too_short",
            R"(["1000","Cash","","ann","high",[[100,2],"EUR"],"monthly","balance"])",
            "invalid length 8, expected struct Account with 13 elements at line 1 column 67"},
        DocumentCase{"unknown_member", account_with(R"("recon")", R"("currency":"EUR","recon")"),
                     std::string("unknown field `currency`, expected ") + kAccountFields +
                         " at line 1 column 168"},
        DocumentCase{"unknown_member_of_acceptable_is_skipped",
                     account_with(R"("unit":"EUR")", R"("unit":"EUR","currency":{"x":[1]})"), "ok"},
        DocumentCase{"unknown_member_of_the_decimal_is_skipped",
                     account_with(R"("scale":2)", R"("scale":2,"note":"x")"), "ok"},
        DocumentCase{"unknown_member_of_scope",
                     account_with(R"("recon":"r1")",
                                  R"("recon":"r1","scope":{"column":"c","value":"v","x":1})"),
                     "unknown field `x`, expected `column` or `value` at line 1 column 208"},
        DocumentCase{
            "unknown_member_of_criteria",
            account_with(R"("recon":"r1")", R"("recon":"r1","auto_certify":{"age":1})"),
            "unknown field `age`, expected `max_item_age_days` or `no_unexplained` at line 1 "
            "column 192"},
        DocumentCase{"scope_without_value",
                     account_with(R"("recon":"r1")", R"("recon":"r1","scope":{"column":"c"})"),
                     "missing field `value` at line 1 column 193"},
        DocumentCase{"missing_frequency", account_with(R"("frequency":"monthly",)", ""),
                     "missing field `frequency` at line 1 column 149"},
        DocumentCase{"frequency_null",
                     account_with(R"("frequency":"monthly")", R"("frequency":null)"),
                     "expected value at line 1 column 131"},
        DocumentCase{
            "level_in_capitals", account_with(R"("level":"balance")", R"("level":"Balance")"),
            "unknown variant `Balance`, expected `balance` or `transaction` at line 1 column 157"},
        DocumentCase{"risk_outside_the_set", account_with(R"("risk":"high")", R"("risk":"severe")"),
                     "unknown variant `severe`, expected one of `high`, `medium`, `low` at line 1 "
                     "column 58"},
        DocumentCase{"require_evidence_null",
                     account_with(R"("recon":"r1")", R"("recon":"r1","require_evidence":null)"),
                     "invalid type: null, expected a boolean at line 1 column 194"},
        DocumentCase{"negative_age",
                     account_with(R"("recon":"r1")",
                                  R"("recon":"r1","auto_certify":{"max_item_age_days":-1})"),
                     "invalid value: integer `-1`, expected u32 at line 1 column 209"},
        DocumentCase{"owner_null", account_with(R"("owner":"ann")", R"("owner":null)"),
                     "invalid type: null, expected a string at line 1 column 41"},
        DocumentCase{"amount_not_a_decimal",
                     account_with(R"({"units":100,"scale":2})", R"("1.00")"),
                     "invalid type: string \"1.00\", expected struct Decimal at line 1 column 86"},
        DocumentCase{
            "acceptable_too_short",
            account_with(R"({"amount":{"units":100,"scale":2},"unit":"EUR"})", R"([[1,2]])"),
            "invalid length 1, expected struct Acceptable with 2 elements at line 1 column 77"},
        DocumentCase{"not_an_object", R"("1000")",
                     "invalid type: string \"1000\", expected struct Account at line 1 column 6"},
        DocumentCase{"text_after_it", kAccount + "}", "trailing characters at line 1 column 172"},
        DocumentCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        DocumentCase{
            "too_deep_in_a_skipped_member",
            account_with(R"("unit":"EUR")",
                         R"("unit":"EUR","x":)" + std::string(127, '[') + std::string(127, ']')),
            "recursion limit exceeded at line 1 column 248"}),
    CaseName{});

TEST(Account, AbsentMembersTakeTheirDefaults) {
  // This document also uses the other accepted spellings: an enum as an object with one null
  // member, and a decimal as an array of units and scale.
  auto account = decode_account(
      R"({"code":"","name":"","risk":{"low":null},"acceptable":{"amount":[5,0],"unit":""},)"
      R"("frequency":"quarterly","level":"transaction","recon":"","scope":null,"auto_certify":{},)"
      R"("excluded":""})");
  ASSERT_TRUE(account) << outcome(account);
  EXPECT_EQ(account->purpose, "");
  EXPECT_EQ(account->owner, "");
  EXPECT_EQ(account->risk, Risk::Low);
  EXPECT_EQ(account->frequency, Frequency::Quarterly);
  EXPECT_EQ(account->level, Level::Transaction);
  // A null scope reads like an absent one, while an empty criteria object is still present, with
  // no age limit and no_unexplained false.
  EXPECT_FALSE(account->scope);
  ASSERT_TRUE(account->auto_certify);
  EXPECT_EQ(account->auto_certify->max_item_age_days, std::nullopt);
  EXPECT_FALSE(account->auto_certify->no_unexplained);
  EXPECT_FALSE(account->require_evidence);
  EXPECT_EQ(account->excluded, "");  // the empty text still excludes
  EXPECT_EQ(account->acceptable.amount.units, 5);

  // Unlike the empty text above, null leaves the account included.
  auto included =
      decode_account(account_with(R"("recon":"r1")", R"("recon":"r1","excluded":null)"));
  ASSERT_TRUE(included) << outcome(included);
  EXPECT_FALSE(included->excluded);
}

using AccountVersionsTest = CloseTest;

std::vector<std::string> codes_of(const std::vector<Account>& accounts) {
  std::vector<std::string> codes;
  for (const Account& a : accounts) codes.push_back(a.code);
  return codes;
}

// Version 2 of a is stored before version 1, so taking the last stored row would give a1; the
// version number decides. Keys sort by their bytes, capitals first: B, a, ab, b.
TEST_F(AccountVersionsTest, NewestVersionOfEachKeyInByteOrderOfTheKey) {
  add_account_version(ws, "b", 1, account_document({.code = "b1", .name = "B"}));
  add_account_version(ws, "a", 2, account_document({.code = "a2", .name = "A"}));
  add_account_version(ws, "a", 1, account_document({.code = "a1", .name = "A"}));
  add_account_version(ws, "B", 1, account_document({.code = "same", .name = "B"}));
  add_account_version(ws, "ab", 1, account_document({.code = "same", .name = "AB"}));
  auto accounts = read_account_versions(ro);
  ASSERT_TRUE(accounts) << outcome(accounts);
  // The key is not kept: two keys whose documents share a code give two entries.
  EXPECT_EQ(codes_of(*accounts), (std::vector<std::string>{"same", "a2", "same", "b1"}));
}

// Version 2 replaces version 1, yet version 1 is decoded as well, and its unknown member fails the
// whole read.
TEST_F(AccountVersionsTest, AMalformedOldVersionFailsTheRead) {
  add_account_version(ws, "A", 1, R"({"code":"A","oops":1})");
  add_account_version(ws, "A", 2, account_document({.code = "A", .name = "A"}));
  auto accounts = read_account_versions(ro);
  EXPECT_EQ(outcome(accounts), std::string("unknown field `oops`, expected ") + kAccountFields +
                                   " at line 1 column 18");
  ASSERT_FALSE(accounts);
  EXPECT_EQ(accounts.error().kind(), CoreError::Kind::Json);
}

// Key A comes first both as stored and in key order, yet the error reported is the NULL of B. The
// rows must therefore all be fetched before a document fault is returned.
TEST_F(AccountVersionsTest, ARowFaultWinsOverADocumentFault) {
  add_account_version(ws, "A", 1, "not json");
  ws.insert("cert_account_version", {{"account", "B"},
                                     {"version", 1},
                                     {"attributes", nullptr},
                                     {"changed_at", 1},
                                     {"changed_by", "ann"}});
  // The index counts from zero over account, version and attributes.
  EXPECT_EQ(outcome(read_account_versions(ro)),
            "Invalid column type Null at index: 2, name: attributes");
}

// An empty table is a success with an empty list, not an error.
TEST_F(AccountVersionsTest, NoVersionGivesNoAccount) {
  auto accounts = read_account_versions(ro);
  ASSERT_TRUE(accounts) << outcome(accounts);
  EXPECT_TRUE(accounts->empty());
}

}  // namespace
}  // namespace pelcro::certify::testing
