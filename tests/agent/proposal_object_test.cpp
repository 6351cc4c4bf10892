// The proposal object the proposing tools answer with, as read back from its row, its decision
// and its draft's conversation.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agent/proposal_object.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "common/json_value.hpp"
#include "store/proposal_rows.hpp"
#include "support/row_samples.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// Proposal, decision and conversation rows are written through the fixture's builder, read back,
// and compared as text, state or error. Most tests go through find_proposal; the last two take the
// row from read_proposals and hand it to append_proposal_text, which must write the object whole
// or fail with the same error as find_proposal. Rows have to be in place before the read, and rows
// on one draft share one conversation. This helper gives two uppercase hex digits per byte, so a
// document holding quotes or backslashes can go into SQL as an X'...' literal.
std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

// It has no note on purpose: the object shown for it is expected to carry an empty one.
constexpr const char* kConfiguration =
    R"({"kind":"configuration","draft":"d1","changes":["unkey x"]})";

// The helpers agree on the draft d1: add() targets it and turn() writes to the conversation
// "draft:d1", so a turn can answer a proposal made here.
class ProposalObject : public AgentTest {
 protected:
  // The kind is given apart from the kind inside the request text, so a caller that passes another
  // request passes its kind too. The returned row id is what decisions and lookups name.
  std::int64_t add(std::string request = kConfiguration, std::string kind = "configuration") {
    return builder.add_proposal({.kind = std::move(kind),
                                 .recon = std::nullopt,
                                 .target = "d1",
                                 .request = std::move(request)});
  }

  // The caller picks seq, because a presented proposal is answered by turns that refer to a seq.
  // The body is stored unchecked, which lets a case store one that is not JSON.
  void turn(std::int64_t seq, std::string_view kind, std::string_view body) {
    builder.insert("chat_turn",
                   with(chat_turn_row("draft:d1", seq), {{"kind", kind}, {"body", body}}));
  }

  // A failure becomes text with the prefix "failed: ", so one comparison covers a state or an
  // exact error, and a failed read cannot pass for a state name.
  std::string state_of(std::int64_t id) {
    auto view = find_proposal(session().read_store, id);
    if (!view) return "failed: " + text_of(view.error());
    return std::string(proposal_state_name(view->state));
  }

  // json::parse throws on malformed text, so a broken object fails the test here.
  static json tree_of(const WrittenProposal& written) { return json::parse(written.text); }
};

TEST_F(ProposalObject, ShowsEveryMemberWithTheRowAndItsDecision) {
  const std::int64_t id = add();
  // The time is in microseconds: 1'700'000'000'000'000 is 1,700,000,000 seconds, shown as
  // 2023-11-14T22:13:20Z. The outcome is stored with spaces and with b before a, to show that it
  // comes back compact and sorted.
  builder.add_decision({.proposal = id,
                        .kind = "rejected",
                        .reason = "not now",
                        .by = "ann",
                        .at = 1'700'000'000'000'000,
                        .outcome = R"({"b": [1, 2.5, -3], "a": null})"});
  auto view = find_proposal(session().read_store, id);
  ASSERT_TRUE(view.has_value()) << text_of(view.error());
  // The whole text is compared, so member order counts: names are sorted at every level, and
  // absent values such as the reconciliation are written as null, not dropped. The id is 1 because
  // this is the first proposal added.
  EXPECT_EQ(
      view->text,
      R"({"agent":"Claude","base":{},"client":"test-client","connection":"c1",)"
      R"("decided_at":"2023-11-14T22:13:20Z","decided_by":"ann","decision":"rejected",)"
      R"("evidence":{},"id":1,"kind":"configuration","made_at":"1970-01-01T00:00:03Z",)"
      R"("outcome":{"a":null,"b":[1,2.5,-3]},"reason":"not now","reconciliation":null,)"
      R"("request":{"changes":["unkey x"],"draft":"d1","kind":"configuration","note":""},)"
      R"("session":"0123456789abcdef","state":"rejected","summary":"change draft d1: unkey x",)"
      R"("target":"d1"})");
}

