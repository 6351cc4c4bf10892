/*
 * Checks what list_proposals and read_proposal answer over a workspace whose rows the tests write,
 * and often damage, with raw SQL. Rows go in through the builder, which the session sees as
 * another connection, and come back through the session's read tools. The first group of tests
 * pins paging, filters, refusals and the failures of damaged rows. The KeptListing group then pins
 * the rows a session keeps between calls: when they are reused, when everything is read anew, and
 * that both ways give the same answer. Ids run from 1 in the order rows are added, and many
 * expectations and SQL statements rely on that.
 */
#include "agent/proposal_tools.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/dispatcher.hpp"
#include "agent/gate.hpp"
#include "agent/proposal_object.hpp"
#include "agent_fixture.hpp"
#include "common/bounded_worker.hpp"
#include "common/compact_json.hpp"
#include "store/proposal_rows.hpp"
#include "store/transaction_scope.hpp"
#include "support/row_samples.hpp"
#include "values/time.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// Two uppercase digits a byte, so "[1" becomes 5B31, ready for an X'..' literal in SQL. Taking
// each byte as unsigned keeps those from 0x80 up at two digits instead of a negative number.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

// The least a run request holds, with its note empty. It is the default of the helpers below, and
// also what a damaged row is set back to when a test wants its request to read again.
constexpr const char* kRunRequest = R"({"kind":"run","recon":"r1","note":""})";

// Writes go through the builder and reads through the session, so a row added between two calls
// reaches the session as another connection's commit.
class ProposalTools : public AgentTest {
 protected:
  // Returns the new row's id. The kind column is not derived from the request text, so a
  // configuration proposal has to pass both, and a test can store a request that does not read
  // under a valid kind.
  std::int64_t add(std::string connection = "c1", std::string request = kRunRequest,
                   std::string kind = "run") {
    return builder.add_proposal({.connection = std::move(connection),
                                 .kind = std::move(kind),
                                 .request = std::move(request)});
  }

  // Without arguments the call takes the defaults: offset 0, at most 20 proposals and no filter.
  std::expected<json, CoreError> list(json arguments = json::object()) {
    return read_answer(session(), "list_proposals", arguments);
  }

  // Keeps the order of the answer, so callers can check the newest-first order as well as the
  // membership. The answer must be a successful one: indexing a const json by a key it lacks is
  // undefined.
  static std::vector<std::int64_t> ids(const json& answer) {
    std::vector<std::int64_t> out;
    for (const json& proposal : answer["proposals"]) out.push_back(proposal["id"]);
    return out;
  }
};

// Compared as one string, this pins the whole shape of an answer. The keys come in alphabetical
// order because nlohmann::json keeps an object's members sorted.
TEST_F(ProposalTools, NoProposalsAnswersAnEmptyPage) {
  auto answer = list();
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(
      answer->dump(),
      R"({"bound":"0 proposals served from offset 0, at most 20 a call; none follow. 0 in all.",)"
      R"("offset":0,"proposals":[],"returned":0,"total":0,)"
      R"("workspace":{"id":"ws1","name":"Books"}})");
}

