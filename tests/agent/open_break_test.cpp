#include "agent/open_break.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/gate.hpp"
#include "agent/investigation.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "common/json_value.hpp"
#include "common/pieced_text.hpp"
#include "results/item_lines.hpp"
#include "results/results_access.hpp"
#include "review/comparison.hpp"
#include "review/narration.hpp"
#include "support/duckdb_files.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/run_record_writer.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// A member's row: [column, value] pairs.
json line(const char* amount) {
  return json::array({json::array({"reference", "reference-1"}), json::array({"amount", amount}),
                      json::array({"amount__orig", amount})});
}

class OpenBreak : public AgentTest {
 protected:
  OpenBreak() {
    builder.add_run(done_run_row(run));
    write_run_record(builder.folder(), run);
    write_run_results(builder.folder(), run);
  }

  std::expected<json, CoreError> open(std::int64_t item) {
    return gate_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", item}});
  }

  // The digest a narrative of the item must have been recorded under.
  std::string digest_of(std::int64_t item) {
    auto request = review::build_narration(session().context(), "run-1", item);
    if (!request) throw std::runtime_error(text_of(request.error()));
    return request->digest;
  }

  RunDescription run = review_run("run-1");
};

// The members are written as text, not built: the text is what compact_json writes of the
// tree they were built as, whatever their cells hold.
TEST(OpenBreakMembers, AreWrittenAsTheirTreeWouldBe) {
  const std::vector<review::ReviewMember> members = {
      {"left", "1", "anchor", {{"reference", "R-1"}, {"amount", std::nullopt}}},
      {"right", "", "row", {{"note", "tab\there \"quoted\" \\ \u00e9 \x01"}, {"bad", "\xff\xfe"}}},
      {"left", "7", "excluded", {}},
  };
  json tree = json::array();
  for (const review::ReviewMember& m : members) {
    json row = json::array();
    for (const auto& [column, value] : m.row) row.push_back({column, review::text_or_null(value)});
    tree.push_back({{"side", m.side}, {"role", m.role}, {"row", std::move(row)}});
  }
  EXPECT_EQ(members_text(members), compact_json(tree));
  EXPECT_EQ(members_text({}), "[]");
}

// The text served (the tree dropped) is the text of the answer a caller keeping the tree gets.
TEST_F(OpenBreak, TheServedTextIsTheTreesText) {
  auto kept = serve_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", 1}});
  ASSERT_TRUE(kept) << text_of(kept.error());
  auto served =
      serve_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", 1}}, AnswerKept::Text);
  ASSERT_TRUE(served) << text_of(served.error());
  EXPECT_EQ(served->text, compact_json(kept->answer));
  EXPECT_EQ(served->text, kept->text);
  EXPECT_TRUE(kept->answer["members"].is_array());
}

// A break of more lines than one window of the reader a side, its members written across
// pieces: they are the item's lines as one statement reads them, in order, and the text
// served is the text a caller keeping the tree gets.
class OpenBreakOfManyLines : public AgentTest {};

TEST_F(OpenBreakOfManyLines, ItsMembersAreItsLinesInOrder) {
  const auto lines = static_cast<std::uint32_t>(results::kLineWindow + 5);
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched"},
                {.code = "duplicate_key",
                 .left = lines,
                 .right = lines,
                 .occurrences = static_cast<std::int32_t>(lines)}};
  builder.add_run(done_run_row(run));
  write_run_record(builder.folder(), run);
  write_run_results(builder.folder(), run);

  auto kept = serve_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", 1}});
  ASSERT_TRUE(kept) << text_of(kept.error());
  auto served =
      serve_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", 1}}, AnswerKept::Text);
  ASSERT_TRUE(served) << text_of(served.error());
  EXPECT_EQ(served->text, kept->text);
  EXPECT_EQ(served->text, compact_json(kept->answer));
  ASSERT_GT(served->text.size(), PiecedText::kPiece);

  results::ResultsFile file(results::results_path(builder.folder(), "run-1"));
  auto sides = results::read_item_lines(file, 1);
  ASSERT_TRUE(sides) << text_of(sides.error());
  const json& members = kept->answer["members"];
  ASSERT_EQ(members.size(), 2 * std::size_t{lines});
  std::size_t at = 0;
  for (const auto& [side, rows] : *sides) {
    for (const auto& cells : rows.rows) {
      json row = json::array();
      for (std::size_t i = 0; i < rows.columns.size(); ++i) {
        if (!rows.columns[i].starts_with("__plc_")) {
          row.push_back({rows.columns[i], review::text_or_null(cells[i])});
        }
      }
      const json& member = members[at++];
      EXPECT_EQ(member["side"], side == 0 ? "left" : "right");
      EXPECT_EQ(member["row"], row) << "member " << at - 1;
    }
  }
  EXPECT_EQ(at, members.size());
}