TEST_F(ProposalObject, StoredJsonKeepsIntegersBeyond64BitsAsWritten) {
  const std::int64_t id =
      builder.add_proposal({.kind = "configuration",
                            .recon = std::nullopt,
                            .target = "d1",
                            .request = kConfiguration,
                            .evidence = R"({"total": 123456789012345678901234567890})",
                            .base = "[-123456789012345678901234567890, 1.5]"});
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold.
  builder.add_decision(
      {.proposal = id, .kind = "rejected", .outcome = R"({"seq": 18446744073709551616})"});
  auto view = find_proposal(session().read_store, id);
  ASSERT_TRUE(view.has_value()) << text_of(view.error());
  const std::string& shown = view->text;
  // The search is in the raw text because nlohmann's parser would turn integers this large into
  // doubles and lose their digits before they could be compared.
  EXPECT_NE(shown.find(R"("evidence":{"total":123456789012345678901234567890})"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(R"("base":[-123456789012345678901234567890,1.5])"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(R"("outcome":{"seq":18446744073709551616})"), std::string::npos) << shown;
}

// The decision's outcome holds a seq, and a later turn answers the proposal when its body's
// "proposal" equals that seq. The kind of the first such turn gives the state, with remeasured
// read as inapplicable; without one the state stays presented.
TEST_F(ProposalObject, APresentedConfigurationReadsAsItsConversationAnswered) {
  struct Case {
    const char* name;
    std::string outcome;
    // Each turn is its seq, its kind and its body, in the order turn() takes them.
    std::vector<std::tuple<std::int64_t, std::string, std::string>> turns;
    std::string state;
  };
  // In the last case 4294967300 is 2^32 + 4, so its low 32 bits are 4 and the turn answering 4
  // counts. In the case of passed-over answers, turn 5 is not JSON and turn 6 names 3, so turn 7
  // decides.
  const std::vector<Case> cases = {
      {"no answer yet", R"({"seq":4})", {{5, "note", R"({"proposal":4})"}}, "presented"},
      {"accepted", R"({"seq":4})", {{5, "accepted", R"({"proposal":4})"}}, "accepted"},
      {"rejected", R"({"seq":4})", {{5, "rejected", R"({"proposal":4})"}}, "rejected"},
      {"remeasured", R"({"seq":4})", {{5, "remeasured", R"({"proposal":4})"}}, "inapplicable"},
      {"earlier answer decides",
       R"({"seq":4})",
       {{5, "remeasured", R"({"proposal":4})"}, {6, "accepted", R"({"proposal":4})"}},
       "inapplicable"},
      {"answers of other turns and bodies not JSON pass over",
       R"({"seq":4})",
       {{5, "accepted", "not json"},
        {6, "accepted", R"({"proposal":3})"},
        {7, "rejected", R"({"proposal":4})"}},
       "rejected"},
      {"no seq reads as 0", R"({"at":4})", {{5, "accepted", R"({"proposal":0})"}}, "accepted"},
      {"negative seq reads as 0",
       R"({"seq":-1})",
       {{5, "accepted", R"({"proposal":0})"}},
       "accepted"},
      {"seq keeps its low 32 bits",
       R"({"seq":4294967300})",
       {{5, "accepted", R"({"proposal":4})"}},
       "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same draft, so turns left from the case before would answer this one.
    builder.exec("DELETE FROM chat_turn; DELETE FROM agent_decision; DELETE FROM agent_proposal");
    const std::int64_t id = add();
    builder.add_decision({.proposal = id, .kind = "presented", .outcome = c.outcome});
    for (const auto& [seq, kind, body] : c.turns) turn(seq, kind, body);
    EXPECT_EQ(state_of(id), c.state);
  }
}

TEST_F(ProposalObject, OtherDecisionsAndRows) {
  // A decision kind the program does not know reads as pending, and keeps its kind.
  const std::int64_t unknown = add();
  builder.add_decision({.proposal = unknown, .kind = "withdrawn"});
  auto view = find_proposal(session().read_store, unknown);
  ASSERT_TRUE(view.has_value()) << text_of(view.error());
  EXPECT_EQ(view->state, ProposalState::Pending);
  EXPECT_EQ(tree_of(*view)["decision"], "withdrawn");

  // "presented" on a run request is presented, with no conversation read.
  const std::int64_t run = add(R"({"kind":"run","recon":"r1"})", "run");
  // The outcome is parsed even for a run. In "not json" the n could begin null, but the o at
  // column 2 does not fit, hence the place in the error.
  builder.add_decision({.proposal = run, .kind = "presented", .outcome = "not json"});
  EXPECT_EQ(state_of(run), "failed: expected ident at line 1 column 2");
  // Only the outcome of the same row changes, which shows that it alone caused the failure.
  builder.exec("UPDATE agent_decision SET outcome = '{}' WHERE proposal = " + std::to_string(run));
  EXPECT_EQ(state_of(run), "presented");

  // A connection the workspace no longer lists is shown by its id.
  const std::int64_t gone =
      builder.add_proposal({.connection = "c9", .request = R"({"kind":"run","recon":"r1"})"});
  auto other = find_proposal(session().read_store, gone);
  ASSERT_TRUE(other.has_value()) << text_of(other.error());
  // The agent's name falls back to the connection id, where the listed connection c1 shows as
  // Claude.
  EXPECT_EQ(tree_of(*other)["agent"], "c9");

  // The evidence ends after its five characters, where a value is due, hence column 5. One
  // unreadable document fails the whole proposal.
  const std::int64_t broken =
      builder.add_proposal({.request = R"({"kind":"run","recon":"r1"})", .evidence = "{\"a\":"});
  EXPECT_EQ(state_of(broken), "failed: EOF while parsing a value at line 1 column 5");

  // A negative id gets the same answer as an id that no row has.
  EXPECT_EQ(state_of(99), "failed: there is no agent proposal 99");
  EXPECT_EQ(state_of(-4), "failed: there is no agent proposal -4");
}

// A proposal is written as text: the text is what compact_json writes of the proposal object,
// its texts whole, whatever form the stored documents take.
TEST_F(ProposalObject, ItsTextIsTheObjectWritten) {
  // Ten characters past the bound, so any cut made at kValueTextBound would show in the
  // comparisons below.
  const std::string long_text(kValueTextBound + 10, 'x');
  struct Case {
    const char* what;
    std::string request;
    std::string kind;
    std::string document;
    // Without an outcome no decision is stored, and the proposal is expected to be pending.
    std::optional<std::string> outcome;
  };
  const std::vector<Case> cases = {
      {"written documents", kConfiguration, "configuration", R"({"a":[1,"b"],"c":{}})", "{}"},
      {"keys out of order", kConfiguration, "configuration", R"({"c":1,"a":{"z":1,"b":2}})",
       R"({"seq":1,"a":2})"},
      {"white space and fractions", kConfiguration, "configuration", R"({ "a": [1.50, 2e3] })",
       R"([ -0 ])"},
      {"escapes", kConfiguration, "configuration", R"(["a\n\u00e9\"", "\ud83d\ude00"])",
       std::nullopt},
      {"a long text", kConfiguration, "configuration", "[\"" + long_text + "\"]",
       "{\"a\":\"" + long_text + "\"}"},
      {"a match", R"({"kind":"match","run":"q1","items":[3,-1],"reason":")" + long_text + "\"}",
       "match", "7", std::nullopt},
      {"an explanation",
       R"({"kind":"explanation","run":"q1","grouped_on":"reason","values":["a\tb"],"text":"t"})",
       "explanation", "null", "[]"},
      {"a run", R"({"kind":"run","recon":"r1"})", "run", "\"s\"", "{}"},
  };
  // What compact_json writes of the value read from a stored document.
  const auto written = [](std::string_view document) {
    // An unreadable document gives a message that is no JSON text, so a mistyped case fails its
    // comparison instead of matching by chance.
    auto value = read_json_value(document);
    return value ? compact_json(*value) : "unreadable: " + text_of(value.error());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t id = add(c.request, c.kind);
    builder.exec("UPDATE agent_proposal SET evidence = CAST(X'" + hex_of(c.document) +
                 "' AS TEXT), base = evidence, recon = 'r1', client = '" + long_text +
                 "' WHERE id = " + std::to_string(id));
    // An outcome of two characters, "{}" or "[]", is stored without a reason and a longer one with
    // "why", so the object is written both ways. No turns are added, so the state stays presented.
    if (c.outcome) {
      builder.add_decision(
          {.proposal = id,
           .kind = "presented",
           .reason = c.outcome->size() > 2 ? std::optional<std::string>("why") : std::nullopt,
           .outcome = *c.outcome});
    }
    auto rows = read_proposals(session().read_store, ProposalCondition::ById, {id});
    ASSERT_TRUE(rows.has_value());
    auto names = connection_summaries(session().read_store, {rows->front().connection});
    ASSERT_TRUE(names.has_value());
    std::string text;
    // The text is appended to the string passed in and the state is the return value. The caller
    // brings the row and the connection summaries, which is why both are read first.
    auto state = append_proposal_text(session().read_store, *names, rows->front(), text);
    ASSERT_TRUE(state.has_value()) << text_of(state.error());
    EXPECT_EQ(*state, c.outcome ? ProposalState::Presented : ProposalState::Pending);

    auto tree = read_proposal_text(text);
    ASSERT_TRUE(tree.has_value()) << text_of(tree.error());
    // Reading the text and writing it again must give the same bytes, which holds only if it was
    // already compact and in compact_json's member order.
    EXPECT_EQ(text, compact_json(*tree));
    EXPECT_EQ(compact_json((*tree)["evidence"]), written(c.document));
    EXPECT_EQ(compact_json((*tree)["outcome"]), c.outcome ? written(*c.outcome) : "null");
    // A configuration or a run request left without a note shows an empty one.
    json request = json::parse(c.request);
    // emplace adds the note only where the key is absent, so a note in the request would be kept.
    if (c.kind == "configuration" || c.kind == "run") request.emplace("note", "");
    // Values are compared here, not text, so the order of the request's members does not matter.
    EXPECT_EQ((*tree)["request"], request);
    EXPECT_EQ((*tree)["client"], long_text);
  }
}

