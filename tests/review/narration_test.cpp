/*
 * Checks how a narration request is built from a done run: which evidence it holds, in what order
 * and under which anchors, and what digest it gets. The fixture tests write a run, add rows to the
 * temporary workspace and go through build_narration, so reading and assembly are tested together.
 * The NarrationEvidence tests skip storage and hand reviews, comparisons and histories straight to
 * narration_evidence. The last test looks at the text that a payload's digest is taken from. Rows
 * have to be in the workspace before the narrate call that is meant to see them.
 */
#include "review/narration.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "review/comparison.hpp"
#include "review/digest_text.hpp"
#include "review/item_review.hpp"
#include "review_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::review {
namespace {

using nlohmann::json;

// A fixed value rather than a second build: two fresh builds would still agree with each other
// after a change to what the digest covers, but not with this.
constexpr const char* kGoldenDigest =
    "1d29dcb2271ce2a96146ddd8e764efc2ec943e73853490e4b18838a992053508";

class NarrationTest : public testing::ReviewTest {
 protected:
  // The first call opens the read-only store through context() and later calls reuse it, so a test
  // may add rows through ws between two calls and compare the results.
  std::expected<NarrationRequest, CoreError> narrate(std::int64_t item) {
    return build_narration(context(), "run1", item);
  }
};

// The golden case, end to end: a break_apart made item with one left member and nothing else.
TEST_F(NarrationTest, TheRequestOfABrokenApartItemHasTheRecordedDigest) {
  write();
  // Side 0 is the left side, labelled BANK in this run, which is why the evidence below says "BANK
  // only".
  testing::add_made_item(ws, {.run = "run1",
                              .kind = "break_apart",
                              .item = 40,
                              .from = {2},
                              .members = {{.side = 0, .rid = "3", .row = 2, .role = "member"}}});
  auto request = narrate(40);
  ASSERT_TRUE(request) << describe_error(request.error());
  EXPECT_EQ(request->job->name, "narrate-break");
  EXPECT_EQ(request->recon, "r1");
  EXPECT_EQ(request->run, "run1");
  EXPECT_EQ(request->target, "item:40");
  EXPECT_EQ(request->code, "no_counterpart");
  EXPECT_EQ(request->reason_set_version, 3u);
  // No key or column follows for this item, so the numbering ends at e2.
  EXPECT_EQ(request->evidence,
            (std::vector<EvidenceItem>{
                {"e1", "reason", "No item on the other side has this key.", "reason"},
                {"e2", "present on", "BANK only", "reason"}}));
  EXPECT_EQ(request->digest, kGoldenDigest);
  // Rebuilt over an unchanged run, the request is the same.
  EXPECT_EQ(narrate(40)->digest, kGoldenDigest);
}

TEST_F(NarrationTest, AGroupsEvidenceTakesItsKeysAndColumns) {
  write();
  auto request = narrate(1);
  ASSERT_TRUE(request) << describe_error(request.error());
  // Flattening id, label, text and anchor into one string lets a single comparison cover the
  // numbering, the order and the anchors together.
  std::vector<std::string> labels;
  for (const EvidenceItem& e : request->evidence)
    labels.push_back(e.id + " " + e.label + " = " + e.text + " @" + e.anchor);
  // The reason's sentence is taken from the request itself, so its wording is not checked here,
  // just its place as e1. The amounts 101.00 and 102.00 and the tolerance share one anchor because
  // they belong to the same column.
  EXPECT_EQ(
      labels,
      (std::vector<std::string>{
          "e1 reason = " + request->evidence[0].text + " @reason",
          "e2 present on = BANK and GL @reason", "e3 key reference = reference-1 @keys",
          "e4 amount on BANK = 101.00 @column:amount", "e5 amount on GL = 102.00 @column:amount",
          "e6 amount tolerance = absolute 0.01 (rule amount.tolerance) @column:amount"}));
  EXPECT_EQ(request->payload["sides"], json::array({"BANK", "GL"}));
  EXPECT_EQ(request->payload["reason"]["code"], "value_differs");
  // The payload's evidence has id, label and text but no anchor; a further member would break this
  // equality. Ids count from 1, so index 2 is e3.
  EXPECT_EQ(request->payload["evidence"][2],
            (json{{"id", "e3"}, {"label", "key reference"}, {"text", "reference-1"}}));
}

TEST_F(NarrationTest, TheTrackedHistoryOfThisRunsSightingIsTheRegister) {
  write();
  testing::add_tracked_fold(ws, "run0");
  testing::add_tracked_fold(ws, "run1");
  // Break 9 was group 5 in run0 and is sighted as group 2 in run1. Asking for item 2 of run1 has
  // to give that sighting's values, not the older "old" and 1 EUR.
  testing::add_tracked(
      ws,
      {.id = 9, .run = "run0", .group = 5, .counterparty = "old", .values = R"([["EUR","1",0]])"});
  testing::add_tracked_sighting(ws, {.id = 9,
                                     .run = "run1",
                                     .group = 2,
                                     .counterparty = "acme",
                                     .values = R"([["EUR","1250",2],["USD","-4",0]])",
                                     .ratio = "0.25"});
  auto request = narrate(2);
  ASSERT_TRUE(request) << describe_error(request.error());
  const auto& e = request->evidence;
  // Guards the e.end() - 3 below, which would point before the start of a shorter vector.
  ASSERT_GE(e.size(), 3u);
  // Ids are worked out from the size, so the test does not depend on how much evidence group 2 has
  // before its history. The text comes from integer units and a scale: 1250 at scale 2 is 12.50
  // EUR, and -4 at scale 0 stays -4 USD.
  EXPECT_EQ(std::vector<EvidenceItem>(e.end() - 3, e.end()),
            (std::vector<EvidenceItem>{
                {"e" + std::to_string(e.size() - 2), "value of the break", "12.50 EUR + -4 USD",
                 "register"},
                {"e" + std::to_string(e.size() - 1), "counterparty", "acme", "register"},
                {"e" + std::to_string(e.size()), "difference as a share of the larger side", "0.25",
                 "register"}}));
}

// A made item whose number is also a tracked group's: that history is another break's, so the
// made item's evidence and digest are those it has without any tracked rows.
struct MadeOverTracked {
  std::string name;
  testing::MadeItemSpec made;
  // The group number given to the tracked row. Both cases set it equal to made.item, which is the
  // clash under test.
  std::int64_t tracked_group = 0;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the object's bytes.
void PrintTo(const MadeOverTracked& c, std::ostream* os) { *os << c.name; }

class MadeItemHistoryTest : public NarrationTest,
                            public ::testing::WithParamInterface<MadeOverTracked> {};

TEST_P(MadeItemHistoryTest, TakesNoTrackedHistory) {
  const MadeOverTracked& c = GetParam();
  write();
  testing::add_made_item(ws, c.made);
  // The baseline has to be built before the tracked rows exist, or both requests would see the
  // same store and the comparison would prove nothing.
  auto untracked = narrate(c.made.item);
  ASSERT_TRUE(untracked) << describe_error(untracked.error());
  // The fold is needed as well as the row: without one the run has no history at all, and the test
  // would pass for the wrong reason.
  testing::add_tracked_fold(ws, "run1");
  testing::add_tracked(ws, {.id = 9,
                            .run = "run1",
                            .group = c.tracked_group,
                            .counterparty = "acme",
                            .values = R"([["EUR","1250",2]])",
                            .ratio = "0.25"});
  auto request = narrate(c.made.item);
  ASSERT_TRUE(request) << describe_error(request.error());
  // "register" is the anchor of evidence taken from a tracked history, so its absence shows that
  // none was used.
  for (const EvidenceItem& e : request->evidence) EXPECT_NE(e.anchor, "register") << e.label;
  EXPECT_EQ(request->evidence, untracked->evidence);
  EXPECT_EQ(request->digest, untracked->digest);
}

INSTANTIATE_TEST_SUITE_P(
    Items, MadeItemHistoryTest,
    ::testing::Values(
        // A match decision's item numbered as the results' group 2, which the run tracked.
        MadeOverTracked{"match_over_a_group_of_the_results",
                        {.run = "run1",
                         .item = 2,
                         .from = {1, 2},
                         .members = {{.side = 0, .rid = "3", .row = 2, .role = "member"},
                                     {.side = 1, .rid = "4", .row = 1, .role = "member"}}},
                        2},
        // The golden broken-apart item, a tracked sighting under its number.
        MadeOverTracked{"broken_apart_item",
                        {.run = "run1",
                         .kind = "break_apart",
                         .item = 40,
                         .from = {2},
                         .members = {{.side = 0, .rid = "3", .row = 2, .role = "member"}}},
                        40}),
    testing::CaseName{});

// Units are stored as an integer beside their scale, so 12.5 would be "125" with scale 1. A bad
// value fails the whole request; the history is not quietly dropped.
TEST_F(NarrationTest, AnUnreadableStoredValueFailsTheRequest) {
  write();
  testing::add_tracked_fold(ws, "run1");
  testing::add_tracked(ws, {.id = 9, .run = "run1", .group = 2, .values = R"([["EUR","12.5",1]])"});
  auto request = narrate(2);
  ASSERT_FALSE(request);
  EXPECT_EQ(describe_error(request.error()), "a stored value “12.5” is not an integer");
}

TEST_F(NarrationTest, ASightingWithoutItsRunsFoldGivesNoHistory) {
  write();
  testing::add_tracked(ws, {.id = 9, .run = "run1", .group = 2, .counterparty = "acme"});
  // Called directly because the result has two layers: the outer one says the read succeeded, the
  // inner one is empty when the run has no history. A missing fold is therefore not an error.
  auto history = read_tracked_history(context().store, "run1", 2);
  ASSERT_TRUE(history) << describe_error(history.error());
  EXPECT_FALSE(*history);
}

// The evidence of a review, item by item, from hand-made reviews.
ItemReview review_on(std::vector<std::string> sides) {
  // Members name their side as "left" or "right", while the evidence speaks in the labels BANK and
  // GL. The reason is fixed, so evidence[0] is the reason and evidence[1] says where the members
  // are.
  ItemReview review;
  review.sides = {"BANK", "GL"};
  review.reason = explain_reason(reasons::NoCounterpart{});
  for (std::string& side : sides) review.members.push_back({std::move(side), "1", "member", {}});
  return review;
}

// Drops ids and anchors; the tests that care about those check them by index.
std::vector<std::string> texts(const std::vector<EvidenceItem>& evidence) {
  std::vector<std::string> out;
  for (const EvidenceItem& e : evidence) out.push_back(e.label + ": " + e.text);
  return out;
}

// Sides are reported as a set: two left members still give "BANK only", and right before left
// still gives "BANK and GL".
TEST(NarrationEvidence, WhereTheMembersAre) {
  EXPECT_EQ(narration_evidence(review_on({}), {}, std::nullopt)[1].text, "neither side");
  EXPECT_EQ(narration_evidence(review_on({"left", "left"}), {}, std::nullopt)[1].text, "BANK only");
  EXPECT_EQ(narration_evidence(review_on({"right"}), {}, std::nullopt)[1].text, "GL only");
  EXPECT_EQ(narration_evidence(review_on({"right", "left"}), {}, std::nullopt)[1].text,
            "BANK and GL");
  // Whatever their role.
  ItemReview excluded = review_on({"left"});
  excluded.members.push_back({"right", "2", "excluded", {}});
  EXPECT_EQ(narration_evidence(excluded, {}, std::nullopt)[1].text, "BANK and GL");
  EXPECT_EQ(narration_evidence(review_on({}), {}, std::nullopt).size(), 2u);
}

TEST(NarrationEvidence, KeysColumnsAndBalances) {
  ItemComparison comparison;
  comparison.keys = {{"reference", "INV-7"}, {"booked", std::nullopt}};
  // A column adds a line just for what it has. The amount has no left value or tolerance, so it
  // gives two lines; compared_scale adds "at scale 2" to the fee's difference; the equal memo
  // gives none.
  comparison.columns = {
      {.column = "amount", .outcome = "differs", .right = "9.50", .delta = "0.50"},
      {.column = "fee",
       .outcome = "differs",
       .left = "1",
       .delta = "1",
       .tolerance = "none (rule fee)",
       .compared_scale = 2},
      {.column = "memo", .outcome = "equal"}};
  // Gives three lines, one for each side and the nett. Its tolerance text does not appear in the
  // evidence.
  comparison.balances = {{"amount", "EUR", "10.00", "9.50", "0.50", false, "none (rule amount)"}};
  const auto evidence = narration_evidence(review_on({"left"}), comparison, std::nullopt);
  EXPECT_EQ(texts(evidence),
            (std::vector<std::string>{
                "reason: No item on the other side has this key.", "present on: BANK only",
                "key reference: INV-7", "key booked: absent", "amount on GL: 9.50",
                "amount difference: 0.50", "fee on BANK: 1", "fee difference at scale 2: 1",
                "fee tolerance: none (rule fee)", "amount EUR on BANK: 10.00",
                "amount EUR on GL: 9.50", "amount EUR nett: 0.50"}));
  // Spot checks across the groups: 2 opening items, 2 keys, 5 column lines and 3 balance lines
  // make 12, so the last has index 11 and id e12.
  EXPECT_EQ(evidence[4].anchor, "column:amount");
  EXPECT_EQ(evidence[3].anchor, "keys");
  EXPECT_EQ(evidence[11].anchor, "balance:amount:EUR");
  EXPECT_EQ(evidence[11].id, "e12");
}

// Each part of a history gives its own item, so counterparty and ratio follow the opening two with
// no "value of the break" between them.
TEST(NarrationEvidence, AHistoryWithoutStoredValuesStillNamesItsCounterpartyAndRatio) {
  const auto evidence =
      narration_evidence(review_on({"left"}), {}, TrackedHistory{"", "acme", "0.5"});
  EXPECT_EQ(texts(evidence),
            (std::vector<std::string>{"reason: No item on the other side has this key.",
                                      "present on: BANK only", "counterparty: acme",
                                      "difference as a share of the larger side: 0.5"}));
}

TEST(PayloadDigest, ChangesWithAnyEvidenceTextOrLabelButNotThePrompt) {
  const json payload = {
      {"reason", {{"code", "value_differs"}, {"sentence", "Differs."}}},
      {"sides", {"BANK", "GL"}},
      {"evidence", {{{"id", "e1"}, {"label", "reason"}, {"text", "line\nfeed é"}}}}};
  auto text = payload_digest_text(narrate_break_job(), payload);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("text":"line\nfeed é")"), std::string::npos) << *text;
  json changed = payload;
  changed["sides"][1] = "GLX";
  EXPECT_NE(digest_hex(*payload_digest_text(narrate_break_job(), changed)), digest_hex(*text));
  // A copy, so the shared job keeps its prompt. Equal text means an equal digest: rewording the
  // prompt alone does not change it.
  ModelJob reworded = narrate_break_job();
  reworded.prompt = "another prompt";
  EXPECT_EQ(*payload_digest_text(reworded, payload), *text);
}

}  // namespace
}  // namespace pelcro::review