TEST_F(OpenBreak, AGroupWithItsMembersEvidenceAndNoNarrative) {
  auto answer = open(1);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["run"], "run-1");
  EXPECT_EQ((*answer)["item"], 1);
  EXPECT_EQ((*answer)["sides"], json::array({"BANK", "GL"}));
  EXPECT_EQ((*answer)["reason"]["code"], "value_differs");
  EXPECT_EQ((*answer)["also"], json::array());
  EXPECT_EQ((*answer)["members"],
            (json::array({{{"side", "left"}, {"role", "member"}, {"row", line("101.00")}},
                          {{"side", "right"}, {"role", "member"}, {"row", line("102.00")}}})));
  EXPECT_EQ((*answer)["evidence"]["keys"],
            json::array({json::array({"reference", "reference-1"})}));
  EXPECT_EQ((*answer)["evidence"]["provenance"]["pass"], "first — exact and tolerance");
  EXPECT_EQ((*answer)["evidence"]["score"], nullptr);
  EXPECT_EQ((*answer)["comments"], json::array());
  EXPECT_EQ((*answer)["decision"], nullptr);
  EXPECT_EQ((*answer)["narrative"]["state"], "none");
  EXPECT_EQ((*answer)["narrative"]["narrative"], nullptr);
  EXPECT_EQ((*answer)["narrative"]["target"], "item:1");
  EXPECT_EQ((*answer)["workspace"], (json{{"id", "ws1"}, {"name", "Books"}}));

  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[0].rows, 2);
  EXPECT_EQ(rows[0].narrative, 0);
}

TEST_F(OpenBreak, OnlyCommentsNoLaterCommentReplacedAreShown) {
  const auto first = add_comment(builder, {.run = "run-1", .group = 2, .body = "asked the bank"});
  add_comment(builder, {.run = "run-1",
                        .group = 2,
                        .body = "the bank confirmed a fee",
                        .author = "bob",
                        .written_at = kStart,
                        .replaces = first});
  add_comment(builder, {.run = "run-1", .group = 1, .body = "another item's"});
  auto answer = open(2);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["comments"], (json::array({{{"author", "bob"},
                                                  {"written_at", "2023-11-14T22:13:20Z"},
                                                  {"body", "the bank confirmed a fee"}}})));
}

TEST_F(OpenBreak, AnItemADecisionMadeShowsTheDecision) {
  add_made_item(
      builder,
      {.run = "run-1",
       .kind = "break_apart",
       .item = 40,
       .from = {1},
       .members = {{.side = 0, .rid = "2", .row = 1, .role = "member"}},
       .actor = "bob",
       .at = 77,
       .reason = "two payments",
       .detail =
           R"({"nets":[{"column":"amount","scale":2,"left":"101.00","right":"0","nett":"101.00"}],"warnings":["check"]})"});
  auto answer = open(40);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["reason"]["code"], "no_counterpart");
  EXPECT_EQ((*answer)["decision"], (json{{"kind", "break_apart"},
                                         {"actor", "bob"},
                                         {"at", 77},
                                         {"reason", "two payments"},
                                         {"from", {1}},
                                         {"nets",
                                          {{{"column", "amount"},
                                            {"unit", nullptr},
                                            {"scale", 2},
                                            {"left", "101.00"},
                                            {"right", "0"},
                                            {"nett", "101.00"}}}},
                                         {"warnings", {"check"}}}));
  EXPECT_EQ(
      (*answer)["evidence"]["provenance"],
      (json{{"pass", "manual"}, {"rule", nullptr}, {"method", nullptr}, {"version", nullptr}}));
  EXPECT_EQ((*answer)["members"].size(), 1u);
}

