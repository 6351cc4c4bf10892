/*
 * Writes a run's figures straight into one string of JSON text, without building a JSON object
 * first. The run is resolved to its row and record, the breaks are counted, and the append helpers
 * then add their arrays to the same string in turn. Keys are written in alphabetical order at each
 * level, the order nlohmann::json gives an object by default, so a new key belongs in its
 * alphabetical place.
 */
#include "agent/read_run_summary.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

// Every filter count of every exclusion by index; equal indexes keep the record's order.
std::vector<const run::FilterCount*> excluded_by(const run::RunRecord& record) {
  // The pointers lead into `record`, which must outlive the list and stay unchanged. Counts are
  // not merged: indexes 1 and 2 from one exclusion and 1 from the next come out as 1, 1, 2, with
  // the first exclusion's 1 ahead.
  std::vector<const run::FilterCount*> counts;
  for (const run::ExcludedFigure& exclusion : record.excluded) {
    for (const run::FilterCount& count : exclusion.filters) counts.push_back(&count);
  }
  std::stable_sort(
      counts.begin(), counts.end(),
      [](const run::FilterCount* a, const run::FilterCount* b) { return a->index < b->index; });
  return counts;
}

void append_excluded_by(const std::vector<const run::FilterCount*>& counts, std::string& out) {
  out += '[';
  std::string reason;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ',';
    reason.clear();
    // The input and the filter's text become one sentence: input "bank" with "amount > 0" gives
    // "bank: amount > 0".
    reason += counts[i]->input;
    reason += ": ";
    reason += counts[i]->fails;
    ObjectText count(out);
    append_json_string(reason, count.key("reason"));
    append_json_number(counts[i]->rows, count.key("rows"));
    count.close();
  }
  out += ']';
}

void append_sides(const std::vector<run::SideFigures>& sides, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (i > 0) out += ',';
    ObjectText side(out);
    append_json_string(sides[i].input, side.key("input"));
    append_json_number(sides[i].items, side.key("items"));
    append_json_number(sides[i].rows, side.key("rows"));
    append_json_string(sides[i].side, side.key("side"));
    side.close();
  }
  out += ']';
}

// The served names differ from the fields: groups go out as "items" and members as "lines".
void append_reasons(const std::vector<ReasonFigure>& figures, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (i > 0) out += ',';
    ObjectText reason(out);
    append_json_string(reason_name(figures[i].code), reason.key("code"));
    append_json_number(figures[i].groups, reason.key("items"));
    append_json_string(reason_label(figures[i].code), reason.key("label"));
    append_json_number(figures[i].members, reason.key("lines"));
    reason.close();
  }
  out += ']';
}

}  // namespace

std::vector<ReasonFigure> reason_counts(const run::RunRecord& record) {
  std::vector<ReasonFigure> out;
  // `n` is a code, not an index, so it starts at 1 and includes the size itself. This relies on
  // the codes running without a gap, one for each label.
  for (std::size_t n = 1; n <= kReasonLabels.size(); ++n) {
    const ReasonCode code = static_cast<ReasonCode>(n);
    const run::ReasonCount* entry = run::find_reason(record, reason_name(code));
    // An entry with zero groups is dropped like a missing one, whatever its members say.
    if (entry == nullptr || entry->groups == 0) continue;
    out.push_back({code, entry->groups, entry->members});
  }
  return out;
}

std::expected<std::string, CoreError> run_summary(std::string_view run, const RunRow& row,
                                                  const run::RunRecord& record) {
  // Has to come before the two look-ups below, which dereference find_reason's pointer unchecked;
  // for a code without an entry that pointer is null.
  auto breaks = run::count_breaks(record, run);
  if (!breaks) return forward_error(breaks);
  // count_breaks found both entries.
  const std::uint64_t matched = run::find_reason(record, "matched")->groups;
  const std::uint64_t excluded = run::find_reason(record, "excluded_by_filter")->groups;
  const std::vector<const run::FilterCount*> by = excluded_by(record);

  // A few hundred bytes but for the exclusions' filters and the texts.
  std::string out;
  out.reserve(1024);
  ObjectText answer(out);
  append_json_number(*breaks, answer.key("breaks"));
  append_json_string(row.config_hash, answer.key("config_hash"));
  append_json_number(excluded, answer.key("excluded"));
  // With no filter counts the key is left out altogether, whereas "reasons" and "sides" are
  // written as [] when empty.
  if (!by.empty()) append_excluded_by(by, answer.key("excluded_by"));
  append_json_number(record.groups, answer.key("groups"));
  append_json_number(matched, answer.key("matched"));
  append_json_number(record.reason_set_version, answer.key("reason_set_version"));
  append_reasons(reason_counts(record), answer.key("reasons"));
  append_json_string(record.reconciliation, answer.key("reconciliation"));
  append_json_string(run, answer.key("run"));
  append_sides(record.sides, answer.key("sides"));
  append_json_string(row.state, answer.key("state"));
  if (row.superseded_by) {
    append_json_string(*row.superseded_by, answer.key("superseded_by"));
  } else {
    // Appended raw to the string that key() returns, because append_json_string would write the
    // quoted text "null" instead of a JSON null.
    answer.key("superseded_by") += "null";
  }
  answer.close();
  return out;
}

std::expected<std::string, CoreError> read_run_summary(const WorkspaceContext& context,
                                                       std::string_view run) {
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  // `done` holds on to the row and record while the text is built from them.
  return run_summary(run, done->row, *done->record);
}

ReadResult serve_read_run_summary(AgentSession& session, const nlohmann::json& arguments,
                                  const QueryBudget&) {
  auto answer = read_run_summary(session.context(), argument_text(arguments, "run"));
  if (!answer) return forward_error(answer);
  // The finished text travels in `text`, so `answer` stays null.
  return ReadAnswer{.answer = nullptr, .text = std::move(*answer)};
}

}  // namespace pelcro
