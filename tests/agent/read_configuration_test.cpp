/*
 * Checks how a reconciliation's accepted configuration is read: the version asked for or the
 * newest, its inputs under readable names, and a line for each version. The fixture leaves r1
 * without versions, so each test adds those it needs before it reads. Tests of the function itself
 * call read_configuration with a ready version number; serve() goes through read_answer instead,
 * where the version is still JSON and the workspace is added to the answer.
 */
#include "agent/read_configuration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/dispatcher.hpp"
#include "agent_fixture.hpp"
#include "support/row_samples.hpp"
#include "support/staging_rows.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// 2023-11-14T22:13:20Z and one day later.
constexpr std::int64_t kDay = 86'400'000'000;

class ReadConfigurationTest : public AgentTest {
 protected:
  // Two datasets share the name sales. The one with 20 is answered as plain sales, and the one
  // with 10 as sales~99ffee00, with the start of its id to tell it apart. The name bank is not
  // shared and stands alone.
  ReadConfigurationTest() {
    builder.add_recon("r1", "Bank to ledger");
    builder.insert("staged_dataset", staged_dataset_row("abcd1234-new", "sales", 20));
    builder.insert("staged_dataset", staged_dataset_row("99ffee00-old", "sales", 10));
    builder.insert("staged_dataset", staged_dataset_row("c0ffee00", "bank", 5));
  }

  // Gives a fixed word for a success, so that a call that should have been refused shows up as a
  // plain difference between two texts.
  std::string refusal(std::string_view recon, std::optional<std::uint32_t> version) {
    auto answer = read_configuration(session(), recon, version);
    if (answer) return "answered";
    return text_of(answer.error());
  }

  std::expected<json, CoreError> serve(const json& arguments) {
    return read_answer(session(), "read_configuration", arguments);
  }
};

TEST_F(ReadConfigurationTest, ANamedVersionWithALineForEveryVersion) {
  // The three versions are accepted a day apart, counted in microseconds from kStart, so version 2
  // falls on 2023-11-15 and version 3 on 2023-11-16 at the same time of day.
  builder.add_recon_version("r1", 1, {"c0ffee00"}, "match on id", kStart);
  builder.add_recon_version("r1", 2, {"c0ffee00", "99ffee00-old"}, "match on id\ncompare amount",
                            kStart + kDay);
  builder.add_recon_version("r1", 3, {"abcd1234-new"}, "match on ref", kStart + 2 * kDay);
  auto answer = read_configuration(session(), "r1", 2);
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  // The order of members does not matter in this comparison, but the order of arrays does:
  // versions ascend, and the inputs come neither in the order they were added nor by name.
  EXPECT_EQ(*answer, json::parse(R"({
    "reconciliation": "r1", "version": 2, "config_hash": "hash-r1-2",
    "configuration": "match on id\ncompare amount",
    "accepted_at": "2023-11-15T22:13:20Z", "accepted_by": "ann",
    "inputs": ["sales~99ffee00", "bank"],
    "versions": [
      {"version": 1, "config_hash": "hash-r1-1", "accepted_at": "2023-11-14T22:13:20Z", "accepted_by": "ann"},
      {"version": 2, "config_hash": "hash-r1-2", "accepted_at": "2023-11-15T22:13:20Z", "accepted_by": "ann"},
      {"version": 3, "config_hash": "hash-r1-3", "accepted_at": "2023-11-16T22:13:20Z", "accepted_by": "ann"}
    ]})"));
}

TEST_F(ReadConfigurationTest, WithoutAVersionTheNewestIsRead) {
  builder.add_recon_version("r1", 1);
  builder.add_recon_version("r1", 2, {"abcd1234-new"});
  auto answer = serve(json{{"reconciliation", "r1"}});
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  EXPECT_EQ(answer->at("version"), 2);
  EXPECT_EQ(answer->at("inputs"), json::array({"sales"}));
  EXPECT_EQ(answer->at("versions").size(), 2u);
  EXPECT_EQ(answer->at("workspace"), (json{{"id", "ws1"}, {"name", "Books"}}));
  // The loop names a key that is missing, and the size after it rules out one too many: eight
  // members of the configuration and the workspace.
  for (const char* key : {"accepted_at", "accepted_by", "config_hash", "configuration", "inputs",
                          "reconciliation", "version", "versions", "workspace"}) {
    EXPECT_TRUE(answer->contains(key)) << key;
  }
  EXPECT_EQ(answer->size(), 9u);
}