TEST_F(OpenBreak, ANarrativeRecordedForThisEvidenceIsShownAndCounted) {
  const auto id = add_narrative(
      builder, {.digest = digest_of(2),
                .run = "run-1",
                .target = "item:2",
                .output = R"({"text":" Only the bank has it. ","cites":["e1","e2"]})"});
  add_narrative_event(builder, id, "kept", std::nullopt, "bob", 99);
  auto answer = open(2);
  ASSERT_TRUE(answer) << text_of(answer.error());
  const json& narrative = (*answer)["narrative"];
  EXPECT_EQ(narrative["state"], "kept");
  EXPECT_EQ(narrative["enabled"], true);
  EXPECT_EQ(narrative["narrative"]["text"], "Only the bank has it.");
  EXPECT_EQ(narrative["narrative"]["cites"], json::array({"e1", "e2"}));
  EXPECT_EQ(narrative["narrative"]["decided"], json::array({"bob", 99}));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].narrative, 1);
}

// A narrative's words and a comment are the control database's texts, served whole however
// long, in the answer and its row.
TEST_F(OpenBreak, ALongNarrativeAndCommentAreServedWhole) {
  const std::string words = std::string(100'000, 'w') + " and so on.";
  const std::string body = std::string(80'000, 'b') + " signed, ann";
  add_narrative(builder, {.digest = digest_of(2),
                          .run = "run-1",
                          .target = "item:2",
                          .output = json{{"text", words}, {"cites", {"e1"}}}.dump()});
  add_comment(builder, {.run = "run-1", .group = 2, .body = body});
  auto answer = open(2);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_TRUE((*answer)["narrative"]["narrative"]["text"] == words);
  EXPECT_TRUE((*answer)["comments"][0]["body"] == body);
  EXPECT_TRUE(json::parse(served_rows(builder)[0].response) == *answer);
}

// Its output is a stored document read as JSON: a key past a key's bound is never cut, and fails
// the call with the reader's fault.
TEST_F(OpenBreak, ANarrativeOutputWithAKeyPastTheBoundFailsTheCall) {
  add_narrative(builder, {.digest = digest_of(2),
                          .run = "run-1",
                          .target = "item:2",
                          .output = R"({"text":"t",")" + std::string(kDocumentKeyBound + 1, 'k') +
                                    R"(":1})"});
  auto answer = open(2);
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "key longer than 65536 bytes at line 1 column 65551");
  EXPECT_TRUE(served_rows(builder).empty());
}

TEST_F(OpenBreak, AWithheldNarrativesWordsAreNeverShown) {
  add_narrative(
      builder,
      {.digest = digest_of(2), .verdict = "rejected", .verdict_detail = "it guessed a cause"});
  add_narrative_setting(builder, "r1", 0);
  auto answer = open(2);
  ASSERT_TRUE(answer) << text_of(answer.error());
  const json& narrative = (*answer)["narrative"];
  EXPECT_EQ(narrative["state"], "withheld");
  EXPECT_EQ(narrative["enabled"], false);
  EXPECT_EQ(narrative["withheld"], "rejected");
  EXPECT_EQ(narrative["said"],
            "A model's explanation was withheld: it guessed a cause. It is kept and counted, and "
            "never shown.");
  EXPECT_EQ(narrative["narrative"]["text"], nullptr);
  EXPECT_EQ(narrative["narrative"]["cites"], json::array());
  // Its words were not served, so neither was a narrative.
  EXPECT_EQ(served_rows(builder)[0].narrative, 0);
}