// With ids 1 to 45 served newest first, the page at offset n starts at id 45 - n: offset 40 starts
// at 5 and ends at 1. An offset at or past the total is an empty page, not a refusal.
TEST_F(ProposalTools, PagesNewestFirstInMemory) {
  for (int i = 0; i < 45; ++i) add();
  struct Case {
    json arguments;
    // The ids at the two ends of the page, equal where it holds one proposal and left empty where
    // it holds none.
    std::vector<std::int64_t> first_last;
    std::uint64_t returned;
    std::string bound;
  };
  // A limit outside the range is brought into it instead of refused: 0 serves one proposal, and 51
  // serves as 50, which is enough for all 45. The bound then names the limit applied, not the one
  // asked for.
  const std::vector<Case> cases = {
      {{{"offset", 40}},
       {5, 1},
       5,
       "5 proposals served from offset 40, at most 20 a call; none follow. 45 in all."},
      {{{"offset", 0}, {"limit", 20}},
       {45, 26},
       20,
       "20 proposals served from offset 0, at most 20 a call; 25 more: call again with offset 20. "
       "45 in all."},
      {{{"offset", 45}},
       {},
       0,
       "0 proposals served from offset 45, at most 20 a call; none follow. 45 in all."},
      {{{"offset", 1000}},
       {},
       0,
       "0 proposals served from offset 1000, at most 20 a call; none follow. 45 in all."},
      {{{"limit", 0}},
       {45, 45},
       1,
       "1 proposals served from offset 0, at most 1 a call; 44 more: call again with offset 1. 45 "
       "in all."},
      {{{"limit", 51}},
       {45, 1},
       45,
       "45 proposals served from offset 0, at most 50 a call; none follow. 45 in all."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto answer = list(c.arguments);
    ASSERT_TRUE(answer) << text_of(answer.error());
    EXPECT_EQ((*answer)["total"], 45);
    // The offset is echoed as it was asked for, even 1000 where 45 proposals exist; a call that
    // gives none is answered with 0.
    EXPECT_EQ((*answer)["offset"], c.arguments.value("offset", 0));
    EXPECT_EQ((*answer)["returned"], c.returned);
    EXPECT_EQ((*answer)["bound"], c.bound);
    const auto got = ids(*answer);
    ASSERT_EQ(got.size(), c.returned);
    // An empty page has no first or last id, so only its size is compared.
    if (!got.empty()) {
      EXPECT_EQ((std::vector<std::int64_t>{got.front(), got.back()}), c.first_last);
    }
  }
}

// A proposal's state is worked out from its decision and, for a presented one, from its draft's
// conversation, so the filter cannot simply compare the stored decision kind. Both filters apply
// before offset and limit.
TEST_F(ProposalTools, FiltersByDerivedStateAndConnectionBeforePaging) {
  builder.add_connection({.id = "c2", .name = "Other"});
  const std::int64_t pending = add();       // 1
  const std::int64_t accepted = add();      // 2
  const std::int64_t theirs = add("c2");    // 3
  const std::int64_t gone = add("c9");      // 4: a connection no longer listed
  const std::int64_t unknown_kind = add();  // 5
  const std::int64_t presented =
      add("c1", R"({"kind":"configuration","draft":"d1","changes":["unkey x"]})",
          "configuration");  // 6
  builder.add_decision({.proposal = accepted, .kind = "accepted"});
  builder.add_decision({.proposal = theirs, .kind = "accepted"});
  // A decision of a kind that settles nothing leaves the proposal pending, though the kind is
  // still shown as its decision.
  builder.add_decision({.proposal = unknown_kind, .kind = "withdrawn"});
  // The answering turn is found by the seq in this outcome: the turn's body says 4, which is this
  // seq and not the proposal's id, 6. Its kind then makes the state accepted.
  builder.add_decision({.proposal = presented, .kind = "presented", .outcome = R"({"seq":4})"});
  // The draft's conversation answers the turn at which it was presented.
  builder.insert("chat_turn", with(chat_turn_row("draft:d1", 5),
                                   {{"kind", "accepted"}, {"body", R"({"proposal":4})"}}));

  struct Case {
    json arguments;
    std::vector<std::int64_t> ids;
  };
  // A filter value that does not fit is passed over, not refused: "Accepted" differs in case, 1 is
  // no text and "true" is no boolean, so each lists all six. No proposal is left in the presented
  // state, because the single presented one was answered.
  const std::vector<Case> cases = {
      {json::object(), {presented, unknown_kind, gone, theirs, accepted, pending}},
      {{{"state", "accepted"}}, {presented, theirs, accepted}},
      {{{"state", "pending"}}, {unknown_kind, gone, pending}},
      {{{"state", "presented"}}, {}},
      {{{"state", "Accepted"}}, {presented, unknown_kind, gone, theirs, accepted, pending}},
      {{{"state", 1}}, {presented, unknown_kind, gone, theirs, accepted, pending}},
      {{{"mine", true}}, {presented, unknown_kind, accepted, pending}},
      {{{"mine", "true"}}, {presented, unknown_kind, gone, theirs, accepted, pending}},
      {{{"mine", true}, {"state", "accepted"}}, {presented, accepted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto answer = list(c.arguments);
    ASSERT_TRUE(answer) << text_of(answer.error());
    EXPECT_EQ(ids(*answer), c.ids);
    EXPECT_EQ((*answer)["total"], c.ids.size());
  }

  // The total counts what the filters keep, not what the page holds.
  auto page = list({{"mine", true}, {"limit", 1}, {"offset", 1}});
  // The connection's own proposals are 6, 5, 2 and 1. Offset 1 with limit 1 serves 5 and leaves
  // two more, while the total stays 4.
  ASSERT_TRUE(page) << text_of(page.error());
  EXPECT_EQ(ids(*page), (std::vector<std::int64_t>{unknown_kind}));
  EXPECT_EQ((*page)["bound"],
            "1 proposals served from offset 1, at most 1 a call; 2 more: call again with offset 2. "
            "4 in all.");

  auto all = list();
  ASSERT_TRUE(all);
  // Newest first, index 0 is proposal 6 and index 5 is proposal 1. The state shown is the derived
  // one and the decision is the stored kind, so the two differ for proposals 6 and 5.
  const json& shown = (*all)["proposals"];
  EXPECT_EQ(shown[0]["state"], "accepted");
  EXPECT_EQ(shown[0]["decision"], "presented");
  EXPECT_EQ(shown[1]["state"], "pending");
  EXPECT_EQ(shown[1]["decision"], "withdrawn");
  // No connection c9 was ever added, so the agent falls back to the connection's id; c2 has a row
  // and is shown by its name.
  EXPECT_EQ(shown[2]["agent"], "c9");
  EXPECT_EQ(shown[3]["agent"], "Other");
  EXPECT_EQ(shown[5]["decision"], nullptr);
  EXPECT_EQ(shown[5]["outcome"], nullptr);
}

// Unlike a limit of 0 or 51, a negative count is refused, and so is an offset of 4294967296, which
// is 2^32. With both counts negative the offset is the one named, so it is checked before the
// limit.
TEST_F(ProposalTools, RefusesCountsBeyondAnyOffsetFirst) {
  struct Case {
    json arguments;
    const char* refusal;
  };
  for (const Case& c : std::vector<Case>{
           {{{"limit", -1}}, "limit -1 is beyond any this workspace holds"},
           {{{"offset", -1}, {"limit", -1}}, "offset -1 is beyond any this workspace holds"},
           {{{"offset", 4294967296}}, "offset 4294967296 is beyond any this workspace holds"},
       }) {
    auto answer = list(c.arguments);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_refusal());
    EXPECT_EQ(text_of(answer.error()), c.refusal);
  }
}

TEST_F(ProposalTools, AnUnreadableProposalFailsTheWholeListNotTheProcess) {
  add();
  // The damaged row sits between two good ones, so a good proposal is met before it and another is
  // left after it. Neither is served.
  const std::int64_t broken = add("c1", R"({"kind":"Run","recon":"r1"})");
  add();
  struct Case {
    const char* what;
    std::string request;
  };
  for (const Case& c : std::vector<Case>{
           {"unknown kind", R"({"kind":"Run","recon":"r1"})"},
           {"field missing", R"({"kind":"match","run":"q1","items":[1]})"},
           {"not JSON", R"({"kind":"run",)"},
           {"too deep", std::string(200, '[') + std::string(200, ']')},
       }) {
    SCOPED_TRACE(c.what);
    // None of these texts holds a single quote, so they can stand in the SQL literal as they are.
    builder.exec("UPDATE agent_proposal SET request = '" + c.request +
                 "' WHERE id = " + std::to_string(broken));
    auto answer = list();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), CoreError::Kind::Json);
    EXPECT_NE(text_of(answer.error()).find(" at line "), std::string::npos)
        << text_of(answer.error());
    // Reading the proposal alone must fail with the same words as the list, so the two tools
    // cannot drift apart in how they report a damaged row.
    auto one = read_answer(session(), "read_proposal", {{"proposal", broken}});
    ASSERT_FALSE(one);
    EXPECT_EQ(text_of(one.error()), text_of(answer.error()));
  }
  // The request is mended in the same statement that breaks the evidence, so the failure that
  // follows can come from the evidence alone.
  builder.exec("UPDATE agent_proposal SET request = '" + std::string(kRunRequest) +
               "', evidence = 'nope' WHERE id = " + std::to_string(broken));
  auto evidence = list();
  ASSERT_FALSE(evidence);
  EXPECT_EQ(evidence.error().kind(), CoreError::Kind::Json);
}

