/*
 * Checks the readers of folds, breaks, sightings, comments and narratives against rows written
 * straight into the database. Tests insert through ws and read back through ro; a reader returns
 * either an error or a value, and that value is an optional or a list where nothing may match.
 * Rows for other runs, groups or ids are stored beside the wanted ones, so a missing filter or a
 * wrong order shows up. The parameterised suite stores one bad cell at a time and expects the read
 * to fail with the column's index. The last test counts SQLite statements to show that repeated
 * reads add none.
 */
#include "store/tracked_rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bad_cell.hpp"
#include "readers_fixture.hpp"
#include "store/comment_rows.hpp"
#include "store/core_result.hpp"
#include "store/narrative_rows.hpp"
#include "support/row_samples.hpp"

namespace pelcro::testing {
namespace {

using TrackedRowsTest = ReadersTest;

// Two layers are unwrapped here: the outer one is false when the read failed, the inner one when
// the run has no fold. That is why the value is reached with a double dereference, after both have
// been asserted.
TEST_F(TrackedRowsTest, TheFoldOfARun) {
  ws.insert("tracked_fold", with(tracked_fold_row("run1"), {{"previous", "run0"}}));
  ws.insert("tracked_fold", with(tracked_fold_row("run2"), {{"identity_changed", 2}}));
  ws.insert("tracked_fold", with(tracked_fold_row("run3"), {{"identity_changed", 1}}));

  auto fold = read_tracked_fold(ro, "run1");
  ASSERT_TRUE(fold) << error_text(fold);
  ASSERT_TRUE(*fold);
  const TrackedFold& f = **fold;
  EXPECT_EQ(f.run, "run1");
  EXPECT_EQ(f.recon, "r1");
  EXPECT_EQ(f.period, "2026-01");
  EXPECT_EQ(f.as_at, "2026-01-31");
  EXPECT_EQ(f.previous, "run0");
  EXPECT_EQ(f.config_hash, "cfg1");
  EXPECT_FALSE(f.identity_changed);
  // The six counters hold 1 to 6, all different, so two columns read in the wrong order would
  // break the comparison.
  EXPECT_EQ(std::vector<std::int64_t>(
                {f.opened, f.continued, f.closed, f.carried, f.not_carried, f.millis}),
            (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.at, Instant{9'000});

  // True only when it equals 1.
  EXPECT_FALSE((*read_tracked_fold(ro, "run2"))->identity_changed);
  EXPECT_TRUE((*read_tracked_fold(ro, "run3"))->identity_changed);

  // An unknown run is not an error: the call succeeds and the optional inside it is empty.
  auto none = read_tracked_fold(ro, "run9");
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_FALSE(*none);
}

// A sighting is matched to its break by id, and the result is ordered by break id. Break 20 is
// stored first and is seen in the lower group, 5, yet break 10 comes first. The sighting in run2
// is left out even though its break exists.
TEST_F(TrackedRowsTest, TheBreaksARunSawByBreakId) {
  ws.insert("tracked_break", with(tracked_break_row(20),
                                  {{"closure", "matched"}, {"closed_at", 77}, {"recurs_from", 3}}));
  ws.insert("tracked_break", tracked_break_row(10));
  ws.insert("tracked_seen", tracked_seen_row("run1", 5, 20));
  // These five columns may be NULL and must come back as empty optionals, not as zero or an empty
  // string.
  ws.insert("tracked_seen", with(tracked_seen_row("run1", 6, 10), {{"counterparty", nullptr},
                                                                   {"segment", nullptr},
                                                                   {"priority", nullptr},
                                                                   {"priority_rule", nullptr},
                                                                   {"ratio", nullptr}}));
  ws.insert("tracked_seen", tracked_seen_row("run1", 7, 99));  // no such break: dropped
  ws.insert("tracked_seen", tracked_seen_row("run2", 8, 10));

  auto rows = read_tracked_breaks(ro, "run1");
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Each entry pairs a break with its sighting in this run, so one break's lasting facts and the
  // run's own view of it are checked side by side.
  const auto& [first, first_seen] = (*rows)[0];
  EXPECT_EQ(first.id, 10);
  EXPECT_EQ(first.recurs_from, std::nullopt);
  EXPECT_EQ(first.closure, std::nullopt);
  EXPECT_EQ(first.state, "open");
  EXPECT_EQ(first_seen.group_id, 6);
  EXPECT_EQ(first_seen.counterparty, std::nullopt);
  EXPECT_EQ(first_seen.segment, std::nullopt);
  EXPECT_EQ(first_seen.priority, std::nullopt);
  EXPECT_EQ(first_seen.priority_rule, std::nullopt);
  EXPECT_EQ(first_seen.ratio, std::nullopt);

  const auto& [second, second_seen] = (*rows)[1];
  EXPECT_EQ(second.id, 20);
  EXPECT_EQ(second.recurs_from, 3);
  EXPECT_EQ(second.closure, "matched");
  EXPECT_EQ(second.closed_at, 77);
  EXPECT_EQ(second.first_run, "run1");
  EXPECT_EQ(second.key_values, "[]");
  EXPECT_EQ(second_seen.run, "run1");
  EXPECT_EQ(second_seen.reason, "no_counterpart");
  EXPECT_EQ(second_seen.counterparty, "acme");
  EXPECT_EQ(second_seen.source, "left");
  EXPECT_EQ(second_seen.priority_rule, 2);
  EXPECT_EQ(second_seen.values, "{}");
  EXPECT_EQ(second_seen.ratio, "0.5");
  EXPECT_EQ(second_seen.age_days, 3);

  // A run without sightings gives a successful, empty list, so callers need no special case for
  // it.
  auto empty = read_tracked_breaks(ro, "run9");
  ASSERT_TRUE(empty) << error_text(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(TrackedRowsTest, TheBreakARunSawAsAGroupIsItsFirstSighting) {
  ws.insert("tracked_seen", tracked_seen_row("run1", 5, 30));
  // Break 20 is both the lower id and the later row, so a reader that picked by either would give
  // 20 where 30 is expected.
  ws.insert("tracked_seen", tracked_seen_row("run1", 5, 20));  // seen twice: the first row holds
  ws.insert("tracked_seen", tracked_seen_row("run1", 6, 40));
  ws.insert("tracked_seen", tracked_seen_row("run2", 7, 50));

  auto found = find_tracked_break(ro, "run1", 5);
  ASSERT_TRUE(found) << error_text(found);
  EXPECT_EQ(*found, 30);
  // Each pair joins a run and a group that are stored only apart: group 7 belongs to run2 and
  // group 5 to run1. Run and group have to match in the same row.
  for (auto [run, group] : {std::pair{"run1", 7}, std::pair{"run2", 5}}) {
    auto none = find_tracked_break(ro, run, group);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_EQ(*none, std::nullopt) << run << " " << group;
  }
}

TEST_F(TrackedRowsTest, TheLatestNarrativeSettingIsTheHighestId) {
  // Id 9 goes in before id 4, so the row inserted last is not the latest setting. Picking by
  // insertion order would give 1 here instead of 0.
  ws.insert("narrative_setting", with(narrative_setting_row("r1", 0), {{"id", 9}}));
  ws.insert("narrative_setting", with(narrative_setting_row("r1", 1), {{"id", 4}, {"by", "bob"}}));
  ws.insert("narrative_setting", with(narrative_setting_row("r2", 2), {{"id", 5}}));

  auto latest = read_narrative_setting(ro, "r1");
  ASSERT_TRUE(latest) << error_text(latest);
  ASSERT_TRUE(*latest);
  EXPECT_EQ((*latest)->enabled, 0);
  // The switch comes back as the stored integer, so 2 stays 2 and is not reduced to true.
  EXPECT_EQ((*read_narrative_setting(ro, "r2"))->enabled, 2);

  auto none = read_narrative_setting(ro, "r3");
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_FALSE(*none);
}

// Only the switch is read: who set it and when may be NULL.
TEST_F(TrackedRowsTest, TheLatestSettingReadsWithoutItsAuthorOrTime) {
  ws.insert("narrative_setting",
            with(narrative_setting_row("r1", 1), {{"by", nullptr}, {"at", nullptr}}));
  // Here by and at hold a number and a word instead of NULL, and the read must still succeed, so
  // the reader cannot depend on what those columns contain.
  ws.insert("narrative_setting", with(narrative_setting_row("r2", 0), {{"by", 7}, {"at", "noon"}}));
  auto r1 = read_narrative_setting(ro, "r1");
  ASSERT_TRUE(r1) << error_text(r1);
  EXPECT_EQ((*r1)->enabled, 1);
  auto r2 = read_narrative_setting(ro, "r2");
  ASSERT_TRUE(r2) << error_text(r2);
  EXPECT_EQ((*r2)->enabled, 0);
}

TEST_F(TrackedRowsTest, ABreaksHistoryFollowsTheOrderOfTheFolds) {
  // Folded in the order c, a, b: neither run id nor sighting order.
  for (const char* run : {"c", "a", "b"}) ws.insert("tracked_fold", tracked_fold_row(run));
  ws.insert("tracked_break", tracked_break_row(1));
  for (const char* run : {"a", "b", "c"}) ws.insert("tracked_seen", tracked_seen_row(run, 1, 1));
  ws.insert("tracked_seen", tracked_seen_row("a", 2, 2));  // another break

  auto history = read_break_history(ro, 1);
  ASSERT_TRUE(history) << error_text(history);
  // Only the run ids are compared, since the order is the point. The sighting of break 2 in run a
  // would show up as a second "a" if the filter on the break were lost.
  std::vector<std::string> runs;
  for (const auto& s : *history) runs.push_back(s.run);
  EXPECT_EQ(runs, (std::vector<std::string>{"c", "a", "b"}));
}

// No row here stores a replaced flag. It follows from whether another comment's replaces names
// this one: later names first, so first is replaced, and nothing names later. A replaced comment
// stays in the list, ahead of its replacement.
TEST_F(TrackedRowsTest, CommentsOfOneItemKnowWhetherTheyWereReplaced) {
  const auto first = ws.insert("comment", comment_row("run1", 5));
  const auto later = ws.insert(
      "comment", with(comment_row("run1", 5), {{"replaces", first}, {"body", "on second look"}}));
  // None of these three may appear: one has no group, one another group, one another run. In SQL a
  // NULL group_id does not compare equal to 5.
  ws.insert("comment", with(comment_row("run1", 5), {{"group_id", nullptr}}));
  ws.insert("comment", comment_row("run1", 6));
  ws.insert("comment", comment_row("run2", 5));

  auto comments = read_comments(ro, "run1", 5);
  ASSERT_TRUE(comments) << error_text(comments);
  ASSERT_EQ(comments->size(), 2u);
  EXPECT_EQ((*comments)[0].id, first);
  EXPECT_TRUE((*comments)[0].replaced);
  EXPECT_EQ((*comments)[0].replaces, std::nullopt);
  EXPECT_EQ((*comments)[0].author, "ann");
  EXPECT_EQ((*comments)[0].written_at, Instant{10'000});
  EXPECT_EQ((*comments)[1].id, later);
  EXPECT_FALSE((*comments)[1].replaced);
  EXPECT_EQ((*comments)[1].replaces, first);
  EXPECT_EQ((*comments)[1].body, "on second look");
  EXPECT_EQ((*comments)[1].group_id, 5);
}

TEST_F(TrackedRowsTest, ARecordedNarrativeAndItsEvents) {
  const auto id = ws.insert(
      "narrative", with(narrative_row("r1", "explain", 2, "d1"), {{"model_checksum", "sum"}}));
  // Differs from the wanted row in template version alone, so a lookup that ignored the version
  // could return the wrong narrative.
  ws.insert("narrative", narrative_row("r1", "explain", 1, "d1"));
  // Event 8 is inserted before event 3, so getting e1 first shows that events are ordered by id
  // and not by insertion.
  const auto e2 = ws.insert("narrative_event", with(narrative_event_row(id), {{"id", 8}}));
  const auto e1 = ws.insert("narrative_event",
                            with(narrative_event_row(id), {{"id", 3}, {"text", "fixed a word"}}));
  // Belongs to another narrative id and must be filtered out, which the size check below confirms.
  ws.insert("narrative_event", narrative_event_row(id + 1));

  auto found = find_recorded_narrative(ro, "r1", "explain", 2, "d1");
  ASSERT_TRUE(found) << error_text(found);
  ASSERT_TRUE(*found);
  const RecordedNarrative& n = **found;
  EXPECT_EQ(n.id, id);
  EXPECT_EQ(n.template_version, 2u);
  EXPECT_EQ(n.prompt_version, 1u);
  EXPECT_EQ(n.model_checksum, "sum");
  EXPECT_EQ(n.reasons_version, 1u);
  EXPECT_EQ(n.output, "text");
  EXPECT_EQ(n.origin, "app");
  EXPECT_EQ(n.made_at, Instant{11'000});

  // Changes one part of the key at a time, first the digest, then the job, then the version. Each
  // near miss must give an empty optional and no error.
  for (auto [job, version, digest] :
       {std::tuple{"explain", 2u, "d2"}, std::tuple{"other", 2u, "d1"},
        std::tuple{"explain", 3u, "d1"}}) {
    auto none = find_recorded_narrative(ro, "r1", job, version, digest);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(*none) << job << " " << version << " " << digest;
  }

  auto events = read_narrative_events(ro, id);
  ASSERT_TRUE(events) << error_text(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, e1);
  EXPECT_EQ((*events)[0].text, "fixed a word");
  EXPECT_EQ((*events)[1].id, e2);
  EXPECT_EQ((*events)[1].text, std::nullopt);
  EXPECT_EQ((*events)[1].narrative, id);
  EXPECT_EQ((*events)[1].at, Instant{12'000});
}

// Seeds what the reads need before the bad row goes in. read_tracked_breaks drops a sighting whose
// break is not stored, so without break 1 the bad cell would go unread and no error would come
// back. The history follows the order of the folds, hence the fold of run1.
class TrackedBadCellTest : public BadCellTest {
 protected:
  void SetUp() override {
    ws.insert("tracked_fold", tracked_fold_row("run1"));
    ws.insert("tracked_break", tracked_break_row(1));
  }
};

// Each case supplies a name, a table, the bad row, a reader that returns its error text, and the
// text expected.
TEST_P(TrackedBadCellTest, FailsTheRead) { insert_and_read(); }

// These readers ask for the same keys as the bad rows: run1, break 1, and the narrative r1,
// explain, 2, d1. A row stored under another key would not be selected, and its bad cell would go
// unnoticed.
std::string breaks(ControlStore& s) { return error_text(read_tracked_breaks(s, "run1")); }
std::string history(ControlStore& s) { return error_text(read_break_history(s, 1)); }
std::string narrative(ControlStore& s) {
  return error_text(find_recorded_narrative(s, "r1", "explain", 2, "d1"));
}

// Indexes count from 0 in the reader's own column list, so one cell can have two: source is 6 in
// the history and 13 + 6 = 19 after a break, and age_days at 25 is the sighting's column 12. Type
// errors also give the column name, range errors only the index. Versions of -1 and of 4294967296,
// one past the largest unsigned 32-bit number, are both refused. The fold cases use run2 because
// SetUp has already stored run1.
INSTANTIATE_TEST_SUITE_P(
    Cells, TrackedBadCellTest,
    ::testing::Values(
        BadCell{"seen_source_null", "tracked_seen",
                with(tracked_seen_row("run1", 1, 1), {{"source", nullptr}}), history,
                "Invalid column type Null at index: 6, name: source"},
        // After the break's thirteen columns, the sighting's are counted from 13.
        BadCell{"seen_source_null_after_break", "tracked_seen",
                with(tracked_seen_row("run1", 1, 1), {{"source", nullptr}}), breaks,
                "Invalid column type Null at index: 19, name: source"},
        BadCell{"seen_values_null", "tracked_seen",
                with(tracked_seen_row("run1", 1, 1), {{"values", nullptr}}), history,
                "Invalid column type Null at index: 10, name: values"},
        BadCell{"seen_age_text", "tracked_seen",
                with(tracked_seen_row("run1", 1, 1), {{"age_days", "3"}}), breaks,
                "Invalid column type Text at index: 25, name: age_days"},
        BadCell{"fold_at_null", "tracked_fold", with(tracked_fold_row("run2"), {{"at", nullptr}}),
                [](ControlStore& s) { return error_text(read_tracked_fold(s, "run2")); },
                "Invalid column type Null at index: 14, name: at"},
        BadCell{"fold_identity_changed_null", "tracked_fold",
                with(tracked_fold_row("run2"), {{"identity_changed", nullptr}}),
                [](ControlStore& s) { return error_text(read_tracked_fold(s, "run2")); },
                "Invalid column type Null at index: 7, name: identity_changed"},
        BadCell{"comment_author_null", "comment",
                with(comment_row("run1", 1), {{"author", nullptr}}),
                [](ControlStore& s) { return error_text(read_comments(s, "run1", 1)); },
                "Invalid column type Null at index: 4, name: author"},
        // No bound template version finds a stored -1; the row reader refuses it.
        BadCell{"narrative_template_negative", "narrative",
                with(narrative_row("r1", "explain", 2, "d1"), {{"template_version", -1}}),
                [](ControlStore& s) {
                  // Selects without a WHERE clause so that the row reaches the mapper. The error
                  // counts positions in this list, so the order matters: template_version is
                  // fourth, which is index 3.
                  return error_text(to_core(s.query_list(
                      "SELECT id, recon, job, template_version, prompt_version, digest, run, "
                      "target, provider, model_name, model_version, model_checksum, "
                      "reasons_version, inputs, output, verdict, verdict_detail, by, origin, "
                      "made_at FROM narrative",
                      {}, map_recorded_narrative)));
                },
                "Integer -1 out of range at index 3"},
        BadCell{"narrative_prompt_negative", "narrative",
                with(narrative_row("r1", "explain", 2, "d1"), {{"prompt_version", -1}}), narrative,
                "Integer -1 out of range at index 4"},
        BadCell{"narrative_reasons_too_large", "narrative",
                with(narrative_row("r1", "explain", 2, "d1"),
                     {{"reasons_version", std::int64_t{4294967296}}}),
                narrative, "Integer 4294967296 out of range at index 12"},
        // The latest setting's switch must be an integer: a NULL fails the call.
        BadCell{"setting_enabled_null", "narrative_setting",
                with(narrative_setting_row("r1", 1), {{"enabled", nullptr}}),
                [](ControlStore& s) { return error_text(read_narrative_setting(s, "r1")); },
                "Invalid column type Null at index: 0, name: enabled"},
        BadCell{"seen_break_null", "tracked_seen",
                with(tracked_seen_row("run1", 1, 1), {{"break", nullptr}}),
                [](ControlStore& s) { return error_text(find_tracked_break(s, "run1", 1)); },
                "Invalid column type Null at index: 0, name: break"},
        BadCell{"event_by_null", "narrative_event", with(narrative_event_row(1), {{"by", nullptr}}),
                [](ControlStore& s) { return error_text(read_narrative_events(s, 1)); },
                "Invalid column type Null at index: 4, name: by"}),
    CaseName{});

// Each reader prepares its statement once per connection and keeps it.
TEST_F(TrackedRowsTest, StatementsArePreparedOnceAndKept) {
  // ASSERT_TRUE returns from the function it stands in, so this lambda has to return void. A
  // failure ends the lambda but not the test around it.
  auto read_all = [&] {
    ASSERT_TRUE(read_tracked_fold(ro, "run1"));
    ASSERT_TRUE(read_break_history(ro, 1));
    ASSERT_TRUE(read_tracked_breaks(ro, "run1"));
    ASSERT_TRUE(read_comments(ro, "run1", 1));
    ASSERT_TRUE(find_recorded_narrative(ro, "r1", "j", 1, "d"));
    ASSERT_TRUE(read_narrative_events(ro, 1));
    ASSERT_TRUE(find_tracked_break(ro, "run1", 1));
    ASSERT_TRUE(read_narrative_setting(ro, "r1"));
  };
  // Walks the connection's list of prepared statements: a null start gives the first, each
  // statement leads to the next, and null ends the walk. Finalized statements are no longer in the
  // list.
  auto prepared = [&] {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(ro.native_handle(), nullptr); s;
         s = sqlite3_next_stmt(ro.native_handle(), s)) {
      ++count;
    }
    return count;
  };
  // The first pass lets the readers prepare their statements, and the second must not add to them.
  // Comparing two counts instead of expecting a fixed number allows for statements the connection
  // already held.
  read_all();
  const int after_first = prepared();
  read_all();
  EXPECT_EQ(prepared(), after_first);
}

}  // namespace
}  // namespace pelcro::testing