TEST_F(ProposalObject, ItsTextFailsAsItsViewFails) {
  // Two keys alike up to a key's bound, which no cut may make one member.
  const std::string past(kDocumentKeyBound, 'x');
  const std::string long_keys = "{\"" + past + "a\":1,\"" + past + "b\":2}";
  // In turn: an object cut short, a number too large for a double, a low surrogate without its
  // high half, and the two long keys.
  for (const std::string& document :
       {std::string("{"), std::string("[1e999]"), std::string(R"(["\ude00"])"), long_keys}) {
    // The cut keeps the trace short for the document with long keys.
    SCOPED_TRACE(document.substr(0, 40));
    const std::int64_t id = add();
    builder.exec("UPDATE agent_proposal SET base = CAST(X'" + hex_of(document) +
                 "' AS TEXT) WHERE id = " + std::to_string(id));
    auto view = find_proposal(session().read_store, id);
    ASSERT_FALSE(view.has_value());
    auto rows = read_proposals(session().read_store, ProposalCondition::ById, {id});
    ASSERT_TRUE(rows.has_value());
    std::string text;
    // No connection summaries are passed, and the error must still be the one about the base
    // document.
    auto state = append_proposal_text(session().read_store, {}, rows->front(), text);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(text_of(state.error()), text_of(view.error()));
    // A proposal a page passes over fails as its reading would.
    auto checked = checked_proposal_state(session().read_store, rows->front());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(text_of(checked.error()), text_of(view.error()));
  }
}

}  // namespace
}  // namespace pelcro::testing
