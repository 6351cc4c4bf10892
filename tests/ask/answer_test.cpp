/*
 * Checks how a question about a run is answered, from the query text to the JSON object the caller
 * receives. answer_question settles which runs are read, weighs the rows to be scanned against a
 * threshold, and either runs the query in a QuestionProcess or returns an estimate. Refusals,
 * estimates and cancellations come back as a QuestionAnswer told apart by its kind, not as errors.
 * The fixtures prepare two finished runs of one reconciliation, and ask and refusal shorten the
 * common calls. The last tests check the small text and column functions without a workspace.
 */
#include "ask/answer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "ask/bounded_question.hpp"
#include "ask/shown_cells.hpp"
#include "ask_workspace.hpp"

namespace pelcro::ask {
namespace {

using nlohmann::json;
// No scan can be larger than this threshold, so a question asked with it is never turned into an
// estimate.
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// Run 42 of r1 with 150 groups and a live input "bank" of 3 rows; run 43 of r1 with 10 groups.
class AnswerWorkspace : public pelcro::testing::AskWorkspace {
 protected:
  // The sizes 150, 3 and 10 are what the tests below count on. 150 passes the 100 rows an answer
  // shows, and the input exists only for run 42, so comparing the two runs shows a difference in
  // inputs.
  AnswerWorkspace() {
    ws.add_recon_version("r1", 1);
    add_done_run("42", {.queued_at = 20, .run_date = "2024-03-31"});
    pelcro::testing::write_results(ws, "42", 150);
    ws.add_run_input(
        {.run_id = "42", .name = "bank", .live = 1, .coordinate = pelcro::testing::kCoordinate});
    pelcro::testing::write_live_snapshot(ws, "42", "bank",
                                         "SELECT * FROM (VALUES (1), (2), (3)) v(n)");
    add_done_run("43", {.queued_at = 10, .run_date = "2024-03-31"});
    pelcro::testing::write_results(ws, "43", 10);
  }
};

// The question's session is built and run in the process kept for questions.
class AnswerQuestion : public AnswerWorkspace {
 protected:
  // Returns the whole result, error included, for tests that set their own provenance. The two
  // minutes only keep a stuck question from hanging the test.
  std::expected<QuestionAnswer, CoreError> answer(std::string_view run,
                                                  std::vector<std::string> with,
                                                  std::string_view query,
                                                  const Provenance& provenance,
                                                  std::uint64_t threshold) {
    const QuestionBounds bounds{.deadline =
                                    std::chrono::steady_clock::now() + std::chrono::minutes(2)};
    return answer_question(context(), run, with, query, provenance, threshold, questions_, bounds);
  }

  // Uses EXPECT because it returns a value. On an error it hands back an empty answer, so the
  // caller's check of the kind fails too.
  QuestionAnswer ask(std::string_view query, std::vector<std::string> with = {},
                     std::uint64_t threshold = kUnbounded, std::string_view run = "42") {
    auto answered = answer(run, std::move(with), query, agent_provenance(), threshold);
    EXPECT_TRUE(answered) << describe_error(answered.error());
    return answered ? std::move(*answered) : QuestionAnswer{};
  }

  // A refusal arrives as a successful result of kind "refused" that repeats the query and gives
  // the sentence under "why".
  std::string refusal(std::string_view query, std::vector<std::string> with = {}) {
    QuestionAnswer answer = ask(query, std::move(with));
    EXPECT_EQ(answer.kind, "refused");
    EXPECT_EQ(answer.object["query"], query);
    return answer.object.value("why", "");
  }