// Rows outside the portion are only checked, not viewed: a fault in any of their documents
// still fails the list, with the words the proposal's own view gives.
TEST_F(ProposalTools, AFaultOutsideThePortionFailsTheListAsItsViewWould) {
  // This is the lowest id, so with four proposals and a limit of 2 the page holds 4 and 3 and
  // passes it over. It is given a decision so that there is an outcome to damage too.
  const std::int64_t passed_over = add();
  builder.add_decision({.proposal = passed_over});
  for (int i = 0; i < 3; ++i) add();
  struct Case {
    const char* what;
    const char* column;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"evidence not JSON", "evidence", R"({"groups":[)"},
           {"evidence with a lone surrogate", "evidence", R"(["\ude00"])"},
           {"base with an infinite number", "base", "[1e999]"},
           {"base too deep", "base", std::string(129, '[') + std::string(129, ']')},
           {"outcome cut short", "outcome", R"({"seq":)"},
       }) {
    SCOPED_TRACE(c.what);
    // The outcome is a column of the decision, whose row is found by its proposal; the evidence
    // and base are columns of the proposal, found by id.
    const std::string table =
        std::string(c.column) == "outcome" ? "agent_decision" : "agent_proposal";
    const std::string key = table == "agent_decision" ? "proposal" : "id";
    // The cast stores exactly these bytes and leaves the cell a text. A bare X'..' literal would
    // store a blob, which is another column type and not the fault meant here.
    builder.exec("UPDATE " + table + " SET " + c.column + " = CAST(X'" + hex(c.text) +
                 "' AS TEXT) WHERE " + key + " = " + std::to_string(passed_over));
    auto answer = list({{"limit", 2}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), CoreError::Kind::Json);
    auto one = read_answer(session(), "read_proposal", {{"proposal", passed_over}});
    ASSERT_FALSE(one);
    EXPECT_EQ(text_of(answer.error()), text_of(one.error()));
    // Mended before the next case, so each case has one fault alone and the last list succeeds
    // again.
    builder.exec("UPDATE " + table + " SET " + c.column + " = '{}' WHERE " + key + " = " +
                 std::to_string(passed_over));
  }
  auto answer = list({{"limit", 2}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(answer->at("total"), 4);
}

// Two kinds of failure are ranked here: a document that does not parse, and a cell of the wrong
// type. The cell's failure is reported even though the document's was met first, so a reading
// cannot stop at the first proposal it fails to view.
TEST_F(ProposalTools, ARowThatCannotBeReadOutweighsAnEarlierViewThatFails) {
  const std::int64_t unreadable = add();
  const std::int64_t unviewable = add();
  // Highest id first: the unviewable proposal is met before the unreadable row.
  builder.exec("UPDATE agent_proposal SET request = 'nope' WHERE id = " +
               std::to_string(unviewable));
  // SQLite keeps text that is no number as text, whatever the column's declared type, so reading
  // made_at as an integer fails.
  builder.exec("UPDATE agent_proposal SET made_at = 'soon' WHERE id = " +
               std::to_string(unreadable));
  auto answer = list();
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "Invalid column type Text at index: 11, name: made_at");

  // With the row readable again, the failure that was outweighed is the one reported.
  builder.exec("UPDATE agent_proposal SET made_at = 1 WHERE id = " + std::to_string(unreadable));
  answer = list();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), CoreError::Kind::Json);
}

