/*
 * Serves a done run's breaks a portion at a time, in two stages. prepare_list_breaks checks the
 * arguments and takes the run's record, the total and the decisions from the control database; the
 * step it returns holds these and, when run, opens the results file, walks its groups and builds
 * the answer. The total comes from the record's counts and the entries from the walk, so the total
 * covers the whole run, or the whole reason, whatever the cursor. Nothing is remembered between
 * calls: the group id handed back as the next cursor is all a later call needs to continue.
 */
#include "agent/list_breaks.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/break_notes.hpp"
#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "results/group_details.hpp"
#include "results/group_page.hpp"
#include "results/results_access.hpp"
#include "review/comparison.hpp"
#include "store/decisions.hpp"

namespace pelcro {

namespace {

constexpr std::uint32_t kDefaultBreaks = 50;
constexpr std::uint32_t kMostBreaks = 200;
// Serves both as the priority the walk's filter leaves out and as the end of the loop that names
// the break codes.
constexpr std::uint8_t kMatched = static_cast<std::uint8_t>(ReasonCode::matched);

// The reason the agent named, checked; none when it named none.
std::expected<std::optional<ReasonCode>, CoreError> chosen_reason(
    const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const ReasonCode code = reason_code_from_name(*name);
  if (code == ReasonCode::excluded_by_filter) {
    return std::unexpected(
        CoreError::refusal("excluded_by_filter is not a break: items a filter excludes are counted "
                           "apart (run_summary's "
                           "excluded), and list_breaks lists breaks"));
  }
  if (code == ReasonCode::matched) {
    return std::unexpected(CoreError::refusal("matched is not a break; list_breaks lists breaks"));
  }
  if (code == ReasonCode::none) {
    std::string names;
    // The names come from stepping through the enum, so the break codes must stay contiguous from
    // unmappable to just before matched; one placed outside that span would be missing from the
    // refusal.
    for (auto n = static_cast<std::uint8_t>(ReasonCode::unmappable); n < kMatched; ++n) {
      if (!names.empty()) names += ", ";
      names += reason_name(static_cast<ReasonCode>(n));
    }
    return std::unexpected(CoreError::refusal(fmt::format(
        "“{}” is not a reason in the closed set: {}", text::visible_text(*name), names)));
  }
  return code;
}

// The run's breaks, or those of the chosen reason, as its record counts them.
std::expected<std::uint64_t, CoreError> total_breaks(const run::RunRecord& record,
                                                     std::string_view run,
                                                     std::optional<ReasonCode> code) {
  if (!code) return run::count_breaks(record, run);
  // A done run's record counts every code.
  const run::ReasonCount* count = run::find_reason(record, reason_name(*code));
  // A missing entry is kept apart from a count of zero: the agent cannot mend it with another
  // argument, so it is a workspace error and not a refusal.
  if (count == nullptr)
    return std::unexpected(CoreError(WorkspaceError::message("every code is counted")));
  return count->groups;
}

nlohmann::json break_entry(const results::GroupRow& row, const review::ItemExplanation& explained,
                           const DecisionIndex& index) {
  nlohmann::json also = nlohmann::json::array();
  // Only the primary reason is served with its explanation; the others go in as bare codes.
  for (const ReasonExplanation& other : explained.others) also.push_back(other.code);
  nlohmann::json keys = nlohmann::json::array();
  for (const review::KeyText& key : review::compare_item_fields(row).keys) {
    // Each key becomes a two-element array of column and value, the value null when the key has
    // none.
    keys.push_back({key.column, review::text_or_null(key.value)});
  }
  const std::optional<std::string> decided = decided_note(index, row.group_id);
  return {{"item", row.group_id},
          {"reason", explanation_json(explained.primary)},
          {"also", std::move(also)},
          {"left_lines", row.member_count[0]},
          {"right_lines", row.member_count[1]},
          {"keys", std::move(keys)},
          {"decided", review::text_or_null(decided)}};
}

// With 50 served, a limit of 50, next cursor 812 and a total of 120, this says more follow and to
// call again with cursor 812, 120 in all. The last portion, of 20, still says 120 in all, since
// the total is not reduced by what earlier calls served.
std::string bound_sentence(const BreaksPortion& portion, std::uint32_t limit, std::int64_t cursor,
                           std::uint64_t total, std::optional<ReasonCode> code) {
  const std::string phrase = code ? fmt::format(" with reason {}", reason_name(*code)) : "";
  const std::size_t returned = portion.breaks.size();
  if (portion.next_cursor) {
    return fmt::format(
        "{} breaks served, at most {} a call; more follow: call again with cursor {}. {} in all{}.",
        returned, limit, *portion.next_cursor, total, phrase);
  }
  return fmt::format("{} breaks served from cursor {}; none follow. {} in all{}.", returned, cursor,
                     total, phrase);
}

}  // namespace

std::expected<BreaksPortion, CoreError> walk_breaks(const WorkspaceContext& context,
                                                    results::ResultsFile& file,
                                                    std::string_view run,
                                                    const run::RunRecord& record,
                                                    std::optional<ReasonCode> code,
                                                    std::int64_t cursor, std::uint32_t limit) {
  // This overload reads the control database for the decisions before walking, so a caller that
  // must stay off that database uses the one taking an index.
  auto decisions = load_resolutions(context.store, run);
  if (!decisions) return forward_error(decisions);
  return walk_breaks(build_decision_index(*decisions), file, record, code, cursor, limit);
}

std::expected<BreaksPortion, CoreError> walk_breaks(const DecisionIndex& index,
                                                    results::ResultsFile& file,
                                                    const run::RunRecord& record,
                                                    std::optional<ReasonCode> code,
                                                    std::int64_t cursor, std::uint32_t limit) {
  // An exclusive upper bound, fixed for the whole walk. A cursor at or past it skips the loop and
  // yields an empty portion with no next cursor.
  auto next = results::next_group_id(file);
  if (!next) return forward_error(next);

  BreaksPortion portion;
  const results::PageColumns columns = results::page_columns(record.plan);
  std::vector<results::GroupRow> rows;
  results::ResultsFilter filter{.priority_not = kMatched};
  // The reason narrows the statement itself, so groups with other priorities are not read and then
  // thrown away here.
  if (code) filter.priority = static_cast<std::uint8_t>(*code);
  for (std::int64_t start = std::max<std::int64_t>(cursor, 0); start < *next;) {
    std::int64_t end = results::window_end(start, *next);
    // The run's results never change once it is done; the bound is read again all the same,
    // so a window never reaches past the groups the file holds now.
    auto now = results::next_group_id(file);
    if (!now) return forward_error(now);
    // The second reading can only shorten the window. If it falls to start or below, the read is
    // skipped and rows stays empty.
    end = std::min(end, *now);
    rows.clear();
    if (start < end) {
      filter.range = {{start, end}};
      results::PushGroupRow push{rows};
      // A break shows of its members only how many each side has.
      auto page = results::read_group_page(file, record, columns, filter, push,
                                           results::StatementForm::bounded,
                                           results::MemberReading::counted);
      if (!page) return forward_error(page);
    }
    for (const results::GroupRow& row : rows) {
      review::ItemExplanation explained = item_explanation(row);
      const ReasonCode primary = reason_code_from_name(explained.primary.code);
      // The filter drops matched groups but lets excluded_by_filter ones through, so those are
      // dropped here, before the limit is tested, and take no place in the portion.
      if (primary == ReasonCode::excluded_by_filter || primary == ReasonCode::matched) continue;
      // The portion ends on the first break that does not fit, not on the last that does. With
      // limit 2 and breaks at ids 3, 7 and 9, it serves 3 and 7 and sets the cursor to 9, where
      // the next walk starts, inclusive. If 7 were the last break, the walk would run out and
      // leave the cursor empty. A limit of 0 would hand back the first break's id with nothing
      // served, so callers must pass at least 1.
      if (portion.breaks.size() == limit) {
        portion.next_cursor = row.group_id;
        return portion;
      }
      portion.breaks.push_back(break_entry(row, explained, index));
    }
    // The walk moves on by the window's full extent, not by end, which the second bound may have
    // pulled down to start or lower and would then stall the loop.
    std::int64_t following = results::window_end(start, std::numeric_limits<std::int64_t>::max());
    if (following >= *next) break;
    // Rows dropped above as excluded_by_filter still count here, so a window holding only those
    // leads to the adjoining window, not to a search.
    if (rows.empty()) {
      // A window without groups: the next one starts at the next group the filter selects,
      // found in one statement, so a stretch of ids without groups costs that one statement
      // whatever its length, and the windows skipped would have held nothing.
      filter.range = {{following, *next}};
      auto first = results::first_selected_id(file, filter);
      if (!first) return forward_error(first);
      if (!*first) break;
      following = **first;
    }
    start = following;
  }
  return portion;
}

std::expected<ReadStep, CoreError> prepare_list_breaks(AgentSession& session,
                                                       const nlohmann::json& arguments,
                                                       const QueryBudget& budget) {
  auto counted = argument_count(arguments, "limit");
  if (!counted) return forward_error(counted);
  // An absent limit becomes 50, 0 becomes 1 and 500 becomes 200; the lower bound also keeps the
  // walk's cursor moving forward.
  const std::uint32_t limit =
      std::clamp<std::uint32_t>(counted->value_or(kDefaultBreaks), 1, kMostBreaks);
  auto code = chosen_reason(optional_argument_text(arguments, "reason"));
  if (!code) return forward_error(code);
  std::string run = argument_text(arguments, "run");
  const std::int64_t cursor = argument_whole_number(arguments, "cursor");

  // Every read of the control database, in the call's snapshot: the decisions noted are those
  // standing when the call began, also when a person decides while the results are walked.
  const WorkspaceContext context = session.context();
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  auto total = total_breaks(*done->record, run, *code);
  if (!total) return forward_error(total);
  // Loaded here and indexed for the step, so that the step can use the overload that does not
  // touch the control database.
  auto decisions = load_resolutions(context.store, run);
  if (!decisions) return forward_error(decisions);

  // The step runs after this function has returned, so it holds its own values instead of
  // references to locals; kept holds the record that the walk reads.
  return ReadStep([path = results::results_path(context.folder, run), run = std::move(run),
                   kept = std::move(done->record), index = build_decision_index(*decisions),
                   total = *total, code = *code, cursor, limit, deadline = budget.deadline,
                   checks = context.catalog_checks, trier = context.open_trier]() -> ReadResult {
    const run::RunRecord& record = *kept;
    // One file for the whole call: every open checks it is still the file first opened, and
    // none reaches past the call's deadline.
    results::ResultsFile file(path, deadline, checks, trier);
    auto portion = walk_breaks(index, file, record, code, cursor, limit);
    if (!portion) return forward_error(portion);

    // The count and the sentence are taken before the breaks are moved into the answer, which
    // leaves the portion without them.
    const std::uint64_t returned = portion->breaks.size();
    std::string bound = bound_sentence(*portion, limit, cursor, total, code);
    nlohmann::json answer = {
        {"run", run},
        {"reason", code ? nlohmann::json(reason_name(*code)) : nlohmann::json(nullptr)},
        {"total", total},
        {"returned", returned},
        {"cursor", cursor},
        {"next_cursor",
         portion->next_cursor ? nlohmann::json(*portion->next_cursor) : nlohmann::json(nullptr)},
        {"bound", std::move(bound)},
        {"breaks", std::move(portion->breaks)},
    };
    return ReadAnswer{.answer = std::move(answer), .listed = returned};
  });
}

}  // namespace pelcro
