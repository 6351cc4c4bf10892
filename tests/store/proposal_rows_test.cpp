/*
 * Rows are written through the fixture's `ws`, sometimes with raw SQL to plant unusual cells, and
 * read back through `ro` with `read_proposals` or `read_chat_turns`. Both readers return a result
 * that holds either a list of rows or an error, so the tests assert success before they
 * dereference it, and compare the exact error text where the read must fail. The literal ids
 * expected in places, such as 1 and 2, depend on a test beginning with no proposals.
 */
#include "store/proposal_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers_fixture.hpp"
#include "support/row_samples.hpp"

namespace pelcro::testing {
namespace {

using ProposalRowsTest = ReadersTest;

// Reduces rows to their ids so that one comparison checks both count and order. An id repeats if
// its proposal has several decisions.
std::vector<std::int64_t> ids(const std::vector<ProposalRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST_F(ProposalRowsTest, ProposalsComeHighestIdFirstWithTheirDecisions) {
  ProposalSpec spec;
  // The null here differs from the "r1" that the default proposal below reads back, so both forms
  // of the column are covered.
  spec.recon = std::nullopt;
  spec.target = "run7";
  spec.fingerprint = "abc";
  spec.made_at = 123;
  const auto undecided = ws.add_proposal(spec);
  const auto decided = ws.add_proposal();
  DecisionSpec decision;
  decision.proposal = decided;
  decision.kind = "rejected";
  decision.reason = std::nullopt;
  decision.by = "bob";
  decision.at = 456;
  decision.outcome = R"({"note":"no"})";
  ws.add_decision(decision);

  auto rows = read_proposals(ro, ProposalCondition::All, {});
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(ids(*rows), (std::vector<std::int64_t>{decided, undecided}));

  const ProposalRow& with_decision = (*rows)[0];
  // Must be an assertion that stops the test, since the lines below dereference the optional.
  ASSERT_TRUE(with_decision.decision);
  EXPECT_EQ(with_decision.decision->kind, "rejected");
  EXPECT_EQ(with_decision.decision->reason, std::nullopt);
  EXPECT_EQ(with_decision.decision->by, "bob");
  EXPECT_EQ(with_decision.decision->at, Instant{456});
  EXPECT_EQ(with_decision.decision->outcome, R"({"note":"no"})");
  EXPECT_EQ(with_decision.recon, "r1");

  const ProposalRow& without = (*rows)[1];
  EXPECT_FALSE(without.decision);
  EXPECT_EQ(without.connection, "c1");
  EXPECT_EQ(without.session, "0123456789abcdef");
  EXPECT_EQ(without.client, "test-client");
  EXPECT_EQ(without.kind, "run");
  EXPECT_EQ(without.recon, std::nullopt);
  EXPECT_EQ(without.target, "run7");
  EXPECT_EQ(without.request, R"({"kind":"run"})");
  EXPECT_EQ(without.fingerprint, "abc");
  EXPECT_EQ(without.made_at, Instant{123});

  auto one = read_proposals(ro, ProposalCondition::ById, {undecided});
  ASSERT_TRUE(one) << error_text(one);
  EXPECT_EQ(ids(*one), (std::vector<std::int64_t>{undecided}));

  // An id that no proposal has is a successful read of an empty list, not an error.
  auto missing = read_proposals(ro, ProposalCondition::ById, {std::int64_t{999}});
  ASSERT_TRUE(missing) << error_text(missing);
  EXPECT_TRUE(missing->empty());
}

// A proposal decided more than once is a row per decision, in the order they were made,
// whatever order an index of the decisions would give: a reading by id gives them as a reading
// of every row does, and its last row holds the latest decision.
TEST_F(ProposalRowsTest, AProposalsDecisionsComeInTheOrderTheyWereMade) {
  // Rebuilds the table with an index that would offer the deciders of a proposal in descending
  // name order, so a read that leans on the index for its order gives a different list.
  ws.exec(
      "DROP TABLE agent_decision; CREATE TABLE agent_decision (id INTEGER PRIMARY KEY, proposal "
      "INTEGER, kind TEXT, reason TEXT, by TEXT, at INTEGER, outcome TEXT); CREATE INDEX "
      "agent_decision_by ON agent_decision (proposal, by DESC)");
  const auto older = ws.add_proposal();
  const auto decided = ws.add_proposal();
  // The insertion order ann, cyd, bob is neither ascending nor descending by name. The index above
  // would give cyd, bob, ann.
  for (const char* by : {"ann", "cyd", "bob"}) ws.add_decision({.proposal = decided, .by = by});
  ws.add_decision({.proposal = older, .by = "dan"});
  // Dereferences `decision` unchecked, which holds only because both proposals in this test have
  // been decided.
  const auto deciders = [](const std::vector<ProposalRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(fmt::format("{} {}", r.id, r.decision->by));
    return out;
  };
  auto every = read_proposals(ro, ProposalCondition::All, {});
  ASSERT_TRUE(every) << error_text(every);
  EXPECT_EQ(deciders(*every), (std::vector<std::string>{"2 ann", "2 cyd", "2 bob", "1 dan"}));
  auto one = read_proposals(ro, ProposalCondition::ById, {decided});
  ASSERT_TRUE(one) << error_text(one);
  EXPECT_EQ(deciders(*one), (std::vector<std::string>{"2 ann", "2 cyd", "2 bob"}));
}

// A kept row holds its own texts: a copy outlives the row it was made from, and the rows
// moved as their list grew.
TEST_F(ProposalRowsTest, AKeptRowHoldsItsOwnTexts) {
  // Ids run from 1 to 9 and the list is highest first, so `back()` is proposal 1. Nine rows are
  // enough to make a growing vector move its elements.
  for (int i = 0; i < 9; ++i) ws.add_decision({.proposal = ws.add_proposal(), .reason = "why"});
  // Declared outside the block so that it is still alive after `rows` is destroyed.
  std::optional<ProposalRow> copy;
  {
    auto rows = read_proposals(ro, ProposalCondition::All, {});
    ASSERT_TRUE(rows) << error_text(rows);
    ASSERT_EQ(rows->size(), 9u);
    copy.emplace(rows->back());
    // Starts as proposal 9 and is then overwritten, which exercises copy assignment as well as the
    // copy construction above.
    ProposalRow assigned = rows->front();
    assigned = rows->back();
    EXPECT_EQ(assigned.id, 1);
    // Compares addresses, not contents: equal text would also be seen if both rows pointed at one
    // buffer.
    EXPECT_NE(assigned.session.data(), rows->back().session.data());
  }
  // The list is gone by now, so a text that merely referred to it would dangle here.
  EXPECT_EQ(copy->id, 1);
  EXPECT_EQ(copy->session, "0123456789abcdef");
  EXPECT_EQ(copy->request, R"({"kind":"run"})");
  ASSERT_TRUE(copy->decision);
  EXPECT_EQ(copy->decision->reason, "why");
}

TEST_F(ProposalRowsTest, NoProposalsGiveAnEmptyList) {
  auto rows = read_proposals(ro, ProposalCondition::All, {});
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(ProposalRowsTest, TheParametersMustMatchTheCondition) {
  // Too few and too many parameters both fail, even though no proposal is stored.
  EXPECT_EQ(error_text(read_proposals(ro, ProposalCondition::ById, {})),
            "Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(error_text(read_proposals(ro, ProposalCondition::All, {1})),
            "Wrong number of parameters passed to query. Got 1, needed 0");
}

TEST_F(ProposalRowsTest, BadCellsFailTheRead) {
  struct Case {
    std::string table;
    std::string set;
    std::string text;
  };
  // The indexes are zero-based positions in the joined row, where the proposal's columns come
  // before the decision's. A null `reason` is allowed, so its case uses an integer instead, while
  // a null `by`, `at` or `outcome` is an error once a decision exists.
  const std::vector<Case> cases = {
      {"agent_decision", "by = NULL", "Invalid column type Null at index: 14, name: by"},
      {"agent_decision", "at = NULL", "Invalid column type Null at index: 15, name: at"},
      {"agent_decision", "outcome = NULL", "Invalid column type Null at index: 16, name: outcome"},
      {"agent_decision", "reason = 5", "Invalid column type Integer at index: 13, name: reason"},
      {"agent_proposal", "session = NULL", "Invalid column type Null at index: 2, name: session"},
      {"agent_proposal", "made_at = '1'", "Invalid column type Text at index: 11, name: made_at"},
  };
  for (const auto& c : cases) {
    // Leaves each case with one proposal and one decision, so a bad cell from the case before
    // cannot cause the error, and the UPDATE needs no WHERE clause.
    ws.exec("DELETE FROM agent_decision; DELETE FROM agent_proposal");
    DecisionSpec decision;
    decision.proposal = ws.add_proposal();
    ws.add_decision(decision);
    ws.exec("UPDATE " + c.table + " SET " + c.set);
    EXPECT_EQ(error_text(read_proposals(ro, ProposalCondition::All, {})), c.text) << c.set;
  }
}

// An undecided proposal has no values for the decision columns. The error expected is the one for
// `evidence`, not one about a null `by`, which would fail if a decision were present.
TEST_F(ProposalRowsTest, AProposalWithoutDecisionIgnoresTheDecisionColumns) {
  ws.add_proposal();
  // A bad proposal cell is still found when there is no decision to read first.
  ws.exec("UPDATE agent_proposal SET evidence = NULL");
  EXPECT_EQ(error_text(read_proposals(ro, ProposalCondition::All, {})),
            "Invalid column type Null at index: 8, name: evidence");
}

TEST_F(ProposalRowsTest, ChatTurnsOfOneScopeInSeqOrder) {
  // The turns go in as 2, 0, 4294967295, so insertion order cannot pass for seq order. The turn of
  // "draft:d2" has seq 1, which would show up between 0 and 2 if scopes were mixed.
  ws.insert("chat_turn", chat_turn_row("draft:d1", 2));
  ws.insert("chat_turn", with(chat_turn_row("draft:d1", 0), {{"kind", "remeasured"}}));
  ws.insert("chat_turn", chat_turn_row("draft:d2", 1));
  // The largest value a 32-bit unsigned seq can hold. Read as signed it would be -1.
  ws.insert("chat_turn", chat_turn_row("draft:d1", 4294967295));

  auto turns = read_chat_turns(ro, "draft:d1");
  ASSERT_TRUE(turns) << error_text(turns);
  std::vector<std::uint32_t> seqs;
  for (const auto& t : *turns) seqs.push_back(t.seq);
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0, 2, 4294967295u}));
  EXPECT_EQ((*turns)[0].kind, "remeasured");
  EXPECT_EQ((*turns)[0].at, Instant{8'000});
  EXPECT_EQ((*turns)[0].scope, "draft:d1");
  EXPECT_EQ((*turns)[1].body, "{}");
}

TEST_F(ProposalRowsTest, ChatTurnSeqOutsideItsRangeFails) {
  struct Case {
    std::int64_t seq;
    std::string text;
  };
  // The nearest values outside the range on either side. Plain narrowing to 32 bits would turn -1
  // into 4294967295 and 4294967296 into 0, both of which look valid.
  const std::vector<Case> cases = {{-1, "Integer -1 out of range at index 1"},
                                   {4294967296, "Integer 4294967296 out of range at index 1"}};
  for (const auto& c : cases) {
    // Bad turns stay in the table between cases, so a scope for each seq keeps the first from
    // failing the second read.
    const std::string scope = "draft:" + std::to_string(c.seq);
    ws.insert("chat_turn", chat_turn_row(scope, c.seq));
    EXPECT_EQ(error_text(read_chat_turns(ro, scope)), c.text);
  }
  // A bad turn of another scope is never read.
  auto other = read_chat_turns(ro, "draft:none");
  ASSERT_TRUE(other) << error_text(other);
  EXPECT_TRUE(other->empty());
}

}  // namespace
}  // namespace pelcro::testing
