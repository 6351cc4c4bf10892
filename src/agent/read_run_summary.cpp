#include "agent/read_run_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

// Every filter count of every exclusion by index; equal indexes keep the record's order.
nlohmann::json excluded_by(const run::RunRecord& record) {
  std::vector<const run::FilterCount*> counts;
  for (const run::ExcludedFigure& exclusion : record.excluded) {
    for (const run::FilterCount& count : exclusion.filters) counts.push_back(&count);
  }
  std::stable_sort(
      counts.begin(), counts.end(),
      [](const run::FilterCount* a, const run::FilterCount* b) { return a->index < b->index; });
  nlohmann::json out = nlohmann::json::array();
  for (const run::FilterCount* count : counts) {
    out.push_back(
        {{"reason", fmt::format("{}: {}", count->input, count->fails)}, {"rows", count->rows}});
  }
  return out;
}

}  // namespace

std::vector<ReasonFigure> reason_counts(const run::RunRecord& record) {
  std::vector<ReasonFigure> out;
  for (std::size_t n = 1; n <= kReasonLabels.size(); ++n) {
    const ReasonCode code = static_cast<ReasonCode>(n);
    const run::ReasonCount* entry = run::find_reason(record, reason_name(code));
    if (entry == nullptr || entry->groups == 0) continue;
    out.push_back({code, entry->groups, entry->members});
  }
  return out;
}

std::expected<nlohmann::json, CoreError> run_summary(std::string_view run, const RunRow& row,
                                                     const run::RunRecord& record) {
  auto breaks = run::count_breaks(record, run);
  if (!breaks) return forward_error(breaks);
  // count_breaks found both entries.
  const std::uint64_t matched = run::find_reason(record, "matched")->groups;
  const std::uint64_t excluded = run::find_reason(record, "excluded_by_filter")->groups;

  nlohmann::json sides = nlohmann::json::array();
  for (const run::SideFigures& side : record.sides) {
    sides.push_back(
        {{"side", side.side}, {"input", side.input}, {"rows", side.rows}, {"items", side.items}});
  }
  nlohmann::json reasons = nlohmann::json::array();
  for (const ReasonFigure& figure : reason_counts(record)) {
    reasons.push_back({{"code", reason_name(figure.code)},
                       {"label", reason_label(figure.code)},
                       {"items", figure.groups},
                       {"lines", figure.members}});
  }
  nlohmann::json answer = {
      {"run", run},
      {"reconciliation", record.reconciliation},
      {"state", row.state},
      {"config_hash", row.config_hash},
      {"reason_set_version", record.reason_set_version},
      {"sides", std::move(sides)},
      {"groups", record.groups},
      {"matched", matched},
      {"breaks", *breaks},
      {"excluded", excluded},
      {"reasons", std::move(reasons)},
      {"superseded_by",
       row.superseded_by ? nlohmann::json(*row.superseded_by) : nlohmann::json(nullptr)},
  };
  if (nlohmann::json by = excluded_by(record); !by.empty()) answer["excluded_by"] = std::move(by);
  return answer;
}

std::expected<nlohmann::json, CoreError> read_run_summary(const WorkspaceContext& context,
                                                          std::string_view run) {
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  return run_summary(run, done->row, *done->record);
}

ReadResult serve_read_run_summary(AgentSession& session, const nlohmann::json& arguments,
                                  const QueryBudget&) {
  auto answer = read_run_summary(session.context(), argument_text(arguments, "run"));
  if (!answer) return forward_error(answer);
  return ReadAnswer{.answer = std::move(*answer)};
}

}  // namespace pelcro