TEST_F(ReadConfigurationTest, Refusals) {
  // The reconciliation exists but nothing was accepted. The long sentence is for a call that names
  // no version; one that asks for version 1 gets the short one.
  EXPECT_EQ(refusal("r1", std::nullopt),
            "r1 has no accepted version: only a reconciliation accepted in pelcro has a "
            "configuration to read; "
            "list_reconciliations names each one's version");
  EXPECT_EQ(refusal("r1", 1), "r1 has no version 1");
  // A text that names no reconciliation is refused as every tool refuses it.
  EXPECT_EQ(refusal("R1 ", 1),
            "this workspace has no reconciliation “R1 ”; list_reconciliations names them");

  // Rows added after a call are seen by the next one. Version 2 is left out, and both 3 and the
  // newest need a line for it.
  builder.add_recon_version("r1", 1);
  builder.add_recon_version("r1", 3);
  // A gap below the newest fails the lines with that number's refusal.
  EXPECT_EQ(refusal("r1", 3), "r1 has no version 2");
  EXPECT_EQ(refusal("r1", std::nullopt), "r1 has no version 2");
  EXPECT_EQ(refusal("r1", 2), "r1 has no version 2");
}

// The reconciliation has an accepted version, so a dataset of it that does not resolve is
// passed on as it is, whether or not a version was asked for.
TEST_F(ReadConfigurationTest, ADatasetThatDoesNotResolveFailsTheCallUnreworded) {
  // The definition is valid JSON but an array, so this dataset is found and then fails to read,
  // while gone has no row at all.
  builder.insert("staged_dataset",
                 with(staged_dataset_row("bad", "odd", 30), {{"definition", "[]"}}));
  builder.add_recon("r2", "Cards to ledger");
  builder.add_recon_version("r1", 1, {"gone"});
  builder.add_recon_version("r2", 1, {"bad"});
  struct Case {
    std::string recon;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"r1", "no dataset gone"},
      {"r2", "dataset bad has a definition that is not an object"},
  };
  for (const Case& c : cases) {
    // Each dataset fault is met once through the newest version and once through version 1, which
    // are the same version here, so the sentence must be the same.
    for (const json& arguments :
         {json{{"reconciliation", c.recon}}, json{{"reconciliation", c.recon}, {"version", 1}}}) {
      auto answer = serve(arguments);
      ASSERT_FALSE(answer) << arguments.dump();
      EXPECT_TRUE(answer.error().is_refusal()) << arguments.dump();
      EXPECT_EQ(text_of(answer.error()), c.sentence) << arguments.dump();
    }
  }
}

TEST_F(ReadConfigurationTest, TheVersionArgumentIsACount) {
  builder.add_recon_version("r1", 1);
  struct Case {
    json version;
    std::string expected;
  };
  // The limit is that of an unsigned 32-bit number: 4294967295 fits and is looked up in r1, while
  // one more, like -1, is refused before any version is looked for. The text, the 1.0 and the null
  // are answered rather than refused; version 1 is the only one, so this does not show how they
  // were taken.
  const std::vector<Case> cases = {
      {-1, "version -1 is beyond any this workspace holds"},
      {4'294'967'296, "version 4294967296 is beyond any this workspace holds"},
      {0, "r1 has no version 0"},
      {4'294'967'295, "r1 has no version 4294967295"},
      {"1", "answered"},
      {1.0, "answered"},
      {nullptr, "answered"},
  };
  for (const auto& c : cases) {
    auto answer = serve(json{{"reconciliation", "r1"}, {"version", c.version}});
    EXPECT_EQ(answer ? "answered" : text_of(answer.error()), c.expected) << c.version.dump();
  }
}

}  // namespace
}  // namespace pelcro::testing
