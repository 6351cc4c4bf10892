/*
 * Reads the sample run's record with its variance member changed in a different way per case, and
 * checks the values or the fault's description. The sample carries no rates or journals, so the
 * second table puts complete entries in their place and spoils one member at a time. The entries
 * are shared constants: the helpers work on copies, and the result becomes a change that the
 * fixture applies to a fresh document before parsing it.
 */
#include "run/variance_record.hpp"

#include <gtest/gtest.h>

#include "run_test_support.hpp"

namespace pelcro::run::testing {
namespace {

class VarianceRecords : public RecordMutation {};
TEST_P(VarianceRecords, Reads) { read_and_check(); }

constexpr const char* kVariance = "/variance";

// A complete entry that reads without a fault, so that in a case derived from it the changed
// member alone can cause the one reported.
const ojson kRates =
    ojson::parse(R"({"input":"rates","dataset":"fx","version":2,"to":"EUR",)"
                 R"("rates":[{"currency":"USD","rate":"0.9213","scale":4,"date":"2023-11-30"}]})");
const ojson kMapping = ojson::parse(
    R"({"rule":"accounts","version":"3","reference":"chart","dataset":"coa","reference_version":1,)"
    R"("declared_rows":10,"in_force":8,"not_yet":1,"expired":1})");
// Leaves `period_column` out on purpose: the journals case below expects it to read as absent.
const ojson kJournals = ojson::parse(
    R"({"input":"journals","dataset":"jn","version":1,"legs":4,"other_period":0,"other_periods":[]})");

// The variance's member set to the entry (a mapping entry in a list of one).
std::function<void(ojson&)> with_entry(const char* member, ojson entry) {
  // The lambda runs long after this function has returned, so it captures by copy. For `member`
  // that copies only the pointer, so callers must pass a string literal or other text that lives
  // as long as the test.
  return [=](ojson& d) {
    // The name is turned into a std::string because comparing two char pointers would compare
    // addresses, not letters.
    at(d, kVariance)[member] = std::string(member) == "mapping" ? ojson::array({entry}) : entry;
  };
}

// The entry is taken by value, which leaves the shared constant as it was for the next case. The
// pointer starts at the entry, not at the document: "/rates/0/scale" is the scale of the first
// rate within kRates.
ojson changed(ojson entry, const std::string& pointer, ojson value) {
  entry[ojson::json_pointer(pointer)] = std::move(value);
  return entry;
}

ojson without(ojson entry, const std::string& key) {
  entry.erase(key);
  return entry;
}

// `journals`, `rates` and `mapping_changed_since` may be left out, whereas `rounding` and `states`
// are required, and null does not stand in for an empty map of states.
INSTANTIATE_TEST_SUITE_P(
    Record, VarianceRecords,
    ::testing::Values(
        MutationCase{"as the run wrote it", [](ojson&) {}, "ok",
                     [](const RunRecord& r) {
                       ASSERT_TRUE(r.variance);
                       EXPECT_FALSE(r.variance->journals);
                       EXPECT_FALSE(r.variance->rates);
                       EXPECT_FALSE(r.variance->mapping_changed_since);
                       EXPECT_TRUE(r.variance->states.empty());
                     }},
        MutationCase{"null", set(kVariance, nullptr), "ok",
                     [](const RunRecord& r) { EXPECT_FALSE(r.variance); }},
        MutationCase{"journals and rates absent",
                     [](ojson& d) {
                       at(d, kVariance).erase("journals");
                       at(d, kVariance).erase("rates");
                       at(d, kVariance).erase("mapping_changed_since");
                     },
                     "ok"},
        MutationCase{"without rounding", erase(kVariance, "rounding"), "missing field `rounding`"},
        MutationCase{"without states", erase(kVariance, "states"), "missing field `states`"},
        MutationCase{"a cause repeated keeps the later",
                     [](ojson& d) {
                       // The text becomes {"b":1,"a":5,"b":2}. The later "b" replaces the earlier,
                       // giving 2 and not 1 or 3, although a repeated declared field such as
                       // `status` in the second pass is a fault.
                       at(d, kVariance)["causes"] = ojson::parse(R"({"b":1,"a":5})");
                       add_repeat(at(d, kVariance)["causes"], "b", 2);
                     },
                     "ok",
                     [](const RunRecord& r) {
                       EXPECT_EQ(r.variance->causes, (CountsByName{{"a", 5}, {"b", 2}}));
                       // "b" stands first in the text, yet "a" must come first in the result: the
                       // causes are ordered by name, not as written.
                       EXPECT_EQ(r.variance->causes.begin()->first, "a");
                     }},
        MutationCase{"a cause of -1", set("/variance/causes", ojson::parse(R"({"a":-1})")),
                     "invalid value: integer `-1`, expected u64"},
        MutationCase{"a cause of 1.5", set("/variance/causes", ojson::parse(R"({"a":1.5})")),
                     "invalid type: floating point `1.5`, expected u64"},
        MutationCase{"a cause as text", set("/variance/causes", ojson::parse(R"({"a":"1"})")),
                     "invalid type: string \"1\", expected u64"},
        MutationCase{"states null", set("/variance/states", nullptr),
                     "invalid type: null, expected a map"},
        MutationCase{"undeclared members at every level",
                     [](ojson& d) {
                       at(d, kVariance)["x"] = 1;
                       at(d, "/variance/labelling")["x"] = 1;
                       // kRates is const, so the unknown members go into a local copy, one on the
                       // entry and one on its first rate.
                       ojson rates = kRates;
                       rates["x"] = 1;
                       rates["rates"][0]["x"] = 1;
                       at(d, kVariance)["rates"] = rates;
                     },
                     "ok"}),
    CaseName{});

// A scale must fit 8 bits, so 255 reads and 256 is refused. Types are not converted either way: a
// rate or a mapping's version must be text, so 0.9213 and 3 without quotes fail, and a reference
// version must be a number, so "1" in quotes fails.
INSTANTIATE_TEST_SUITE_P(
    Entries, VarianceRecords,
    ::testing::Values(
        MutationCase{"rates", with_entry("rates", kRates), "ok",
                     [](const RunRecord& r) {
                       EXPECT_EQ(
                           r.variance->rates,
                           (RatesRecord{
                               "rates", "fx", 2, "EUR", {{"USD", "0.9213", 4, "2023-11-30"}}}));
                     }},
        MutationCase{"a rate's scale 255",
                     with_entry("rates", changed(kRates, "/rates/0/scale", 255)), "ok"},
        MutationCase{"a rate's scale 256",
                     with_entry("rates", changed(kRates, "/rates/0/scale", 256)),
                     "invalid value: integer `256`, expected u8"},
        MutationCase{"a rate as a number",
                     with_entry("rates", changed(kRates, "/rates/0/rate", 0.9213)),
                     "invalid type: floating point `0.9213`, expected a string"},
        MutationCase{"a mapping", with_entry("mapping", kMapping), "ok",
                     [](const RunRecord& r) { EXPECT_EQ(r.variance->mapping.at(0).version, "3"); }},
        MutationCase{"a mapping's version as a number",
                     with_entry("mapping", changed(kMapping, "/version", 3)),
                     "invalid type: integer `3`, expected a string"},
        MutationCase{"a mapping's reference version as digits",
                     with_entry("mapping", changed(kMapping, "/reference_version", "1")),
                     "invalid type: string \"1\", expected u32"},
        MutationCase{"journals without period_column", with_entry("journals", kJournals), "ok",
                     [](const RunRecord& r) {
                       // The journals must be present before their member can be looked at; a
                       // failure here leaves the lambda.
                       ASSERT_TRUE(r.variance->journals);
                       EXPECT_FALSE(r.variance->journals->period_column);
                     }},
        MutationCase{"journals without legs", with_entry("journals", without(kJournals, "legs")),
                     "missing field `legs`"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::run::testing
