/*
 * Turns the current row of a streamed results statement into a plain struct, and gives lookups
 * into what a page has gathered from such rows. The mappers take cells by position alone, so a
 * statement's select list and its mapper must change together. A mapper returns its struct even
 * when a cell could not be read, because the failure stays in the row, so whoever drives the
 * statement has to look there before relying on the values.
 */
#include "results/results_rows.hpp"

namespace pelcro::results {

// Braced initialisers read the cells in column order.

MatchGroup read_match_group(DuckDbRow& row) {
  // Designators follow the struct's declaration order and braces evaluate left to right, so
  // fields, cells and select list share one order. Reordering the struct means reordering all
  // three.
  return MatchGroup{.group_id = row.i64(0),
                    .kind = row.text(1),
                    .cardinality = row.text(2),
                    .items_left = row.i32(3),
                    .items_right = row.i32(4),
                    .primary_priority = row.u8(5),
                    .also_bits = row.u16(6),
                    .window_days = row.opt_i32(7),
                    .occurrences = row.i32(8)};
}

MatchMember read_match_member(DuckDbRow& row) {
  return MatchMember{.group_id = row.i64(0),
                     .side = row.u8(1),
                     .rid = row.u64(2),
                     .row = row.i64(3),
                     .role = row.text(4),
                     .bucket = row.opt_i32(5)};
}

// delta, delta_scale and item_row may each be NULL independently; nothing here checks that a delta
// comes with its scale.
ColumnResult read_column_result(DuckDbRow& row) {
  return ColumnResult{.group_id = row.i64(0),
                      .column = row.text(1),
                      .outcome = row.u8(2),
                      .governed = row.u8(3),
                      .delta = row.opt_i128(4),
                      .delta_scale = row.opt_u8(5),
                      .item_row = row.opt_i64(6)};
}

// The three scales are read but not compared, so left_total and right_total cannot be set against
// each other as raw integers.
MeasureBalance read_measure_balance(DuckDbRow& row) {
  return MeasureBalance{.group_id = row.i64(0),
                        .column = row.text(1),
                        .unit = row.opt_text(2),
                        .scale = row.u8(3),
                        .left_total = row.i128(4),
                        .left_scale = row.u8(5),
                        .right_total = row.i128(6),
                        .right_scale = row.u8(7),
                        .nett = row.opt_i128(8),
                        .outcome = row.u8(9),
                        .governed = row.u8(10)};
}

// Filled by assignment because the struct declares its texts before group_id and side: a braced
// initialiser would read cells 2, 3, 4, 0, 1 instead of 0 to 4.
GroupCarried read_group_carried_row(DuckDbRow& row) {
  GroupCarried carried;
  carried.group_id = row.i64(0);
  carried.side = row.u8(1);
  carried.column = row.text(2);
  carried.state = row.text(3);
  carried.value = row.opt_text(4);
  return carried;
}

// Assigned one by one for the same reason: group_id is declared last but selected first.
SupersessionItem read_supersession_item(DuckDbRow& row) {
  SupersessionItem item;
  item.group_id = row.i64(0);
  item.kind = row.text(1);
  item.reference = row.opt_text(2);
  return item;
}

// Cells 0 to 5 must hold a value; from best (6) onwards NULL is accepted and kept as an empty
// optional.
SecondPassItem read_second_pass_item(DuckDbRow& row) {
  return SecondPassItem{.group_id = row.i64(0),
                        .side = row.u8(1),
                        .rid = row.u64(2),
                        .kind = row.text(3),
                        .candidates = row.u32(4),
                        .capped = row.boolean(5),
                        .best = row.opt_i64(6),
                        .second = row.opt_i64(7),
                        .outcome = row.opt_text(8),
                        .why = row.opt_text(9),
                        .best_score = row.opt_i32(10),
                        .rival = row.opt_i32(11),
                        .guard = row.opt_boolean(12),
                        .contested = row.opt_boolean(13),
                        .capped_pair = row.opt_boolean(14)};
}

// contributions starts empty, as its entries are rows of another statement, read by
// read_candidate_contribution.
SecondPassCandidate read_second_pass_candidate(DuckDbRow& row) {
  return SecondPassCandidate{.cand_id = row.i64(0),
                             .left_rid = row.u64(1),
                             .right_rid = row.u64(2),
                             .score = row.i32(3),
                             .guard = row.boolean(4),
                             .blocks = row.u16(5),
                             .contributions = {}};
}

// The contribution has no field for its candidate, so the id travels beside it as the key for
// finding the owner.
std::pair<std::int64_t, CandidateContribution> read_candidate_contribution(DuckDbRow& row) {
  const std::int64_t cand_id = row.i64(0);
  CandidateContribution c{.field = row.text(1),
                          .level = row.u8(2),
                          .similarity = row.u16(3),
                          .weight_span = row.i64(4),
                          .contribution = row.i32(5),
                          .outside_charset = row.boolean(6),
                          .span_left = row.opt_text(7),
                          .span_right = row.opt_text(8),
                          .value_left = row.opt_text(9),
                          .value_right = row.opt_text(10)};
  return {cand_id, std::move(c)};
}

// A caller cannot tell the three empty cases apart, but an empty text is still returned as a
// value.
std::optional<std::string> cell_of(const ItemRow* item, const std::string& column) {
  if (item == nullptr) return std::nullopt;
  const auto found = item->find(column);
  return found == item->end() ? std::nullopt : found->second;
}

// Uses find, since operator[] would create a group that no match_group row stands behind. The
// pointer leads into the map and stays good while other groups are added, until that group is
// erased or the map goes.
PageGroup* group_of(PageGroups& groups, std::int64_t group_id) {
  const auto found = groups.find(group_id);
  return found == groups.end() ? nullptr : &found->second;
}

}  // namespace pelcro::results
