#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "agent/proposal_evidence.hpp"
#include "common/compact_json.hpp"
#include "store/core_error.hpp"

namespace pelcro {
namespace {

MatchBalance line(std::string column, std::string unit, std::string left, std::string right,
                  std::string nett) {
  return {std::move(column), std::move(unit), std::move(left), std::move(right), std::move(nett)};
}

TEST(MatchNets, SumsExactlyPerColumnAndUnitInByteOrder) {
  struct Case {
    const char* name;
    std::vector<MatchBalance> lines;
    std::string nets;
  };
  const std::vector<Case> cases = {
      {"one item keeps each text's scale",
       {line("amount", "EUR", "10.50", "10", "0.50")},
       R"([{"column":"amount","left":"10.50","nett":"0.50","right":"10","unit":"EUR"}])"},
      {"scales 2 and 3 sum at 3",
       {line("amount", "EUR", "1.50", "1", "0.50"), line("amount", "EUR", "0.125", "-2", "2.125")},
       R"([{"column":"amount","left":"1.625","nett":"2.625","right":"-1","unit":"EUR"}])"},
      {"one column, two units, by unit then column as bytes",
       {line("b", "USD", "1", "1", "0"), line("b", "EUR", "2", "2", "0"),
        line("B", "EUR", "3", "3", "0"), line("b", "USD", "1", "0", "1")},
       R"([{"column":"B","left":"3","nett":"0","right":"3","unit":"EUR"},)"
       R"({"column":"b","left":"2","nett":"0","right":"2","unit":"EUR"},)"
       R"({"column":"b","left":"2","nett":"1","right":"1","unit":"USD"}])"},
      {"no lines", {}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nets = match_nets(c.lines);
    ASSERT_TRUE(nets.has_value()) << describe_error(nets.error());
    EXPECT_EQ(compact_json(*nets), c.nets);
  }
}

TEST(MatchNets, RefusesTotalsItCannotHoldExactly) {
  const std::string big = "90000000000000000000000000000000000000";   // above 2^126
  const std::string half = "60000000000000000000000000000000000000";  // twice is below 2^127
  const std::string most = "99999999999999999999999999999999999999";
  struct Case {
    const char* name;
    std::vector<MatchBalance> lines;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"not a decimal", {line("a", "u", "1", "n/a", "1")}, "n/a: not a decimal number"},
      {"left is read first", {line("a", "u", "x", "y", "z")}, "x: not a decimal number"},
      {"sum past 128 bits",
       {line("a", "u", big, "0", "0"), line("a", "u", big, "0", "0")},
       "the total does not fit"},
      {"sum past 128 bits, negative",
       {line("a", "u", "0", "-" + big, "0"), line("a", "u", "0", "-" + big, "0")},
       "the total does not fit"},
      {"sum past 38 digits",
       {line("a", "u", half, "0", "0"), line("a", "u", half, "0", "0")},
       "120000000000000000000000000000000000000 does not fit DECIMAL(38, 0)"},
      {"widening past 38 digits",
       {line("a", "u", most, "0", "0"), line("a", "u", "0.1", "0", "0")},
       "999999999999999999999999999999999999990 does not fit DECIMAL(38, 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nets = match_nets(c.lines);
    ASSERT_FALSE(nets.has_value()) << compact_json(*nets);
    EXPECT_TRUE(nets.error().is_refusal());
    EXPECT_EQ(describe_error(nets.error()), c.refusal);
  }
}

TEST(ProposalEvidence, KeyTextsLeaveNoPlaceForAMissingValue) {
  const std::vector<KeyValueText> keys = {
      {"ref", "A1"}, {"account", std::nullopt}, {"day", "2024-01-05"}};
  EXPECT_EQ(join_with_dots(keys), "A1 \u00B7 2024-01-05");
  EXPECT_EQ(join_with_dots(std::vector<KeyValueText>{{"ref", std::nullopt}}), "");
  EXPECT_EQ(join_with_dots({}), "");

  EXPECT_EQ(compact_json(match_item_entry({7, keys, 2, 1, "amount_mismatch"})),
            R"({"item":7,"key":"A1 · 2024-01-05","keys":[["ref","A1"],["account",null],)"
            R"(["day","2024-01-05"]],"left_lines":2,"reason":"amount_mismatch","right_lines":1})");
}

TEST(ProposalEvidence, DocumentsOfEachKind) {
  const std::vector<std::int64_t> items = {2, 4};
  EXPECT_EQ(compact_json(match_base("r1", items)), R"({"current":true,"items":[2,4],"run":"r1"})");

  const std::vector<NumberedText> cannot = {{12, "closed 2026-01-02 in r0"}};
  const std::vector<NumberedText> takes = {{17, "17"}, {3, ""}};
  const std::vector<std::string> value = {"10.00 EUR"};
  EXPECT_EQ(
      compact_json(explanation_evidence(2, cannot, "Explain 2 breaks?", takes, value)),
      R"({"breaks":2,"cannot":[[12,"closed 2026-01-02 in r0"]],"confirm":"Explain 2 breaks?",)"
      R"("takes":[{"item":17,"key":"17"},{"item":3,"key":""}],"value":["10.00 EUR"]})");
  const std::vector<std::int64_t> members = {40, 41};
  EXPECT_EQ(compact_json(explanation_base(2, members, value)),
            R"({"count":2,"takes":[40,41],"value":["10.00 EUR"]})");

  const std::vector<std::string> does = {"Stop matching on x"};
  EXPECT_EQ(compact_json(configuration_evidence(does)),
            R"({"does":["Stop matching on x"],"measured":"when a person presents it: two dry runs )"
            R"x(of the draft, before and after, as for a person's own change (009)"})x");
  EXPECT_EQ(compact_json(configuration_base("d1", "abc")), R"({"config_hash":"abc","draft":"d1"})");

