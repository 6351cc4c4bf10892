/*
 * Loads a page's second-pass items and candidates into its groups, and finds the group at the
 * other end of a referral. read_second_pass and read_item_second_pass first test for p2_item, then
 * read items, take candidate ids from them, and pass the ids to read_candidates. Steps use
 * connections of their own, so stored_candidates and read_candidates test for the table again
 * after opening; finding it absent gives an empty result, while a failed statement is forwarded as
 * an error.
 */
#include "results/second_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "common/expected.hpp"

namespace pelcro::results {

namespace {

// A count gives one row even when the table is absent, so absence reads as 0 and not as a missing
// row.
constexpr std::string_view kHasSecondPassSql =
    "SELECT count(*) FROM information_schema.tables WHERE table_name = 'p2_item'";
// The order decides which referral comes first for the callers: lower group_id, then side 0 before
// side 1, then lower rid.
constexpr std::string_view kItemsSql =
    "SELECT group_id, side, rid, kind, candidates, capped, best, second, outcome, why,\n"
    "       best_score, rival, guard, contested, capped_pair\n"
    "       FROM p2_item WHERE {} ORDER BY group_id, side, rid";
constexpr std::string_view kSecondPassGroupsSql =
    "SELECT group_id, cand_id FROM p2_group WHERE {} ORDER BY group_id";
// read_candidates searches the loaded rows by binary search, which holds only while they come
// sorted by cand_id.
constexpr std::string_view kCandidatesSql =
    "SELECT cand_id, left_rid, right_rid, score, guard, blocks FROM p2_candidate\n"
    "       WHERE cand_id IN ({}) ORDER BY cand_id";
constexpr std::string_view kContributionsSql =
    "SELECT cand_id, field, level, similarity, weight_span, contribution, outside_charset, "
    "span_left, span_right,\n"
    "       value_left, value_right\n"
    "       FROM p2_contribution WHERE cand_id IN ({}) ORDER BY cand_id, ordinal";

bool refers(const SecondPassItem& item) { return item.outcome && *item.outcome == "refer"; }

// Opens the results, asks whether the tables are there, and closes them again.
Read<bool> tables_present(ResultsFile& file) {
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  return has_second_pass(*connection);
}

// Every p2_item row the filter selects, in statement order, on a connection of its own.
Read<void> for_each_item(ResultsFile& file, const std::string& condition,
                         FunctionRef<void(SecondPassItem&&)> visit) {
  return read_rows(file, fmt::format(kItemsSql, condition), [&](DuckDbRow& row) {
    SecondPassItem item = read_second_pass_item(row);
    // Tested after the columns are read, so visit never gets an item built from a failed row.
    if (row.ok()) visit(std::move(item));
  });
}

// The group → candidate pairs p2_group holds for the filter, the last pair of a group winning;
// none when the tables have gone.
Read<std::map<std::int64_t, std::int64_t>> stored_candidates(ResultsFile& file,
                                                             const std::string& condition) {
  std::map<std::int64_t, std::int64_t> chosen;
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  auto present = has_second_pass(*connection);
  if (!present) return forward_error(present);
  if (!*present) return chosen;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  auto read =
      connection->for_each_row(fmt::format(kSecondPassGroupsSql, condition), [&](DuckDbRow& row) {
        const std::int64_t group_id = row.i64(0);
        const std::int64_t cand_id = row.i64(1);
        if (row.ok()) pairs.emplace_back(group_id, cand_id);
      });
  if (!read) return forward_error(read);
  // The sort must be stable: pairs of one group keep their statement order, and the assignments
  // below let the last one stand. Rows (7, 3) then (7, 5) leave group 7 with candidate 5.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [group_id, cand_id] : pairs) chosen.insert_or_assign(group_id, cand_id);
  return chosen;
}

}  // namespace

Read<bool> has_second_pass(ResultsConnection& connection) {
  std::int64_t count = 0;
  auto read = connection.first_row(kHasSecondPassSql, [&](DuckDbRow& row) { count = row.i64(0); });
  if (!read) return forward_error(read);
  return count > 0;
}

// Fills the groups in place. The items go in first because the fallback below searches each
// group's second_pass for a referral.
Read<void> read_second_pass(ResultsFile& file, const ResultsFilter& filter, PageGroups& groups,
                            StatementForm form) {
  const std::string condition = results_filter_sql(filter, "group_id", form);
  auto present = tables_present(file);
  if (!present) return forward_error(present);
  if (*present) {
    auto read = for_each_item(file, condition, [&](SecondPassItem&& item) {
      // The filter may select groups that the page does not hold; their items are dropped.
      const auto group = groups.find(item.group_id);
      if (group != groups.end()) group->second.second_pass.push_back(std::move(item));
    });
    if (!read) return forward_error(read);
  }

  auto chosen = stored_candidates(file, condition);
  if (!chosen) return forward_error(chosen);
  for (const auto& [group_id, group] : groups) {
    // A pair from p2_group takes precedence, so the items are searched only for groups without
    // one.
    if (chosen->contains(group_id)) continue;
    // Only the first referring item counts. With items refer (best null) and refer (best 9), the
    // search stops at the null and the group gets no candidate.
    const auto referred = std::find_if(group.second_pass.begin(), group.second_pass.end(), refers);
    if (referred != group.second_pass.end() && referred->best)
      chosen->emplace(group_id, *referred->best);
  }

  std::vector<std::int64_t> ids;
  ids.reserve(chosen->size());
  // Two groups may name the same candidate, so an id can appear twice here; inside an IN list that
  // does not repeat the row.
  for (const auto& [group_id, cand_id] : *chosen) ids.push_back(cand_id);
  auto candidates = read_candidates(file, ids);
  if (!candidates) return forward_error(candidates);
  for (const auto& [group_id, cand_id] : *chosen) {
    const auto group = groups.find(group_id);
    if (group == groups.end()) continue;
    const auto candidate =
        std::find_if(candidates->begin(), candidates->end(),
                     [&](const SecondPassCandidate& c) { return c.cand_id == cand_id; });
    // Copied and not moved, since another group may need the same candidate. An id that
    // p2_candidate lacks leaves the group's candidate as it was.
    if (candidate != candidates->end()) group->second.candidate = *candidate;
  }
  return {};
}

Read<std::vector<SecondPassCandidate>> read_candidates(ResultsFile& file,
                                                       std::span<const std::int64_t> cand_ids) {
  std::vector<SecondPassCandidate> candidates;
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  // An empty IN list is not valid SQL, so this return must come before the statements are
  // formatted.
  if (cand_ids.empty()) return candidates;
  auto present = has_second_pass(*connection);
  if (!present) return forward_error(present);
  if (!*present) return candidates;

  const std::string ids = join_ids(cand_ids);
  auto read = connection->for_each_row(fmt::format(kCandidatesSql, ids), [&](DuckDbRow& row) {
    SecondPassCandidate candidate = read_second_pass_candidate(row);
    if (row.ok()) candidates.push_back(std::move(candidate));
  });
  if (!read) return forward_error(read);
  read = connection->for_each_row(fmt::format(kContributionsSql, ids), [&](DuckDbRow& row) {
    auto [cand_id, contribution] = read_candidate_contribution(row);
    if (!row.ok()) return;
    // Contributions arrive by cand_id and ordinal, so appending keeps their order. One whose
    // candidate was not loaded finds no equal id and is skipped.
    const auto found = std::lower_bound(
        candidates.begin(), candidates.end(), cand_id,
        [](const SecondPassCandidate& c, std::int64_t id) { return c.cand_id < id; });
    if (found != candidates.end() && found->cand_id == cand_id)
      found->contributions.push_back(std::move(contribution));
  });
  if (!read) return forward_error(read);
  return candidates;
}

// Works in three steps: the item's referral gives a side and a candidate id, the candidate gives
// the line on the opposite side, and a scan of the items gives the group holding that line.
Read<std::optional<std::int64_t>> read_item_second_pass(ResultsFile& file, std::int64_t item) {
  auto present = tables_present(file);
  if (!present) return forward_error(present);
  if (!*present) return std::nullopt;

  std::optional<std::pair<std::uint8_t, std::int64_t>> referral;  // side, best
  auto read = for_each_item(file, results_filter_sql(ResultsFilter{.single = item}, "group_id"),
                            [&](SecondPassItem&& i) {
                              // A referring item with a null best is passed over, so the first one
                              // that has a best decides.
                              if (!referral && refers(i) && i.best)
                                referral = std::pair{i.side, *i.best};
                            });
  if (!read) return forward_error(read);
  // Sides are 0 and 1; with another value there is no opposite side to look for.
  if (!referral || referral->first > 1) return std::nullopt;

  const std::int64_t best[] = {referral->second};
  auto candidates = read_candidates(file, best);
  if (!candidates) return forward_error(candidates);
  if (candidates->empty()) return std::nullopt;
  const SecondPassCandidate& candidate = candidates->front();
  // An item on side 0 referred to a candidate with left_rid 12 and right_rid 40 leads to side 1,
  // rid 40; from side 1 it would lead to side 0, rid 12.
  const std::uint8_t other_side = referral->first == 0 ? 1 : 0;
  const std::uint64_t other_rid = referral->first == 0 ? candidate.right_rid : candidate.left_rid;

  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  // This is a new connection, so the earlier answer about the table is not relied on.
  present = has_second_pass(*connection);
  if (!present) return forward_error(present);
  if (!*present) return std::nullopt;
  std::optional<std::int64_t> counterpart;
  // The default filter is used because the other line may sit in a group other than the item's
  // own.
  const std::string every_item =
      fmt::format(kItemsSql, results_filter_sql(ResultsFilter{}, "group_id"));
  read = connection->for_each_row(every_item, [&](DuckDbRow& row) {
    SecondPassItem i = read_second_pass_item(row);
    // The scan does not stop at a match: if several items hold the line, the last in statement
    // order wins, which is the highest group_id.
    if (row.ok() && i.side == other_side && i.rid == other_rid) counterpart = i.group_id;
  });
  if (!read) return forward_error(read);
  return counterpart;
}

}  // namespace pelcro::results
