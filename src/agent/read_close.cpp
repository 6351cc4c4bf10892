#include "agent/read_close.hpp"

#include <optional>
#include <string>
#include <utility>

#include "agent/tool_arguments.hpp"
#include "certify/close.hpp"
#include "certify/coverage.hpp"
#include "certify/periods.hpp"
#include "common/expected.hpp"

namespace pelcro {

std::expected<nlohmann::json, CoreError> read_close(const WorkspaceContext& workspace,
                                                    const certify::LocalZone& zone,
                                                    const nlohmann::json& arguments) {
  // The period served is taken from this list, its events and stored closes read once. A named
  // period's close is the only one kept; the current period is known only once all are read.
  std::optional<std::string> id = optional_argument_text(arguments, "period");
  auto periods = id ? certify::read_cert_periods_keeping(workspace.store, *id)
                    : certify::read_cert_periods(workspace.store, certify::StoredCloses::Kept);
  if (!periods) return forward_error(periods);
  nlohmann::json listed = nlohmann::json::array();
  for (const certify::CertPeriod& period : *periods) {
    listed.push_back({{"id", period.id},
                      {"label", period.label},
                      {"state", certify::period_state_word(period.state())}});
  }
  nlohmann::json answer = {{"periods", std::move(listed)}, {"period", nullptr}};

  if (!id) {
    // The periods just read are the current period's candidates: one snapshot, read once.
    const Day today = zone.day_of(workspace.clock.now());
    const certify::CertPeriod* current = certify::choose_current_period(*periods, today);
    if (current == nullptr) return answer;
    id = current->id;
  }
  auto close = certify::serve_read_close(workspace, zone, *id, *periods);
  if (!close) return forward_error(close);
  answer["period"] = std::move(*close);
  return answer;
}

ReadResult serve_read_close(AgentSession& session, const nlohmann::json& arguments,
                            const QueryBudget&) {
  auto answer = read_close(session.context(), session.local_zone, arguments);
  if (!answer) return forward_error(answer);
  return ReadAnswer{.answer = std::move(*answer)};
}

}  // namespace pelcro
