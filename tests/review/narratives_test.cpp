/*
 * Checks what a reader is told about a recorded narrative and which words may be shown. The first
 * half calls narrative_view with a request, the switch and an optional recorded row with its
 * output and events, and compares the view or its JSON. The second half stores rows in a workspace
 * and goes through read_narratives, which has to pick the right setting and narrative before the
 * same view comes out. With nothing recorded the switch decides between none and off; otherwise
 * the verdict decides first, and then the events.
 */
#include "review/narratives.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/open_store.hpp"
#include "support/review_rows.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::review {
namespace {

using nlohmann::json;
using testing::CaseName;

// The fields here come back unchanged in the view, and the digest is what read_narratives finds a
// narrative by. The request points to the job and does not own a copy.
NarrationRequest request_of(std::string digest = "d1") {
  NarrationRequest request;
  request.job = &narrate_break_job();
  request.recon = "r1";
  request.run = "run1";
  request.target = "item:4";
  request.code = "value_differs";
  request.evidence = {{"e1", "reason", "The amount differs.", "reason"}};
  request.digest = std::move(digest);
  return request;
}

// Output and events are not part of the row; they are passed beside it. The id 7 matches the
// narrative number that event() writes.
RecordedNarrative narrative_row(std::string verdict, std::string detail = "") {
  RecordedNarrative row;
  row.id = 7;
  row.provider = "local";
  row.model_name = "narrator";
  row.model_version = "1.0";
  row.reasons_version = 3;
  row.verdict = std::move(verdict);
  row.verdict_detail = std::move(detail);
  row.by = "pelcro";
  row.made_at = Instant{11};
  return row;
}

// The time is ten times the id, so event 3 happened at 30 and an expected time tells which event
// it came from.
NarrativeEvent event(std::int64_t id, std::string kind,
                     std::optional<std::string> text = std::nullopt) {
  return {.id = id,
          .narrative = 7,
          .kind = std::move(kind),
          .text = std::move(text),
          .by = "bob",
          .at = Instant{id * 10}};
}

// The text is wrapped in a space, a line feed and U+3000, an ideographic space, so trimming that
// knows just the ASCII blanks would leave the last one behind.
const json kOutput = {{"text", " \n The bank took a fee.\u3000"},
                      {"cites", {"e1", "e2"}},
                      {"covers", {"e1"}},
                      {"not_covered", json::array()}};

struct StateCase {
  std::string name;
  bool enabled = true;
  std::optional<std::string> verdict{};  // none: no narrative recorded
  std::string detail{};
  std::vector<NarrativeEvent> events{};
  json output = kOutput;
  // What the view says.
  std::string state;
  // The sentence shown in place of a withheld narrative; none in every other state.
  std::optional<std::string> said{};
  // The stored verdict as it stands, with its capitals and spaces.
  std::optional<std::string> withheld{};
  // The model's own words, trimmed. None when withheld, but empty when the output has no usable
  // text.
  std::optional<std::string> text{};
  // What the reader sees: the latest correction if there is one, else the model's text. A withheld
  // narrative without a correction has none.
  std::optional<std::string> shown{};
  // Empty for a withheld narrative, even though its output does cite evidence.
  std::vector<std::string> cites{};
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class NarrativeStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(NarrativeStateTest, SaysWhatMayBeShown) {
  const StateCase& c = GetParam();
  const NarrationRequest request = request_of();
  // Recorded holds pointers to the row, the output and the events, so the row needs a place of its
  // own that lives until narrative_view has returned.
  std::optional<RecordedNarrative> row;
  if (c.verdict) row = narrative_row(*c.verdict, c.detail);
  std::optional<Recorded> recorded;
  if (row) recorded = Recorded{&*row, &c.output, &c.events};
  const NarrativeView view = narrative_view(request, c.enabled, recorded);
  EXPECT_EQ(view.recon, "r1");
  EXPECT_EQ(view.run, "run1");
  EXPECT_EQ(view.target, "item:4");
  EXPECT_EQ(view.code, "value_differs");
  EXPECT_EQ(view.evidence, request.evidence);
  EXPECT_EQ(view.enabled, c.enabled);
  EXPECT_EQ(view.state, c.state);
  EXPECT_EQ(view.said, c.said);
  EXPECT_EQ(view.withheld, c.withheld);
  // An assertion, not an expectation: the lines after it read view.narrative, which has to be
  // there exactly when a verdict was recorded.
  ASSERT_EQ(view.narrative.has_value(), c.verdict.has_value());
  if (!view.narrative) return;
  EXPECT_EQ(view.narrative->text, c.text);
  EXPECT_EQ(view.narrative->shown, c.shown);
  EXPECT_EQ(view.narrative->cites, c.cites);
}

// The text of kOutput without its surrounding blanks.
const std::string kTrimmed = "The bank took a fee.";
const std::vector<std::string> kCites = {"e1", "e2"};

// The verdict has to be exactly "shown": "Shown", "shown " and an empty one are all withheld, so
// an unknown verdict never lets a model's words through. For a shown narrative the last event
// gives the state, but the words come from the last correction: corrected then kept is "kept" and
// still shows "A fee of 0.50.". A correction without text shows an empty text and does not fall
// back to the model's. A malformed output counts as empty text and no cites, not as an error.
INSTANTIATE_TEST_SUITE_P(
    States, NarrativeStateTest,
    ::testing::Values(
        StateCase{.name = "none_when_on", .state = "none"},
        StateCase{.name = "off_when_off", .enabled = false, .state = "off"},
        // A narrative recorded before narration was switched off is still shown.
        StateCase{.name = "shown_while_off",
                  .enabled = false,
                  .verdict = "shown",
                  .state = "offered",
                  .text = kTrimmed,
                  .shown = kTrimmed,
                  .cites = kCites},
        StateCase{.name = "offered_without_events",
                  .verdict = "shown",
                  .state = "offered",
                  .text = kTrimmed,
                  .shown = kTrimmed,
                  .cites = kCites},
        StateCase{.name = "latest_event_kind",
                  .verdict = "shown",
                  .events = {event(1, "kept"), event(2, "queried")},
                  .state = "queried",
                  .text = kTrimmed,
                  .shown = kTrimmed,
                  .cites = kCites},
        StateCase{.name = "earlier_correction_still_shown",
                  .verdict = "shown",
                  .events = {event(1, "corrected", "A fee of 0.50."), event(2, "kept")},
                  .state = "kept",
                  .text = kTrimmed,
                  .shown = "A fee of 0.50.",
                  .cites = kCites},
        StateCase{.name = "correction_without_text",
                  .verdict = "shown",
                  .events = {event(1, "corrected")},
                  .state = "corrected",
                  .text = kTrimmed,
                  .shown = "",
                  .cites = kCites},
        StateCase{.name = "verdict_in_capitals",
                  .verdict = "Shown",
                  .detail = "unchecked",
                  .state = "withheld",
                  .said = "A model's explanation was withheld: unchecked. It is kept and counted, "
                          "and never shown.",
                  .withheld = "Shown"},
        StateCase{
            .name = "verdict_trailing_space",
            .verdict = "shown ",
            .state = "withheld",
            .said =
                "A model's explanation was withheld: . It is kept and counted, and never shown.",
            .withheld = "shown "},
        StateCase{.name = "empty_verdict",
                  .verdict = "",
                  .detail = "it named a side wrongly",
                  .state = "withheld",
                  .said = "A model's explanation was withheld: it named a side wrongly. It is kept "
                          "and counted, and "
                          "never shown.",
                  .withheld = ""},
        // A person's correction is shown even over a withheld model's words.
        StateCase{.name = "withheld_with_correction",
                  .verdict = "rejected",
                  .detail = "wrong side",
                  .events = {event(1, "corrected", "Posted to the wrong account.")},
                  .state = "withheld",
                  .said = "A model's explanation was withheld: wrong side. It is kept and counted, "
                          "and never shown.",
                  .withheld = "rejected",
                  .shown = "Posted to the wrong account."},
        StateCase{.name = "output_not_an_object",
                  .verdict = "shown",
                  .output = json::array({"text"}),
                  .state = "offered",
                  .text = "",
                  .shown = ""},
        StateCase{.name = "text_not_a_text",
                  .verdict = "shown",
                  .output = {{"text", 5}, {"cites", {"e1"}}},
                  .state = "offered",
                  .text = "",
                  .shown = "",
                  .cites = {"e1"}},
        StateCase{.name = "cites_with_a_number",
                  .verdict = "shown",
                  .output = {{"text", "x."}, {"cites", {"e1", 2}}},
                  .state = "offered",
                  .text = "x.",
                  .shown = "x."}),
    CaseName{});

TEST(NarrativeView, ARecordedNarrativesFieldsAndItsCorrections) {
  const NarrationRequest request = request_of();
  RecordedNarrative row = narrative_row("shown");
  row.model_checksum = "sum";
  // Two corrections with another kind between them: the list has to skip "noted", and the last
  // correction has no text.
  const std::vector<NarrativeEvent> events = {event(1, "corrected", "first"), event(2, "noted"),
                                              event(3, "corrected", std::nullopt)};
  const NarrativeView view = narrative_view(request, true, Recorded{&row, &kOutput, &events});
  ASSERT_TRUE(view.narrative);
  const ShownNarrative& n = *view.narrative;
  EXPECT_EQ(n.id, 7);
  EXPECT_EQ(n.model, "narrator");
  EXPECT_EQ(n.model_checksum, "sum");
  EXPECT_EQ(n.made_at, 11);
  EXPECT_EQ(n.made_by, "pelcro");
  EXPECT_EQ(n.status, "corrected");
  // Who and when come from the last event, number 3, so the time is 30.
  EXPECT_EQ(n.decided, (std::pair<std::string, std::int64_t>{"bob", 30}));
  // A correction without text is kept in the list as an empty one, in the order of the events, and
  // as the latest it also empties shown below.
  EXPECT_EQ(n.corrections, (std::vector<Correction>{{"first", "bob", 10}, {"", "bob", 30}}));
  EXPECT_EQ(n.shown, "");
  EXPECT_EQ(n.covers, std::vector<std::string>{"e1"});
  EXPECT_TRUE(n.not_covered.empty());

  // The pair of name and time becomes a two-element array, and unlike the request's payload the
  // evidence here keeps its anchor.
  const json shown = narrative_json(view);
  EXPECT_EQ(shown["narrative"]["decided"], json::array({"bob", 30}));
  EXPECT_EQ(shown["narrative"]["corrections"][1], (json{{"text", ""}, {"by", "bob"}, {"at", 30}}));
  EXPECT_EQ(shown["evidence"][0], (json{{"id", "e1"},
                                        {"label", "reason"},
                                        {"text", "The amount differs."},
                                        {"anchor", "reason"}}));
  EXPECT_EQ(shown["said"], nullptr);
}

// The whole object is compared, so a member that is left out, renamed or added fails the test.
// Absent values are written as null, which lets a reader count on every key being there.
TEST(NarrativeView, WithoutANarrativeItsMembersAreNull) {
  const json view = narrative_json(narrative_view(request_of(), true, std::nullopt));
  EXPECT_EQ(view, (json{{"recon", "r1"},
                        {"run", "run1"},
                        {"target", "item:4"},
                        {"enabled", true},
                        {"state", "none"},
                        {"said", nullptr},
                        {"withheld", nullptr},
                        {"code", "value_differs"},
                        {"evidence", json::array({{{"id", "e1"},
                                                   {"label", "reason"},
                                                   {"text", "The amount differs."},
                                                   {"anchor", "reason"}}})},
                        {"narrative", nullptr}}));
}

// All or nothing: one element that is no text empties the whole list, which is why a cites array
// of "e1" and 2 gives no cites at all.
TEST(TextList, OnlyAnArrayOfTexts) {
  EXPECT_EQ(text_list(json{"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(text_list(json{"a", nullptr}).empty());
  EXPECT_TRUE(text_list(json("a")).empty());
  EXPECT_TRUE(text_list(json::object()).empty());
}

class ReadNarrativesTest : public ::testing::Test {
 protected:
  // Opens the store on the first call and keeps it, so rows that a test adds through ws afterwards
  // are read through the same store.
  std::expected<NarrativeView, CoreError> read(const NarrationRequest& request) {
    if (!store) store.emplace(testing::open_store(ws, OpenMode::ReadOnly));
    return read_narratives(*store, request);
  }
  testing::WorkspaceBuilder ws;
  // Declared after ws, so it is destroyed first and the store is closed while the workspace still
  // exists.
  std::optional<ControlStore> store;
};

// No setting at all counts as on, hence "none" before the first row is added.
TEST_F(ReadNarrativesTest, TheLatestSettingDecidesBetweenNoneAndOff) {
  EXPECT_EQ(read(request_of())->state, "none");
  const auto first = testing::add_narrative_setting(ws, "r1", 0);
  EXPECT_EQ(read(request_of())->state, "off");
  // With the older row now at 1, "off" can come from nothing but the newer row's 2. This catches
  // both a read of the wrong row and a test for non-zero in place of 1.
  ws.exec("UPDATE narrative_setting SET enabled = 1 WHERE id = " + std::to_string(first));
  testing::add_narrative_setting(ws, "r1", 2);  // only 1 is on
  EXPECT_EQ(read(request_of())->state, "off");
  EXPECT_FALSE(read(request_of())->enabled);
  testing::add_narrative_setting(ws, "r2", 0);  // another reconciliation's
  testing::add_narrative_setting(ws, "r1", 1);
  EXPECT_EQ(read(request_of())->state, "none");
}

// One near miss for each part of the lookup: d3 has another template version and d4 belongs to r2,
// so both read as "none" although a row with that digest exists. d2 is found, but its verdict
// withholds it.
TEST_F(ReadNarrativesTest, FindsTheNarrativeOfExactlyThisDigestJobAndVersion) {
  const auto id = testing::add_narrative(ws, {.digest = "d1", .verdict = "shown"});
  testing::add_narrative(ws, {.digest = "d2", .verdict = "rejected"});
  testing::add_narrative(ws, {.digest = "d3", .template_version = 1});
  testing::add_narrative(ws, {.recon = "r2", .digest = "d4"});
  testing::add_narrative_event(ws, id, "corrected", "It was a fee.");

  auto shown = read(request_of("d1"));
  ASSERT_TRUE(shown) << describe_error(shown.error());
  EXPECT_EQ(shown->state, "corrected");
  EXPECT_EQ(shown->narrative->shown, "It was a fee.");
  // The correction replaces what is shown; the model's own words stay in text.
  EXPECT_EQ(shown->narrative->text, "It is on one side only.");
  EXPECT_EQ(read(request_of("d2"))->state, "withheld");
  EXPECT_EQ(read(request_of("d3"))->state, "none");
  EXPECT_EQ(read(request_of("d4"))->state, "none");
}

// The output stops after nine characters, hence column 9. Text that is not JSON fails the read,
// while valid JSON of the wrong shape, as in output_not_an_object above, gives an empty text.
TEST_F(ReadNarrativesTest, AnOutputThatIsNotJsonFailsTheCall) {
  testing::add_narrative(ws, {.digest = "d1", .output = "{\"text\": "});
  auto view = read(request_of("d1"));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().kind(), CoreError::Kind::Json);
  EXPECT_EQ(describe_error(view.error()), "EOF while parsing a value at line 1 column 9");
}

// Who set the switch and when are not read: a NULL in either leaves the switch deciding.
struct SettingCase {
  std::string name;
  std::int64_t enabled;
  // Held as a Value so that a case can store a NULL here; the same goes for at, which one case
  // even sets to a text.
  testing::Value by;
  testing::Value at;
  std::string state;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class UnreadSettingTest : public ReadNarrativesTest,
                          public ::testing::WithParamInterface<SettingCase> {};

TEST_P(UnreadSettingTest, LeavesTheSwitchDeciding) {
  const SettingCase& c = GetParam();
  // Written with a plain insert, since the case needs to set by and at itself, NULL included.
  ws.insert("narrative_setting",
            {{"recon", "r1"}, {"enabled", c.enabled}, {"by", c.by}, {"at", c.at}});
  auto view = read(request_of());
  ASSERT_TRUE(view) << describe_error(view.error());
  EXPECT_EQ(view->state, c.state);
  EXPECT_EQ(view->enabled, c.enabled == 1);
}

// Each case pairs a switch of 0 with "off" or of 1 with "none". If by or at were read into a typed
// field, the NULLs and the "noon" would fail the call.
INSTANTIATE_TEST_SUITE_P(Settings, UnreadSettingTest,
                         ::testing::Values(SettingCase{"by_null_off", 0, nullptr, std::int64_t{1},
                                                       "off"},
                                           SettingCase{"at_null_off", 0, "ann", nullptr, "off"},
                                           SettingCase{"both_null_off", 0, nullptr, nullptr, "off"},
                                           SettingCase{"both_null_on", 1, nullptr, nullptr, "none"},
                                           SettingCase{"at_a_text_on", 1, "ann", "noon", "none"}),
                         CaseName{});

// The switch itself has no fallback: NULL counts neither as on nor as off, and the read fails with
// the column's name.
TEST_F(ReadNarrativesTest, ANullSwitchFailsTheCall) {
  ws.insert("narrative_setting", {{"recon", "r1"}, {"enabled", nullptr}, {"by", "ann"}, {"at", 1}});
  auto view = read(request_of());
  ASSERT_FALSE(view);
  EXPECT_EQ(describe_error(view.error()), "Invalid column type Null at index: 0, name: enabled");
}

}  // namespace
}  // namespace pelcro::review
