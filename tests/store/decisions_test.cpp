/*
 * Turns lists of decisions into the three collections of a DecisionIndex, then reads such
 * decisions from control.sqlite and checks both halves together. The index tests build Resolution
 * values by hand and need no database. The loading tests write rows through the fixture's
 * workspace builder, load them over the read-only connection, and compare rows, decoded decisions
 * or the exact error text. Order matters throughout: entries take effect in their stored order,
 * across decisions as well as within one.
 */
#include "store/decisions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers_fixture.hpp"
#include "support/statement_log.hpp"

namespace pelcro::testing {
namespace {

// ---- the index, from decoded decisions ----

Resolution decision(std::int64_t id, ResolutionKind kind, std::vector<ResolutionEntry> entries,
                    std::map<std::int64_t, std::vector<MadeMember>> made = {}) {
  // An item with a Made entry may be missing from made: it then gets a record with an empty member
  // list, as 1202 does below.
  return Resolution{id, kind, std::move(entries), std::move(made)};
}

// Short forms of the roles keep each entry list on one line, where the order of the braces is the
// order in which the entries are applied.
constexpr auto C = EntryRole::Consumed;
constexpr auto M = EntryRole::Made;
constexpr auto B = EntryRole::Broken;
constexpr auto R = EntryRole::Restored;

// A std::map iterates by ascending key, so expected lists are written in ascending order whatever
// order the decisions made the items in.
std::vector<std::int64_t> keys(const std::map<std::int64_t, MadeItem>& items) {
  std::vector<std::int64_t> out;
  for (const auto& [k, v] : items) out.push_back(k);
  return out;
}

// The values stand in the order side, row identity, row, as in the members read back further down:
// kLeft is identity 42 on side 0 at row 7.
const MadeMember kLeft{0, 42, 7, "member"};
const MadeMember kRight{1, 43, 9, "member"};

// Building the index has no failure path: no decisions is ordinary input and gives three empty
// collections.
TEST(DecisionIndexTest, NoDecisionsGiveAnEmptyIndex) {
  DecisionIndex index = build_decision_index({});
  EXPECT_TRUE(index.taken_out.empty());
  EXPECT_TRUE(index.standing.empty());
  EXPECT_TRUE(index.made.empty());
}

TEST(DecisionIndexTest, AMatchTakesItsItemsOutAndMakesOne) {
  // The made entry stands between the consumed ones: its sources are still both of them.
  auto index = build_decision_index(
      {decision(1, ResolutionKind::Match, {{4, C}, {1200, M}, {7, C}}, {{1200, {kLeft, kRight}}})});
  // Made item 1200 is not here: taken_out gets the two consumed items and nothing for an item the
  // decision created.
  EXPECT_EQ(index.taken_out, (std::set<std::int64_t>{4, 7}));
  // Asserted rather than expected, because at(1200) below would throw if the item were missing.
  ASSERT_EQ(keys(index.made), (std::vector<std::int64_t>{1200}));
  // No later decision has consumed or broken 1200, so everything made still stands.
  EXPECT_EQ(index.standing, index.made);
  const MadeItem& item = index.made.at(1200);
  EXPECT_EQ(item.sources, (std::vector<std::int64_t>{4, 7}));
  EXPECT_EQ(item.members, (std::vector<MadeMember>{kLeft, kRight}));
  EXPECT_EQ(item.decision, 1);
  EXPECT_FALSE(item.apart);
}

TEST(DecisionIndexTest, BreakingAMadeItemApartAndRestoringIt) {
  // The list stays a variable so that a third decision can be appended and the whole index built
  // again.
  std::vector<Resolution> decisions = {
      decision(1, ResolutionKind::Match, {{4, C}, {7, C}, {1200, M}}, {{1200, {kLeft}}}),
      // Breaks the made item; 1202 has no members.
      decision(2, ResolutionKind::BreakApart, {{1200, B}, {1201, M}, {1202, M}, {9, C}},
               {{1201, {kRight}}}),
  };
  auto index = build_decision_index(decisions);
  // Breaking 1200 removes it from standing but does not put it into taken_out. Item 9 is there
  // because the same decision consumed it.
  EXPECT_EQ(index.taken_out, (std::set<std::int64_t>{4, 7, 9}));
  EXPECT_EQ(keys(index.standing), (std::vector<std::int64_t>{1201, 1202}));
  // A broken item keeps its record in made, which is what a later restore draws on.
  EXPECT_EQ(keys(index.made), (std::vector<std::int64_t>{1200, 1201, 1202}));
  for (std::int64_t e : {1201, 1202}) {
    // Item 9 was consumed by the same decision, yet the pieces name the broken item alone as their
    // source.
    EXPECT_EQ(index.made.at(e).sources, (std::vector<std::int64_t>{1200})) << e;
    EXPECT_TRUE(index.made.at(e).apart) << e;
    EXPECT_EQ(index.made.at(e).decision, 2) << e;
  }
  EXPECT_EQ(index.made.at(1201).members, (std::vector<MadeMember>{kRight}));
  // A made item without members still has a record: at(1202) finds it, and its list is empty.
  EXPECT_TRUE(index.made.at(1202).members.empty());

  // Restoring the run's own item 4 and the made item 1200, and consuming 4 again: a set.
  decisions.push_back(decision(3, ResolutionKind::Carry, {{4, R}, {1200, R}, {7, C}}));
  // The index is computed afresh from the full list, not updated: decisions 1 and 2 are replayed
  // before the third.
  index = build_decision_index(decisions);
  // Starting from {4, 7, 9}, the restore removes 4, the second consumption of 7 changes nothing,
  // and 9 is untouched.
  EXPECT_EQ(index.taken_out, (std::set<std::int64_t>{7, 9}));
  ASSERT_TRUE(index.standing.contains(1200));
  // The restored item comes back with the record kept in made, so its decision and sources are
  // those of the match that made it, not of the restoring decision.
  EXPECT_EQ(index.standing.at(1200), index.made.at(1200));
  EXPECT_EQ(index.standing.at(1200).decision, 1);  // its first record
  EXPECT_EQ(index.standing.at(1200).sources, (std::vector<std::int64_t>{4, 7}));
}

TEST(DecisionIndexTest, EntriesTakeEffectInOrder) {
  // Restored before it was consumed: the restore finds nothing, the consume stands.
  auto index = build_decision_index({decision(1, ResolutionKind::Lapse, {{5, R}, {5, C}}),
                                     decision(2, ResolutionKind::Reject, {{6, C}, {6, R}})});
  // Item 6 goes through the same two steps the other way round, consumed and then restored, and so
  // ends outside the set.
  EXPECT_EQ(index.taken_out, (std::set<std::int64_t>{5}));

  // An item made again by a later decision replaces its record in made and standing.
  index = build_decision_index({
      decision(1, ResolutionKind::Match, {{1, C}, {100, M}}),
      decision(2, ResolutionKind::Match, {{100, C}}),
      decision(3, ResolutionKind::Match, {{2, C}, {100, M}}),
  });
  // Item 100 is made from 1, consumed by decision 2, then made from 2. The last record wins, so
  // its decision is 3 and its only source is 2.
  EXPECT_EQ(index.made.at(100).decision, 3);
  EXPECT_EQ(index.standing.at(100).sources, (std::vector<std::int64_t>{2}));
  // Decision 2 consumed 100, but 100 is a made item and does not appear here.
  EXPECT_EQ(index.taken_out, (std::set<std::int64_t>{1, 2}));
}

// ---- row identities ----

TEST(RowIdentityTest, ReadsUnsignedDecimalText) {
  // An empty value means the text must be refused; the loop derives the expected message from the
  // text itself.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // One leading plus and leading zeros are accepted. The greatest value and both overflowing texts
  // have twenty digits, so length cannot tell them apart: 18446744073709551616 is one too many,
  // while 99999999999999999999 is past the range as soon as nineteen nines are multiplied by ten.
  const std::vector<Case> cases = {
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-42", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4 2", std::nullopt},
      {"++4", std::nullopt},
      {"４２", std::nullopt},  // full-width digits are not ASCII digits
  };
  for (const auto& c : cases) {
    auto parsed = parse_row_identity(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // The refused text is repeated unchanged between the quotes, so an empty text shows as “”.
      EXPECT_EQ(parsed.error().text(), "Conversion error from type Text at index: 0, “" + c.text +
                                           "” is not a row identity");
    }
  }
}

// ---- reading and decoding ----

class LoadResolutionsTest : public ReadersTest {
 protected:
  // Returns the id of the stored decision, which callers need for expected messages and for aiming
  // an UPDATE at its rows. Fields not passed here keep the defaults of ResolutionSpec.
  std::int64_t add(const std::string& run, const std::string& kind,
                   std::vector<std::pair<std::int64_t, std::string>> entries,
                   std::vector<ResolutionSpec::Member> made = {}) {
    ResolutionSpec spec;
    spec.run = run;
    spec.kind = kind;
    spec.entries = std::move(entries);
    spec.made = std::move(made);
    return ws.add_resolution(spec);
  }