  // Shared by the questions one test asks. GoogleTest builds a new fixture for each test, so
  // nothing carries over to the next one.
  QuestionProcess questions_;
};

TEST_F(AnswerQuestion, AnswersWithTheRowsTheScanAndTheAgentAsAuthor) {
  QuestionAnswer answer = ask("SELECT kind, count(*) AS n FROM items GROUP BY kind");
  ASSERT_EQ(answer.kind, "answer");
  // The whole object is compared, so a key that is added, dropped or renamed fails here. Cells are
  // text even for numbers, which is why the count is "150", while the totals and scan figures are
  // JSON numbers.
  EXPECT_EQ(answer.object, (json{{"about", "42"},
                                 {"alternatives", json::array()},
                                 {"author", "agent"},
                                 {"bound", 100},
                                 {"columns", {"kind", "n"}},
                                 {"comparable", true},
                                 {"confirms", nullptr},
                                 {"inputs", false},
                                 {"item_set", nullptr},
                                 {"model", nullptr},
                                 {"notes", json::array()},
                                 {"qualifications", json::array()},
                                 {"query", "SELECT kind, count(*) AS n FROM items GROUP BY kind"},
                                 {"reading", nullptr},
                                 {"rows", json::array({json::array({"exact", "150"})})},
                                 {"runs", {"42"}},
                                 {"saved", nullptr},
                                 {"scan",
                                  {{"relations", json::array({json::array({"items", 150})})},
                                   {"rows", 150},
                                   {"words", "items (150 rows): 150 rows"}}},
                                 {"superseded_by", nullptr},
                                 {"total", 1}}));
}

TEST_F(AnswerQuestion, AQuestionReadingNoRelationRunsWhateverTheThreshold) {
  // The scan of 0 rows is not above the threshold of 0, so the query runs.
  QuestionAnswer answer = ask("SELECT 1", {}, 0);
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_EQ(answer.object["scan"], (json{{"relations", json::array()},
                                         {"rows", 0},
                                         {"words", "no relation: nothing is scanned"}}));
}

TEST_F(AnswerQuestion, AScanEqualToTheThresholdRunsAndOneMoreIsEstimated) {
  EXPECT_EQ(ask("SELECT count(*) FROM items", {}, 150).kind, "answer");
  // The scan adds up the rows of the relations read and does not multiply them for the join: 150
  // and 3 make 153, one more than 152. Nothing has run at this point, so the estimate has a scan
  // and a threshold but no rows.
  QuestionAnswer estimate = ask("SELECT count(*) FROM items, input_bank", {}, 152);
  ASSERT_EQ(estimate.kind, "estimate");
  EXPECT_EQ(estimate.object,
            (json{{"about", "42"},
                  {"model", nullptr},
                  {"query", "SELECT count(*) FROM items, input_bank"},
                  {"runs", {"42"}},
                  {"scan",
                   {{"relations",
                     json::array({json::array({"input_bank", 3}), json::array({"items", 150})})},
                    {"rows", 153},
                    {"words", "input_bank (3 rows) and items (150 rows): 153 rows"}}},
                  {"threshold", 152},
                  {"with", json::array()},
                  {"words",
                   "This query will scan input_bank (3 rows) and items (150 rows): 153 "
                   "rows, more than 152 rows. Nothing has run: confirm to run it."}}));
}

TEST_F(AnswerQuestion, RefusalsAreSentencesWithAFinalPeriod) {
  EXPECT_EQ(refusal("SELECT 1; SELECT 2"),
            "the query holds 2 statements; a question is one query that only reads.");
  // A query of spaces alone counts as empty.
  EXPECT_EQ(refusal("   "), "the query is empty.");
  // Only the beginning is compared, as the rest is the database's own message.
  EXPECT_EQ(refusal("SELECT nope FROM items").rfind("the query could not be run: Binder Error", 0),
            0u);
}

TEST_F(AnswerQuestion, ManyRowsAreNotedAndAnItemColumnGivesAnItemSet) {
  // The column is recognised whatever its case, here as Item. The item set counts all 150 rows
  // although only 100 are shown, and it carries the same query twice: percent-encoded in the link
  // and quoted for a shell in the command.
  QuestionAnswer answer = ask("SELECT item AS Item FROM items");
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_EQ(answer.object["total"], 150);
  EXPECT_EQ(answer.object["rows"].size(), 100u);
  EXPECT_EQ(
      answer.object["item_set"],
      (json{{"count", 150},
            {"link", "/result/42?q=SELECT%20item%20AS%20Item%20FROM%20items"},
            {"command", "plx review open --run 42 --query 'SELECT item AS Item FROM items'"}}));
  EXPECT_EQ(answer.object["notes"],
            json::array({"The first 100 of 150 rows are shown. Every item is in the break list, "
                         "one step away."}));
}

TEST_F(AnswerQuestion, AnItemColumnOfTextGivesNoItemSet) {
  // The column has the right name, but joining it to 'x' makes it text, which cannot name items.
  // The note then points to the export instead of the break list.
  QuestionAnswer answer = ask("SELECT 'x' || item AS item FROM items");
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_TRUE(answer.object["item_set"].is_null());
  EXPECT_EQ(answer.object["notes"],
            json::array({"The first 100 of 150 rows are shown. Every row is in the export."}));
}

TEST_F(AnswerQuestion, CellsCutToTheBoundAreNotedAfterTheOtherNotes) {
  std::string query = "SELECT item";
  // Eleven columns of 20,000 bytes over the 100 rows shown make 1,100 long cells, about 22 MB of
  // text. The short item cells are left whole and so are not in the count.
  for (int column = 0; column < 11; ++column) {
    query += fmt::format(", repeat('x', 20000) AS c{}", column);
  }
  QuestionAnswer answer = ask(query + " FROM items");
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_EQ(answer.object["notes"],
            json::array({"The first 100 of 150 rows are shown. Every item is in the break list, "
                         "one step away.",
                         "1,100 cells were longer than this answer can hold and were cut; each "
                         "ends with “…”."}));
  std::size_t text = 0;
  for (const json& row : answer.object["rows"]) {
    for (const json& cell : row) text += cell.get<std::string>().size();
  }
  // The bound covers the text of all cells together, not each cell by itself.
  EXPECT_LE(text, kCellTextBound);

  QuestionAnswer one = ask("SELECT repeat('x', 2000000) AS big");
  EXPECT_EQ(one.object["notes"],
            json::array({"1 cell was longer than this answer can hold and was cut; it ends with "
                         "“…”."}));
  // The ellipsis takes 3 bytes in UTF-8, so the cut leaves room for it and the cell comes to
  // exactly the bound.
  EXPECT_EQ(one.object["rows"],
            json::array({json::array({std::string(kCellTextBound - 3, 'x') + "…"})}));
  EXPECT_EQ(one.object["total"], 1);
}

TEST_F(AnswerQuestion, AnInputReadIsNoted) {
  // Reading a relation that belongs to an input sets the flag and adds the note. Reading items
  // alone does neither.
  QuestionAnswer answer = ask("SELECT sum(n) FROM input_bank");
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_EQ(answer.object["inputs"], true);
  EXPECT_EQ(answer.object["notes"],
            json::array({"About run 42's inputs as it read them, not the source as it is now: "
                         "asked again, this answers the same."}));
}

// The query names a relation that run 42 does not have. The refusal lists what may be read: the
// three fixed relations and the run's own input.
TEST_F(AnswerQuestion, AnUnavailableInputOfAComparedRunIsRefusedWithItsReason) {
  EXPECT_EQ(refusal("SELECT * FROM input_nope"),
            "“input_nope” is outside this question's scope: a question reads only items, "
            "left_lines, right_lines, input_bank.");
}

TEST_F(AnswerQuestion, ComparesWithAnotherRunOfTheReconciliation) {
  QuestionAnswer answer =
      ask("SELECT run_id, count(*) FROM items GROUP BY run_id ORDER BY run_id", {"43", "43"});
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_EQ(answer.object["runs"], json::array({"42", "43"}));
  EXPECT_EQ(answer.object["rows"],
            json::array({json::array({"42", "150"}), json::array({"43", "10"})}));
  EXPECT_EQ(answer.object["scan"]["rows"], 160);
  EXPECT_EQ(answer.object["qualifications"],
            json::array({{{"kind", "inputs"},
                          {"text", "Different inputs: 42 read bank, read live; 43 read ."}}}));
  EXPECT_EQ(answer.object["comparable"], true);
  // Over two runs there is no item set.
  EXPECT_TRUE(ask("SELECT item FROM items", {"43"}).object["item_set"].is_null());
}

TEST_F(AnswerQuestion, AnEstimateShowsTheWithListAsGiven) {
  // The list is repeated just as the caller gave it, duplicates and the asked run included, so
  // that the same question can be confirmed. The runs beside it are the distinct ones that would
  // be read.
  QuestionAnswer estimate = ask("SELECT * FROM items", {"43", "42", "43"}, 1);
  ASSERT_EQ(estimate.kind, "estimate");
  EXPECT_EQ(estimate.object["with"], json::array({"43", "42", "43"}));
  EXPECT_EQ(estimate.object["runs"], json::array({"42", "43"}));
}

TEST_F(AnswerQuestion, WithNamingOnlyTheAskedRunTakesOneRun) {
  // Naming the asked run as its own comparison leaves one run and is not refused.
  QuestionAnswer answer = ask("SELECT count(*) FROM items", {"42"});
  ASSERT_EQ(answer.kind, "answer");
  EXPECT_EQ(answer.object["runs"], json::array({"42"}));
}

TEST_F(AnswerQuestion, NothingToCompareWithWhenItIsTheOnlyDoneRun) {
  // With 43 failed, run 42 is the only finished run of r1. The refusal then says that there is
  // nothing to compare with, instead of speaking of run 43.
  ws.exec("UPDATE run SET state = 'failed' WHERE id = '43'");
  EXPECT_EQ(refusal("SELECT 1", {"43"}),
            "There is nothing to compare run 42 with: it is the only run of r1. Nothing was run.");
}

TEST_F(AnswerQuestion, WithNamingARunThatDoesNotExist) {
  EXPECT_EQ(refusal("SELECT 1", {"nope"}), "there is no run nope");
}

TEST_F(AnswerQuestion, AWithEntryHoldingNulIsQuotedVisibly) {
  // The length is given because a string built from the literal alone would end at the NUL. The
  // name is quoted with U+FFFD in its place, so the refusal shows that something was there.
  EXPECT_EQ(refusal("SELECT 1", {std::string("no\0pe", 5)}), "there is no run no\uFFFDpe");
}

TEST_F(AnswerQuestion, WithNamingARunOfAnotherReconciliation) {
  // Run 77 exists and is done, so only its reconciliation stands in the way, and the sentence
  // differs from the one for an unknown run.
  ws.add_recon("r2", "cards");
  add_done_run("77", {.recon = "r2"});
  EXPECT_EQ(refusal("SELECT 1", {"77"}),
            "77 is not a run of r1: a question compares runs of one reconciliation only");
}

TEST_F(AnswerQuestion, SupersededByIsReadAgain) {
  // The column is changed after the run was set up, and the answer shows the new value.
  ws.exec("UPDATE run SET superseded_by = '43' WHERE id = '42'");
  EXPECT_EQ(ask("SELECT 1").object["superseded_by"], "43");
}

// Cancelled by the host (its cancel read before the question is sent): the question is a note.
TEST_F(AnswerWorkspace, ACancelledQuestionIsANote) {
  QuestionProcess questions;
  int host[2] = {-1, -1};
  ASSERT_EQ(::pipe(host), 0);
  // The byte is written before the question starts, so the watched end is readable from the
  // beginning and the outcome does not depend on how fast the query runs.
  ASSERT_EQ(::write(host[1], "c", 1), 1);
  // The verdict is Cancel whatever arrives, and the byte itself is not read. Both ends of the pipe
  // stay open until answer_question has returned, since the process watches one of them.
  questions.watch(host[0], [] { return WatchVerdict::Cancel; });
  auto answer = answer_question(
      context(), "42", {}, "SELECT count(*) FROM items a, items b", agent_provenance(), kUnbounded,
      questions,
      QuestionBounds{.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60)});
  ::close(host[0]);
  ::close(host[1]);
  // A cancelled question is a successful result holding only the query and a sentence, with no
  // rows or scan.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, "note");
  EXPECT_EQ(answer->object, (json{{"query", "SELECT count(*) FROM items a, items b"},
                                  {"text", "Cancelled while it ran: nothing was answered."}}));
}

// Out of time before it ran: the question is refused with the sentence of its bound.
TEST_F(AnswerWorkspace, AQuestionOutOfTimeIsRefusedNamingItsBound) {
  QuestionProcess questions;
  auto answer = answer_question(context(), "42", {}, "SELECT count(*) FROM items a, items b",
                                agent_provenance(), kUnbounded, questions,
                                QuestionBounds{.deadline = std::chrono::steady_clock::now()});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, "refused");
  EXPECT_EQ(answer->object,
            (json{{"query", "SELECT count(*) FROM items a, items b"},
                  {"why",
                   "the query was not answered: running it passed the time this call may take."}}));
}