// Every text of a proposal is served whole, so a page can pass an answer's bound: it is refused
// once it does, naming its longest proposal, and no more of it is written.
TEST_F(ProposalTools, APagePastAnAnswersBoundIsRefusedNamingItsLongestProposal) {
  // hex() writes two digits a byte, so with its quotes the evidence of proposal 3 is 48,000,002
  // bytes and that of proposal 2 is 90,000,002. Each fits the 134,217,728 bytes of 128 MiB, but
  // the two together, 138,000,004, do not.
  for (int i = 0; i < 3; ++i) add();
  // Newest first: 48 MB, then 90 MB, which passes the bound; the oldest is never written.
  builder.exec(
      "UPDATE agent_proposal SET evidence = '\"' || hex(zeroblob(24000000)) || '\"' "
      "WHERE id = 3");
  builder.exec(
      "UPDATE agent_proposal SET evidence = '\"' || hex(zeroblob(45000000)) || '\"' "
      "WHERE id = 2");
  std::size_t longest = 0;
  {
    // The expected length is measured from the proposal's own view, since its text holds the other
    // fields besides the evidence. The inner block frees that view, over 90 MB, before the list
    // builds its own.
    auto view = find_proposal(session().read_store, 2);
    ASSERT_TRUE(view) << text_of(view.error());
    longest = view->text.size();
  }
  auto answer = list();
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()),
            fmt::format("the answer passed the 128 MiB an answer may hold, `proposals[1]` taking "
                        "{} bytes of it; nothing was served",
                        format_thousands(longest)));
}

// One proposal can pass an answer's bound alone: read_proposal is then refused naming what takes
// the most of it, as any answer is.
TEST_F(ProposalTools, AProposalPastAnAnswersBoundIsRefusedNamingWhatTakesTheMostOfIt) {
#ifdef PELCRO_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "writing the 134 MB stored document runs out of memory under AddressSanitizer";
#endif
  add();
  // 67,200,000 zero bytes become 134,400,000 digits, and the two quotes make 134,400,002 bytes,
  // just past the 134,217,728 allowed. The evidence alone is therefore enough to pass the bound.
  builder.exec(
      "UPDATE agent_proposal SET evidence = '\"' || hex(zeroblob(67200000)) || '\"' WHERE id = 1");
  auto answer = gate_agent_call(session(), "read_proposal", {{"proposal", 1}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()),
            fmt::format("the answer passed the 128 MiB an answer may hold, `proposal.evidence` "
                        "taking {} bytes of it; nothing was served",
                        format_thousands(134'400'002)));
}