  // The identity is passed as text because the column holds text: an integer cell there fails the
  // read. The word "member" that comes back with each row is not set here but left to the default.
  static ResolutionSpec::Member member(std::int64_t entry, std::int64_t side, std::string rid,
                                       std::int64_t row) {
    ResolutionSpec::Member m;
    m.entry = entry;
    m.side = side;
    m.rid = std::move(rid);
    m.row = row;
    return m;
  }
};

// Another run does have a decision, so an empty result shows that reading filters by run. A run
// nothing was stored for is a success with an empty list, not an error.
TEST_F(LoadResolutionsTest, ARunWithoutDecisions) {
  add("other", "match", {{1, "consumed"}});
  auto rows = with_read_transaction(ro, "run1");
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_TRUE(rows->empty());
  auto decisions = load_resolutions(ro, "run1");
  ASSERT_TRUE(decisions) << error_text(decisions);
  EXPECT_TRUE(decisions->empty());
}

TEST_F(LoadResolutionsTest, RowsCarryTheirEntriesAndMadeMembers) {
  ResolutionSpec first;
  first.run = "run1";
  first.kind = "match";
  first.batch = 3;
  first.actor = "bob";
  first.origin = "app";
  first.at = 77;
  first.reason = "same invoice";
  first.detail = R"({"nets":[]})";
  // Entries in rowid order, which is not entry order.
  first.entries = {{7, "consumed"}, {4, "consumed"}, {1200, "made"}};
  // Stored out of order: they come back by entry, side, then row.
  first.made = {member(1200, 1, "+9", 3), member(1200, 0, "8", 5), member(1200, 0, "7", 2)};
  const auto id1 = ws.add_resolution(first);
  const auto id2 =
      add("run1", "break_apart", {{1200, "broken"}, {1201, "made"}}, {member(1201, 1, "9", 3)});
  // A decision of another run, with a member of its own, must not slip into the rows of run1.
  add("run2", "carry", {{5, "consumed"}}, {member(5, 0, "1", 1)});

  auto rows = with_read_transaction(ro, "run1");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  const ResolutionRow& row = (*rows)[0];
  EXPECT_EQ(row.id, id1);
  EXPECT_EQ(row.run, "run1");
  EXPECT_EQ(row.kind, "match");
  EXPECT_EQ(row.batch, 3);
  EXPECT_EQ(row.actor, "bob");
  EXPECT_EQ(row.at, 77);
  EXPECT_EQ(row.reason, "same invoice");
  EXPECT_EQ(row.detail, R"({"nets":[]})");
  // Entries keep the order they were stored in, since the index depends on it; the made members
  // below are sorted instead.
  EXPECT_EQ(row.entries,
            (std::vector<ResolutionEntryRow>{{7, "consumed"}, {4, "consumed"}, {1200, "made"}}));
  // Side 0 comes before side 1, and within side 0 row 2 before row 5. The stored text "+9" is read
  // as the number 9.
  EXPECT_EQ(row.made, (std::vector<MadeMemberRow>{{1200, {0, 7, 2, "member"}},
                                                  {1200, {0, 8, 5, "member"}},
                                                  {1200, {1, 9, 3, "member"}}}));
  EXPECT_EQ((*rows)[1].id, id2);
  // The second decision set no batch, which reads as an empty optional and not as 0.
  EXPECT_EQ((*rows)[1].batch, std::nullopt);

  auto decisions = load_resolutions(ro, "run1");
  ASSERT_TRUE(decisions) << error_text(decisions);
  ASSERT_EQ(decisions->size(), 2u);
  EXPECT_EQ((*decisions)[0].kind, ResolutionKind::Match);
  EXPECT_EQ((*decisions)[0].entries, (std::vector<ResolutionEntry>{{7, C}, {4, C}, {1200, M}}));
  // Decoding groups the flat member rows by made item: three rows become one key, 1200, with three
  // members.
  ASSERT_EQ((*decisions)[0].made.size(), 1u);
  EXPECT_EQ((*decisions)[0].made.at(1200).size(), 3u);
  EXPECT_EQ((*decisions)[1].kind, ResolutionKind::BreakApart);

  auto index = build_decision_index(*decisions);
  EXPECT_EQ(index.taken_out, (std::set<std::int64_t>{4, 7}));
  // The second decision broke 1200, which leaves 1201 as the one standing item.
  EXPECT_EQ(keys(index.standing), (std::vector<std::int64_t>{1201}));
  // Sources follow entry order, 7 before 4, while taken_out is a set and shows the same items
  // sorted.
  EXPECT_EQ(index.made.at(1200).sources, (std::vector<std::int64_t>{7, 4}));
}

TEST_F(LoadResolutionsTest, UnknownKindsAndRolesAreRefused) {
  struct Case {
    std::string kind;
    std::string role;
    std::string text;  // {} stands for the decision's id
  };
  // Kinds and roles are compared exactly: a capital letter or a trailing space is enough to make
  // one unknown.
  const std::vector<Case> cases = {
      {"Match", "consumed", "decision {} is of an unknown kind"},
      {"match ", "consumed", "decision {} is of an unknown kind"},
      {"match", "made ", "decision {} has an unknown role"},
      {"break_apart", "Broken", "decision {} has an unknown role"},
      // The kind is judged before the roles.
      {"merge", "kept", "decision {} is of an unknown kind"},
  };
  for (const auto& c : cases) {
    // Each case gets a run of its own, so the bad decisions of earlier cases are not read again.
    const std::string run = "run-" + c.kind + "-" + c.role;
    // A good decision comes first, so the id in the message must be that of the faulty one and not
    // simply the first of the run.
    add(run, "match", {{1, "consumed"}});
    const auto bad = add(run, c.kind, {{2, "consumed"}, {3, c.role}});
    add(run, "lapse", {{4, "unknown"}});  // a later fault is not reached
    auto loaded = load_resolutions(ro, run);
    ASSERT_FALSE(loaded) << c.kind << "/" << c.role;
    EXPECT_TRUE(loaded.error().is_refusal());
    std::string expected = c.text;
    expected.replace(expected.find("{}"), 2, std::to_string(bad));
    EXPECT_EQ(describe_error(loaded.error()), expected);
  }
}

TEST_F(LoadResolutionsTest, BadCellsFailTheRead) {
  struct Case {
    std::string table;
    std::string set;  // the bad cell, set on one decision's rows
    std::string text;
  };
  // A side must fit in 0 to 255, so 256 and -1 fail just outside either end. A cell of the wrong
  // type is reported with its column, index 3 for rid, whereas a text that is no row identity is
  // reported by the parser, whose index is 0.
  const std::vector<Case> cases = {
      {"resolution", "actor = NULL", "Invalid column type Null at index: 4, name: actor"},
      {"resolution", "batch = 'x'", "Invalid column type Text at index: 3, name: batch"},
      {"resolution_entry", "role = NULL", "Invalid column type Null at index: 2, name: role"},
      {"made_member", "side = 256", "Integer 256 out of range at index 2"},
      {"made_member", "side = -1", "Integer -1 out of range at index 2"},
      {"made_member", "rid = '-42'",
       "Conversion error from type Text at index: 0, “-42” is not a row identity"},
      {"made_member", "rid = ''",
       "Conversion error from type Text at index: 0, “” is not a row identity"},
      {"made_member", "rid = '18446744073709551616'",
       "Conversion error from type Text at index: 0, “18446744073709551616” is not a row identity"},
      {"made_member", "rid = 42", "Invalid column type Integer at index: 3, name: rid"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The damage of one case stays in the database, so the next case reads another run.
    const std::string run = "run" + std::to_string(i);
    const auto id = add(run, "match", {{1, "consumed"}, {2, "made"}}, {member(2, 0, "5", 1)});
    // The decision's own table is keyed by id, the other two point to it through their resolution
    // column.
    ws.exec("UPDATE " + c.table + " SET " + c.set + " WHERE " +
            (c.table == "resolution" ? "id" : "resolution") + " = " + std::to_string(id));
    auto loaded = load_resolutions(ro, run);
    EXPECT_EQ(error_text(loaded), c.text) << c.table << " " << c.set;
    // The load opened this transaction itself, so it must also close it when a cell fails.
    EXPECT_FALSE(ro.in_transaction()) << c.set;
  }
}

TEST_F(LoadResolutionsTest, OpensItsOwnTransactionOnlyInAutocommit) {
  add("run1", "match", {{1, "consumed"}});
  {
    StatementLog log(ro);
    auto loaded = load_resolutions(ro, "run1");
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(log.transaction_statements(), (std::vector<std::string>{"BEGIN DEFERRED", "COMMIT"}));
    EXPECT_FALSE(ro.in_transaction());
  }
  {
    // Begun before the log is attached, so its BEGIN is not recorded and the expected list is
    // empty.
    auto transaction = Transaction::begin(ro, TransactionKind::Deferred);
    ASSERT_TRUE(transaction);
    StatementLog log(ro);
    auto loaded = load_resolutions(ro, "run1");
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_TRUE(log.transaction_statements().empty());
    EXPECT_TRUE(ro.in_transaction());  // the caller's transaction is left open
    ASSERT_TRUE(transaction->commit());
  }
}

TEST_F(LoadResolutionsTest, AFailedReadIsRolledBack) {
  add("run1", "match", {{1, "consumed"}});
  // Without a WHERE clause this reaches the single decision stored, and the load fails after its
  // transaction has begun.
  ws.exec("UPDATE resolution SET actor = NULL");
  StatementLog log(ro);
  auto loaded = load_resolutions(ro, "run1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(log.transaction_statements(), (std::vector<std::string>{"BEGIN DEFERRED", "ROLLBACK"}));
}

}  // namespace
}  // namespace pelcro::testing