TEST_F(OpenBreak, OnlyAShownNarrativeIsAServedStepOfAnInvestigation) {
  add_narrative(
      builder,
      {.digest = digest_of(1), .verdict = "rejected", .verdict_detail = "it guessed a cause"});
  add_narrative(builder, {.digest = digest_of(2),
                          .run = "run-1",
                          .target = "item:2",
                          .output = R"({"text":"Only the bank has it."})"});
  auto begun = begin_investigation(session(), {{"question", "why do items 1 and 2 stay open"}});
  ASSERT_TRUE(begun) << text_of(begun.error());
  auto withheld = open(1);
  ASSERT_TRUE(withheld) << text_of(withheld.error());
  EXPECT_EQ((*withheld)["narrative"]["state"], "withheld");
  auto shown = open(2);
  ASSERT_TRUE(shown) << text_of(shown.error());
  EXPECT_EQ((*shown)["narrative"]["narrative"]["text"], "Only the bank has it.");

  auto concluded = conclude_investigation(session(), {{"investigation", (*begun)["investigation"]},
                                                      {"reached", true},
                                                      {"conclusion", "The bank booked it alone."},
                                                      {"rests_on", {1, 2}}});
  ASSERT_TRUE(concluded) << text_of(concluded.error());
  EXPECT_EQ((*concluded)["narrative_steps"], json::array({2}));
  const auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].step, 1);
  EXPECT_EQ(rows[0].narrative, 0);
  EXPECT_EQ(rows[1].step, 2);
  EXPECT_EQ(rows[1].narrative, 1);
}

TEST_F(OpenBreak, ASettingWithoutItsAuthorOrTimeIsServed) {
  builder.insert("narrative_setting",
                 {{"recon", "r1"}, {"enabled", 0}, {"by", nullptr}, {"at", nullptr}});
  auto answer = open(2);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["narrative"]["state"], "off");
  EXPECT_EQ((*answer)["narrative"]["enabled"], false);
}

TEST_F(OpenBreak, ANarrativeOfOtherEvidenceIsNotFound) {
  const std::string digest = digest_of(2);
  add_narrative(builder, {.digest = digest_of(1)});
  add_comment(builder, {.run = "run-1", .group = 2});  // comments do not enter the evidence
  EXPECT_EQ(digest_of(2), digest);
  auto answer = open(2);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["narrative"]["state"], "none");
}

TEST_F(OpenBreak, AnItemTheRunDoesNotHoldIsRefusedAndRecorded) {
  for (std::int64_t item : {-1, 3, 99}) {
    auto answer = open(item);
    ASSERT_FALSE(answer);
    EXPECT_EQ(text_of(answer.error()), "run run-1 has no item " + std::to_string(item));
  }
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 3u);
  for (const ServedRowView& row : rows) EXPECT_EQ(row.outcome, "refused");
}

TEST_F(OpenBreak, AnItemArgumentThatIsNoIntegerReadsAsZero) {
  auto answer = gate_agent_call(session(), "open_break", {{"run", "run-1"}, {"item", "two"}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["item"], 0);
  EXPECT_EQ((*answer)["reason"]["code"], "matched");
}

TEST_F(OpenBreak, AGroupWithoutACodeFailsNamingIt) {
  write_duckdb(results::results_path(builder.folder(), "run-1"),
               "UPDATE match_group SET primary_priority = NULL WHERE group_id = 1");
  auto answer = open(1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "group 1 cannot be read: its primary_priority is null");
  EXPECT_FALSE(answer.error().is_refusal());
}

TEST_F(OpenBreak, AFailureOfTheNarrativeIsNoRefusal) {
  add_narrative(builder, {.digest = digest_of(2), .output = "not json"});
  auto answer = open(2);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().is_refusal());
  EXPECT_TRUE(served_rows(builder).empty());
}

}  // namespace
}  // namespace pelcro::testing
