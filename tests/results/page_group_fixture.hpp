/*
 * The builders nest from the inside out: kinds go into key parts and compared columns, those into
 * a plan, and the plan into a run record, while members and item cells go into a page group. A
 * case then passes the record and the group to built or build_error, which run build_group_row and
 * report an unexpected outcome as a test failure. reason_sentences turns a finished row into plain
 * strings to compare. No state is shared, since each helper returns a fresh value.
 */
#pragma once
// In-memory plans, run records and page groups for the group-row builder's cases: no file is
// read, each case states exactly the rows its group holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "results/group_reasons.hpp"
#include "results/group_row.hpp"
#include "results/results_rows.hpp"
#include "run/match_plan.hpp"
#include "run/run_record.hpp"
#include "store/core_error.hpp"

namespace pelcro::results::testing {

inline run::Kind decimal_kind(std::uint8_t scale) { return {run::Kind::Variant::decimal, scale}; }
inline run::Kind text_kind() { return {run::Kind::Variant::text, 0}; }
inline run::Kind date_kind() { return {run::Kind::Variant::date, 0}; }

// One name serves as the part's own name and as the column on both sides, and both sides get the
// same kind. A case where the sides differ has to edit the returned value.
inline run::KeyPart key_part(std::string name = "reference", run::Kind kind = text_kind()) {
  return run::KeyPart{
      .name = name, .left = name, .right = name, .kind = {kind, kind}, .window = std::nullopt};
}

// A decimal column compared on both sides at `scale`, with a tolerance of 0.01 under `rule`.
inline run::Compared amount_column(std::string name = "amount", std::uint8_t scale = 2,
                                   std::optional<std::string> rule = "amount.tolerance") {
  run::Compared c;
  c.name = name;
  c.left = name;
  c.right = name;
  c.kind = {decimal_kind(scale), decimal_kind(scale)};
  // Passing std::nullopt skips this block and leaves the tolerance as Compared constructs it.
  if (rule) {
    // The bound follows the scale, being one unit in its last place: 0.01 at the default scale 2,
    // but 0.001 at scale 3.
    c.tolerance = run::TolerancePlan{
        .default_bounds = {Decimal{1, scale}, std::nullopt}, .by_unit = {}, .rule = *rule};
  }
  return c;
}

inline run::Compared text_column(std::string name) {
  run::Compared c;
  c.name = name;
  c.left = name;
  c.right = name;
  c.kind = {text_kind(), text_kind()};
  return c;
}

inline run::MatchPlan plan_of(std::vector<run::Compared> compared,
                              std::vector<run::KeyPart> keys = {key_part()}) {
  run::MatchPlan plan;
  plan.inputs = {"bank", "ledger"};
  plan.keys = std::move(keys);
  plan.compared = std::move(compared);
  return plan;
}

inline run::RunRecord record_of(run::MatchPlan plan) {
  run::RunRecord record;
  record.run = "run-1";
  record.reconciliation = "r1";
  record.engine_version = "0.9.4";
  record.plan = std::move(plan);
  return record;
}

// The counts are stated, not derived from any members, and the cardinality stays "one_to_one" even
// with left = 2, so a case with more lines must keep these in step itself.
inline MatchGroup match_group(std::int64_t id, std::uint8_t priority, std::string kind = "exact",
                              std::int32_t left = 1, std::int32_t right = 1) {
  return MatchGroup{.group_id = id,
                    .kind = std::move(kind),
                    .cardinality = "one_to_one",
                    .items_left = left,
                    .items_right = right,
                    .primary_priority = priority,
                    .also_bits = 0,
                    .window_days = std::nullopt,
                    .occurrences = 1};
}

inline MatchMember member(std::int64_t group, std::uint8_t side, std::uint64_t rid,
                          std::int64_t row, std::string role = "member",
                          std::optional<std::int32_t> bucket = std::nullopt) {
  return MatchMember{.group_id = group,
                     .side = side,
                     .rid = rid,
                     .row = row,
                     .role = std::move(role),
                     .bucket = bucket};
}

// A one-to-one group: a left line at row 1 and a right line at row 2, each with `left_cells`
// and `right_cells` as its item values.
inline PageGroup one_to_one(std::int64_t id, std::uint8_t priority, ItemRow left_cells,
                            ItemRow right_cells, std::string kind = "exact") {
  PageGroup g;
  g.group = match_group(id, priority, std::move(kind));
  // The rows given here, 1 on side 0 and 2 on side 1, must match the second index of g.items
  // below, which ties each member to its cells. The rids 11 and 21 are deliberately different
  // numbers from the rows.
  g.members = {member(id, 0, 11, 1), member(id, 1, 21, 2)};
  g.items[0][1] = std::move(left_cells);
  g.items[1][2] = std::move(right_cells);
  return g;
}

// Nothing ties delta to delta_scale, so a case can state one without the other.
inline ColumnResult column_result(std::int64_t group, std::string column, std::uint8_t outcome,
                                  std::optional<Int128> delta = std::nullopt,
                                  std::optional<std::uint8_t> delta_scale = std::nullopt,
                                  std::uint8_t governed = 1) {
  return ColumnResult{.group_id = group,
                      .column = std::move(column),
                      .outcome = outcome,
                      .governed = governed,
                      .delta = delta,
                      .delta_scale = delta_scale,
                      .item_row = std::nullopt};
}

inline GroupRow built(const run::RunRecord& record, const PageGroup& group) {
  auto row = build_group_row(record.plan, record, group);
  // GoogleTest evaluates the streamed message only when the check fails, so row.error() is not
  // reached on a built row. An ASSERT would not compile here, because it returns void.
  EXPECT_TRUE(row) << describe_error(row.error());
  // After a failure the caller carries on with a default row, so its later checks may fail too;
  // the first message is the one to read.
  return row ? std::move(*row) : GroupRow{};
}

inline std::string build_error(const run::RunRecord& record, const PageGroup& group) {
  auto row = build_group_row(record.plan, record, group);
  EXPECT_FALSE(row) << "the row was built";
  return row ? std::string() : describe_error(row.error());
}

// The primary reason's explanation sentence, then each other reason's, as one list.
inline std::vector<std::string> reason_sentences(const GroupRow& row) {
  std::vector<std::string> out;
  const Reasons* reasons = group_reasons(row);
  // A row without reasons gives an empty list, not a failure.
  if (reasons == nullptr) return out;
  // The primary sentence is at index 0, so two other reasons make a list of three.
  out.push_back(explain_reason(reasons->primary).sentence);
  for (const ItemReason& r : reasons->others) out.push_back(explain_reason(r).sentence);
  return out;
}

}  // namespace pelcro::results::testing