TEST_F(ProposalTools, ReadProposalAnswersOneObjectOrRefuses) {
  const std::int64_t id =
      add("c1", R"({"kind":"configuration","draft":"d1","changes":["key a b"]})", "configuration");
  auto answer = read_answer(session(), "read_proposal", {{"proposal", id}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(answer->size(), 2u);
  const json& proposal = (*answer)["proposal"];
  EXPECT_EQ(proposal["id"], id);
  EXPECT_EQ(proposal["state"], "pending");
  // The stored request has no note; the view adds it as an empty text, so the request shown is the
  // parsed one and not the stored text.
  EXPECT_EQ(
      proposal["request"],
      (json{{"kind", "configuration"}, {"draft", "d1"}, {"changes", {"key a b"}}, {"note", ""}}));
  EXPECT_EQ(proposal["summary"], "change draft d1: key a b");
  // The exact count makes a field added to or dropped from a proposal fail here, and the dump
  // shows which.
  EXPECT_EQ(proposal.size(), 19u) << proposal.dump();

  struct Case {
    json value;
    const char* refusal;
  };
  // An integer is looked up and named as given, even a negative one. A text, a fraction such as
  // 1.0 and 2^63, one more than a signed 64-bit integer holds, all count as 0, which no proposal
  // has. Proposal 1 exists, so reading "1" or 1.0 as 1 would show up as an answer.
  for (const Case& c : std::vector<Case>{
           {99, "there is no agent proposal 99"},
           {-4, "there is no agent proposal -4"},
           {"1", "there is no agent proposal 0"},
           {1.0, "there is no agent proposal 0"},
           {json::parse("9223372036854775808"), "there is no agent proposal 0"},
       }) {
    SCOPED_TRACE(c.value.dump());
    auto refused = read_answer(session(), "read_proposal", {{"proposal", c.value}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_refusal());
    EXPECT_EQ(text_of(refused.error()), c.refusal);
  }
}

// Once every row was read and checked, a call reads only its page and the proposals this session
// added above the highest id, until another connection commits: every row is then read anew.
// The answers are those a reading of every row gives.
class KeptListing : public ProposalTools {
 protected:
  // The readings of every proposal the reading connection began while `call` ran: the first
  // span of the proposals, or the statement over every proposal where agent_decision has no
  // row ids.
  int whole_reads(const std::function<void()>& call) {
    int count = 0;
    sqlite3* db = session().read_store.native_handle();
    // SQLite calls back as a statement starts to run. The callback must be a plain C function, so
    // the lambda captures nothing and reaches the count through the context pointer.
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* counted, void* statement, void*) {
          // The expanded text has the bound values written in, which is what tells the first span,
          // bounded by the largest 64-bit id, from later ones that start lower. It may be null
          // when memory runs out, and it belongs to the caller, hence the sqlite3_free below.
          char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
          const std::string_view sql = expanded != nullptr ? expanded : "";
          if (sql.find("WHERE 1 = 1") != std::string_view::npos ||
              sql.find("WHERE p.id <= 9223372036854775807") != std::string_view::npos) {
            ++*static_cast<int*>(counted);
          }
          sqlite3_free(expanded);
          return 0;
        },
        &count);
    call();
    // The trace points at a local, so it is taken off before that goes out of scope.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return count;
  }

  // The answer a reading of every row gives, the kept rows put aside for it.
  std::expected<json, CoreError> read_whole(const json& arguments) {
    // With an empty listing in its place the session has to read every row. The kept one is put
    // back afterwards and the fresh one dropped, so later calls still exercise the rows kept
    // before this comparison.
    ProposalListing kept = std::exchange(session().proposal_listing, {});
    auto answer = list(arguments);
    session().proposal_listing = std::move(kept);
    return answer;
  }

  // A proposal recorded through the session's own read-write connection, as the proposing
  // tools record one.
  std::int64_t record(std::string request = kRunRequest) {
    // The request is stored as given, even one that does not read. Being recorded for c1, the
    // proposal counts as the session's own under the mine filter.
    auto id = in_write_transaction(session().write_store, [&] {
      return insert_proposal(session().write_store, {.connection = "c1",
                                                     .session = kSessionId,
                                                     .client = "test",
                                                     .kind = "run",
                                                     .target = "r1",
                                                     .request = std::move(request),
                                                     .evidence = "{}",
                                                     .base = "{}",
                                                     .fingerprint = "fp"});
    });
    // Thrown because a gtest ASSERT cannot be used in a function that returns a value.
    if (!id) throw std::runtime_error(text_of(id.error()));
    return *id;
  }
};

TEST_F(KeptListing, EveryRowIsReadOnceAndAgainOnceAnotherConnectionCommits) {
  for (int i = 0; i < 3; ++i) add();
  std::expected<json, CoreError> first;
  EXPECT_EQ(whole_reads([&] { first = list(); }), 1);
  ASSERT_TRUE(first) << text_of(first.error());
  std::expected<json, CoreError> again;
  // The rows are kept unfiltered, so a call with another filter and limit is answered from them
  // without a new reading.
  EXPECT_EQ(whole_reads([&] { again = list({{"state", "pending"}, {"limit", 2}}); }), 0);
  ASSERT_TRUE(again) << text_of(again.error());
  EXPECT_EQ(ids(*again), (std::vector<std::int64_t>{3, 2}));

  // The builder's commit makes the next call read everything once more; the call after that is
  // served from the rows kept anew.
  builder.add_decision({.proposal = 2, .kind = "accepted"});
  std::expected<json, CoreError> after;
  EXPECT_EQ(whole_reads([&] { after = list({{"state", "accepted"}}); }), 1);
  ASSERT_TRUE(after) << text_of(after.error());
  EXPECT_EQ(ids(*after), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(whole_reads([&] { after = list({{"state", "accepted"}}); }), 0);
  ASSERT_TRUE(after) << text_of(after.error());
  EXPECT_EQ(ids(*after), (std::vector<std::int64_t>{2}));
}

// After each change another connection makes, the next call answers as a new session would.
TEST_F(KeptListing, WhatAnotherConnectionCommitsReachesTheNextCall) {
  add();
  const std::int64_t presented =
      add("c1", R"({"kind":"configuration","draft":"d1","changes":["unkey x"]})", "configuration");
  builder.add_decision({.proposal = presented, .kind = "presented", .outcome = R"({"seq":4})"});
  const std::int64_t other = add();
  add("c2");
  add();
  struct Case {
    const char* what;
    std::function<void()> change;
    json arguments;
    std::function<void(const std::expected<json, CoreError>&)> check;
  };
  // The cases run in order on one workspace and their totals build on each other. 300 decisions on
  // proposal 1 make it 300 rows, and with 2, 3 and 5 the connection has 303. Once 5 is deleted,
  // those 300 and proposals 2, 3, 4 and 6 make 304. The vacuum changes no row, so that total must
  // survive it.
  const std::vector<Case> cases = {
      {"a decision",
       [&] { builder.add_decision({.proposal = other, .kind = "rejected"}); },
       {{"state", "rejected"}},
       [&](const auto& answer) { EXPECT_EQ(ids(*answer), (std::vector<std::int64_t>{other})); }},
      {"many decisions",
       [&] {
         for (int i = 0; i < 300; ++i) builder.add_decision({.proposal = 1, .kind = "accepted"});
       },
       {{"state", "accepted"}, {"limit", 50}},
       [&](const auto& answer) { EXPECT_EQ((*answer)["total"], 300); }},
      {"a proposal",
       [&] { add("c2"); },
       {{"mine", true}},
       [&](const auto& answer) { EXPECT_EQ((*answer)["total"], 303); }},
      {"the turn that answers a presented proposal",
       [&] {
         builder.insert("chat_turn", with(chat_turn_row("draft:d1", 5),
                                          {{"kind", "accepted"}, {"body", R"({"proposal":4})"}}));
       },
       {{"state", "accepted"}, {"limit", 1}},
       [&](const auto& answer) {
         EXPECT_EQ(ids(*answer), (std::vector<std::int64_t>{presented}));
       }},
      {"a deleted proposal",
       [&] { builder.exec("DELETE FROM agent_proposal WHERE id = 5"); },
       {{"offset", 2}},
       [&](const auto& answer) { EXPECT_EQ((*answer)["total"], 304); }},
      {"a deleted decision",
       [&] {
         // Losing its decision does not remove the proposal: it goes back to one pending row,
         // which is why the total of the next case is unchanged.
         builder.exec("DELETE FROM agent_decision WHERE proposal = " + std::to_string(other));
       },
       {{"state", "rejected"}},
       [&](const auto& answer) { EXPECT_EQ((*answer)["total"], 0); }},
      {"a vacuum",
       [&] { builder.exec("VACUUM"); },
       {{"offset", 1}},
       [&](const auto& answer) { EXPECT_EQ((*answer)["total"], 304); }},
      {"a decision whose outcome is no JSON",
       [&] { builder.add_decision({.proposal = 1, .kind = "rejected", .outcome = "{"}); },
       {{"limit", 1}},
       [&](const auto& answer) {
         ASSERT_FALSE(answer);
         EXPECT_EQ(answer.error().kind(), CoreError::Kind::Json);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This call fills the kept rows, so that the change which follows has something to make stale.
    ASSERT_TRUE(list(c.arguments));
    c.change();
    auto after = list(c.arguments);
    // Read after the call under test, so that this whole reading cannot refresh what that call
    // relied on.
    auto fresh = read_whole(c.arguments);
    ASSERT_EQ(after.has_value(), fresh.has_value());
    if (after) {
      ASSERT_EQ(after->dump(), fresh->dump());
    } else {
      EXPECT_EQ(text_of(after.error()), text_of(fresh.error()));
    }
    c.check(after);
  }
}

TEST_F(KeptListing, ProposalsThisSessionRecordsAreReadAndCheckedAlone) {
  add();
  add("c2");
  ASSERT_TRUE(list());
  // Recorded on the session's own connection after its rows were kept: the new row must appear
  // without a whole reading, and c2's proposal stays out of the filtered answer.
  const std::int64_t mine = record();
  std::expected<json, CoreError> answer;
  EXPECT_EQ(whole_reads([&] { answer = list({{"mine", true}}); }), 0);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(ids(*answer), (std::vector<std::int64_t>{mine, 1}));
  EXPECT_EQ((*answer)["total"], 2);

  // A row this session added is checked as every row is: it fails each call until it is read
  // whole again.
  record(R"({"kind":"Run"})");
  for (int call = 0; call < 2; ++call) {
    auto failed = list();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::Json);
  }
}

// Nothing is kept of a reading that failed: every call reads every row, and fails, until the
// row is mended.
TEST_F(KeptListing, ABadRowFailsEveryCallUntilItIsMended) {
  for (int i = 0; i < 3; ++i) add();
  ASSERT_TRUE(list());
  builder.exec("UPDATE agent_proposal SET evidence = '{' WHERE id = 1");
  for (int call = 0; call < 2; ++call) {
    std::expected<json, CoreError> shown;
    // One proposal is asked for and the damaged one is the oldest, yet the call fails. The count
    // stays 1 on the second call too, where a successful reading would have brought it to 0.
    EXPECT_EQ(whole_reads([&] { shown = list({{"limit", 1}}); }), 1);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind(), CoreError::Kind::Json);
  }
  builder.exec("UPDATE agent_proposal SET evidence = '{}' WHERE id = 1");
  ASSERT_TRUE(list({{"limit", 1}}));
}

// Every row is read in spans, each in a read transaction of its own that ends between two
// rows; the rows kept and the failures are those of one reading in one snapshot, whether
// agent_decision has row ids or not.
class SpannedListing : public KeptListing, public ::testing::WithParamInterface<bool> {};

TEST_P(SpannedListing, GivesWhatOneSnapshotGives) {
  if (GetParam()) {
    // The columns have no declared type, so cells keep the type they are written with. The primary
    // key allows one decision per proposal and person, so the decisions below that share a
    // proposal differ in who made them.
    builder.exec(
        "DROP TABLE agent_decision; CREATE TABLE agent_decision (proposal, kind, reason, by, "
        "at, outcome, PRIMARY KEY (proposal, by)) WITHOUT ROWID");
  }
  builder.add_connection({.id = "c2", .name = "Other"});
  for (int i = 0; i < 5; ++i) add(i % 2 == 0 ? "c1" : "c2");
  const std::int64_t presented =
      add("c1", R"({"kind":"configuration","draft":"d1","changes":["unkey x"]})", "configuration");
  builder.add_decision({.proposal = presented, .kind = "presented", .outcome = R"({"seq":4})"});
  builder.add_decision({.proposal = 3, .kind = "accepted", .by = "ann"});
  builder.add_decision({.proposal = 3, .kind = "rejected", .by = "bob"});
  // Decisions that join no proposal, as SQL compares them, and one that does as a text.
  builder.add_decision({.proposal = 99, .kind = "accepted", .by = "nobody"});
  // Compared with an integer id, '2' and 4.0 match proposals 2 and 4, which are then listed as
  // rejected. '2x' and 4.5 match none, and neither does 99 above, so they add no row.
  builder.exec(
      "INSERT INTO agent_decision (proposal, kind, by, at, outcome) VALUES ('2', 'rejected', "
      "'text', 1, '{}'), ('2x', 'accepted', 'prefix', 1, '{}'), (4.0, 'rejected', 'real', 1, "
      "'{}'), (4.5, 'accepted', 'half', 1, '{}')");
  // Reduces each kept row to its id, state and ownership, so two readings can be compared as plain
  // text. The rows are kept with the lowest id first, the reverse of the order a page serves.
  const auto listed = [](const ProposalListing& listing) {
    std::vector<std::string> out;
    for (const ListedProposal& row : listing.rows()) {
      out.push_back(fmt::format("{} {} {}", row.id, proposal_state_name(row.state), row.mine));
    }
    return out;
  };
  auto spans = read_listing(session(), std::chrono::nanoseconds(0));
  ASSERT_TRUE(spans) << text_of(spans.error());
  // The same reading inside one surrounding read transaction sees a single snapshot, which makes
  // it the measure for the reading above.
  std::expected<ProposalListing, CoreError> one = in_read_transaction(
      session().read_store, [&] { return read_listing(session(), std::chrono::nanoseconds(0)); });
  ASSERT_TRUE(one) << text_of(one.error());
  EXPECT_EQ(listed(*spans), listed(*one));
  EXPECT_EQ(listed(*spans),
            (std::vector<std::string>{"1 pending true", "2 rejected false", "3 rejected true",
                                      "3 accepted true", "4 rejected false", "5 pending true",
                                      "6 presented true"}));

  // A view that fails in an early span, and a row that cannot be read in a later one.
  builder.exec("UPDATE agent_proposal SET base = '[' WHERE id = 5");
  auto unviewable = read_listing(session(), std::chrono::nanoseconds(0));
  ASSERT_FALSE(unviewable);
  EXPECT_EQ(unviewable.error().kind(), CoreError::Kind::Json);
  builder.exec("UPDATE agent_proposal SET made_at = 'soon' WHERE id = 2");
  // Proposal 5, whose base does not parse, is met before proposal 2, but the cell that cannot be
  // read is still the failure reported.
  auto unreadable = read_listing(session(), std::chrono::nanoseconds(0));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(text_of(unreadable.error()), "Invalid column type Text at index: 11, name: made_at");
  // A decision's cells are read before its proposal's.
  builder.exec("UPDATE agent_decision SET at = 'then' WHERE by = 'text'");
  // This decision joins proposal 2, whose made_at is still a text, so one joined row has both
  // faults and the decision's is the one named.
  auto decision = read_listing(session(), std::chrono::nanoseconds(0));
  ASSERT_FALSE(decision);
  EXPECT_EQ(text_of(decision.error()), "Invalid column type Text at index: 15, name: at");
}

INSTANTIATE_TEST_SUITE_P(Decisions, SpannedListing, ::testing::Bool(), [](const auto& param) {
  return param.param ? "WithoutRowid" : "WithRowid";
});

// A reading of every proposal reads the conversations once: each presented proposal takes the
// first turn of its own draft's conversation that answers it, as its conversation's statement
// gives it, and a turn that cannot be read fails the reading as that statement fails.
TEST_F(KeptListing, PresentedProposalsTakeTheFirstAnswerOfTheirConversation) {
  // Ids follow the order of the calls. What links a proposal to its answer is the draft in its
  // request together with the seq in its outcome; doubled braces are fmt's way to write one.
  const auto presented = [&](std::string_view draft, int seq) {
    const std::int64_t id =
        add("c1",
            fmt::format(R"({{"kind":"configuration","draft":"{}","changes":["unkey x"]}})", draft),
            "configuration");
    builder.add_decision(
        {.proposal = id, .kind = "presented", .outcome = fmt::format(R"({{"seq":{}}})", seq)});
  };
  // The last argument is the seq at which the proposal was presented, not the proposal's id.
  const auto answer = [&](std::string_view scope, int seq, std::string_view kind, int named) {
    builder.insert("chat_turn", with(chat_turn_row(scope, seq),
                                     {{"kind", std::string(kind)},
                                      {"body", fmt::format(R"({{"proposal":{}}})", named)}}));
  };
  presented("d1", 4);  // answered twice: the lower seq, though written later
  presented("d1", 6);  // answered only in another draft's conversation
  presented("d2", 4);  // remeasured
  answer("draft:d1", 9, "rejected", 4);
  answer("draft:d1", 5, "accepted", 4);
  answer("draft:d3", 7, "accepted", 6);
  answer("draft:d2", 5, "remeasured", 4);
  auto listing = read_listing(session(), std::chrono::nanoseconds(0));
  ASSERT_TRUE(listing) << text_of(listing.error());
  std::vector<std::string> states;
  for (const ListedProposal& row : listing->rows()) {
    states.emplace_back(proposal_state_name(row.state));
  }
  // For proposal 1 the turn at seq 5 comes before the one at 9, so it is accepted. Proposal 2 is
  // named only under d3, so it stays presented. Proposal 3 shares seq 4 with proposal 1 but takes
  // d2's turn, and remeasured makes it inapplicable.
  EXPECT_EQ(states, (std::vector<std::string>{"accepted", "presented", "inapplicable"}));

  // This spoils the one turn of d2's conversation, which proposal 3 depends on, so reading that
  // proposal alone must fail with the same words as the whole listing.
  builder.exec("UPDATE chat_turn SET at = 'then' WHERE scope = 'draft:d2'");
  auto failed = read_listing(session(), std::chrono::nanoseconds(0));
  ASSERT_FALSE(failed);
  auto alone = read_answer(session(), "read_proposal", {{"proposal", 3}});
  ASSERT_FALSE(alone);
  EXPECT_EQ(text_of(failed.error()), text_of(alone.error()));
}

TEST_F(KeptListing, PagesAreThoseAReadingOfEveryRowGives) {
  builder.add_connection({.id = "c2", .name = "Other"});
  for (int i = 0; i < 6; ++i) add(i % 2 == 0 ? "c1" : "c2");
  // A proposal decided twice is two rows, which a page may part.
  builder.add_decision({.proposal = 4, .kind = "accepted", .by = "ann"});
  builder.add_decision({.proposal = 4, .kind = "accepted", .by = "bob"});
  builder.add_decision({.proposal = 2, .kind = "accepted"});
  ASSERT_TRUE(list());
  std::vector<json> arguments;
  // Proposal 4's two decisions make seven rows, 6 5 4 4 3 2 1. One row a page, offsets 2 and 3
  // part the two rows of proposal 4, and offset 7 is the empty page past the end.
  for (int offset = 0; offset <= 7; ++offset)
    arguments.push_back({{"offset", offset}, {"limit", 1}});
  arguments.push_back({{"offset", 2}, {"limit", 3}});
  arguments.push_back({{"state", "accepted"}});
  // The connection's pending proposals are 5, 3 and 1, so this page starts at 3.
  arguments.push_back({{"state", "pending"}, {"mine", true}, {"offset", 1}});
  for (const json& a : arguments) {
    SCOPED_TRACE(a.dump());
    auto kept = list(a);
    auto whole = read_whole(a);
    ASSERT_TRUE(kept) << text_of(kept.error());
    ASSERT_TRUE(whole) << text_of(whole.error());
    // The whole text is compared, so the bound and the total must agree as well as the proposals.
    EXPECT_EQ(kept->dump(), whole->dump());
  }
}

}  // namespace
}  // namespace pelcro::testing