  const std::vector<std::string> reads = {"left (staged, newest)",
                                          "right (read from its source now)"};
  EXPECT_EQ(compact_json(run_evidence({.version = std::nullopt,
                                       .config_hash = "abc",
                                       .from_run = std::nullopt,
                                       .inputs = {},
                                       .reads = reads,
                                       .in_progress = {}})),
            R"x({"config_hash":"abc","from_run":null,"in_progress":[],"inputs":[],)x"
            R"x("reads":["left (staged, newest)","right (read from its source now)"],)x"
            R"x("version":null})x");
  const std::vector<StagedInput> inputs = {{"left", 4}, {"right", std::nullopt}};
  const std::vector<std::string> in_progress = {"q1"};
  EXPECT_EQ(compact_json(run_evidence({.version = 3,
                                       .config_hash = "abc",
                                       .from_run = "d-1",
                                       .inputs = inputs,
                                       .reads = {},
                                       .in_progress = in_progress})),
            R"({"config_hash":"abc","from_run":"d-1","in_progress":["q1"],"inputs":[)"
            R"({"dataset":"left","version":4},{"dataset":"right","version":null}],"reads":[],)"
            R"("version":3})");
  EXPECT_EQ(compact_json(run_base("r1", "abc")), R"({"config_hash":"abc","recon":"r1"})");
}

TEST(ProposalEvidence, AuditEventOfANewProposal) {
  const AuditEvent event =
      proposal_audit_event(7, Instant{5'000'000}, "Claude (agent, connection c1)", "run1", "r1",
                           MatchRequest{"run1", {2, 4}, "why"});
  EXPECT_EQ(event.at, Instant{5'000'000});
  EXPECT_EQ(event.actor, "Claude (agent, connection c1)");
  EXPECT_EQ(event.origin, "agent");
  EXPECT_EQ(event.action, "agent_proposed");
  EXPECT_EQ(event.run_id, "run1");
  EXPECT_EQ(event.recon, "r1");
  EXPECT_EQ(event.item, std::nullopt);
  EXPECT_EQ(event.detail,
            R"({"kind":"match","proposal":7,"summary":"match 2 items of run run1: 2, 4"})");
}

}  // namespace
}  // namespace pelcro