TEST_F(AnswerQuestion, AnotherProvenanceIsShown) {
  Provenance provenance;
  provenance.alternatives = {{"SELECT 2", "the other reading"}};
  provenance.reading = "counts";
  provenance.saved = SavedQuestion{7, "daily"};
  // This provenance names a model, and the author is shown as "model". The default one further
  // down gives "person", and agent_provenance() gives "agent" in the tests above.
  provenance.model = json{{"name", "m"}};
  auto answered = answer("42", {}, "SELECT 1", provenance, kUnbounded);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->object["author"], "model");
  EXPECT_EQ(answered->object["alternatives"],
            json::array({{{"query", "SELECT 2"}, {"reading", "the other reading"}}}));
  EXPECT_EQ(answered->object["reading"], "counts");
  // The saved question is shown as an object with its id and name, where an unsaved one gives
  // null.
  EXPECT_EQ(answered->object["saved"], (json{{"id", 7}, {"name", "daily"}}));
  EXPECT_EQ(answered->object["model"], (json{{"name", "m"}}));
  Provenance person;
  answered = answer("42", {}, "SELECT 1", person, kUnbounded);
  EXPECT_EQ(answered->object["author"], "person");
}

TEST(AnswerTexts, ScanWordsLinkAndQuote) {
  const std::vector<std::pair<std::string, std::uint64_t>> read = {{"items", 1234},
                                                                   {"left_lines", 10}};
  // The total is passed in by the caller, here 1,234 and 10 making 1,244, and the figures are
  // written with thousands separators.
  EXPECT_EQ(scan_words(read, 1244), "items (1,234 rows) and left_lines (10 rows): 1,244 rows");
  const std::vector<std::pair<std::string, std::uint64_t>> one = {{"items", 1}};
  EXPECT_EQ(scan_words(one, 1), "items (1 rows): 1 rows");
  EXPECT_EQ(scan_words({}, 0), "no relation: nothing is scanned");
  EXPECT_EQ(result_link("42", "select 1"), "/result/42?q=select%201");
  // Letters, digits and - . _ ~ stay as they are. Other characters are encoded byte by byte, so é,
  // two bytes in UTF-8, becomes %C3%A9.
  EXPECT_EQ(result_link("42", "a-b.c_d~é"), "/result/42?q=a-b.c_d~%C3%A9");
  // A single quote cannot be escaped inside single quotes in a shell, so the text is closed, an
  // escaped quote is added, and the text is opened again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(AnswerTexts, ItemColumnsInputRelationsAndComparability) {
  const std::vector<std::string> columns = {"n", "ITEM"};
  // The whole name has to match, without regard to case: ITEM does, while "items" and "item_" do
  // not.
  EXPECT_TRUE(has_item_column(columns));
  const std::vector<std::string> others = {"items", "item_"};
  EXPECT_FALSE(has_item_column(others));
  const std::vector<std::string> relations = {"input_bank", "items"};
  EXPECT_TRUE(has_input_relation(relations));
  EXPECT_FALSE(has_input_relation(others));
  const std::vector<Qualification> period = {{"period", "x"}};
  // A different period still allows a comparison. One qualification about the configuration is
  // enough to rule it out, even next to a harmless one.
  EXPECT_TRUE(is_comparable(period));
  const std::vector<Qualification> configuration = {{"period", "x"}, {"configuration", "y"}};
  EXPECT_FALSE(is_comparable(configuration));
}

}  // namespace
}  // namespace pelcro::ask
