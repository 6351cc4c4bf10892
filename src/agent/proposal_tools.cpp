#include "agent/proposal_tools.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/list_runs.hpp"
#include "agent/proposal_request.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "store/proposal_rows.hpp"

namespace pelcro {

nlohmann::json proposal_page_json(std::vector<ProposalView> page, std::uint64_t total,
                                  std::uint32_t offset, std::uint32_t returned,
                                  std::string_view bound) {
  nlohmann::json proposals = nlohmann::json::array();
  for (ProposalView& view : page) proposals.push_back(proposal_json(std::move(view)));
  return {
      {"proposals", std::move(proposals)},
      {"total", total},
      {"offset", offset},
      {"returned", returned},
      {"bound", bound},
  };
}

ReadResult serve_list_proposals(AgentSession& session, const nlohmann::json& arguments,
                                const QueryBudget&) {
  // A state name the program does not know filters nothing (the schema admits only the five).
  std::optional<ProposalState> state;
  if (auto name = optional_argument_text(arguments, "state")) {
    state = proposal_state_from_name(*name);
  }
  const bool mine = argument_flag(arguments, "mine");
  auto window = page_window(arguments);
  if (!window) return forward_error(window);

  auto names = connection_summaries(session.read_store);
  if (!names) return forward_error(names);
  auto rows = ProposalCursor::open(session.read_store, ProposalCondition::All, {});
  if (!rows) return forward_error(rows);

  // Every row is checked as it is stepped, in place, since any that cannot be viewed fails the
  // call, but only the rows of the portion are copied and viewed. A row that cannot be read
  // fails the call even after a check failed, as it would were every row read before any is
  // checked.
  std::vector<ProposalView> page;
  std::uint64_t total = 0;
  std::optional<CoreError> unviewable;
  for (;;) {
    auto row = rows->next_cells();
    if (!row) return forward_error(row);
    if (!*row) break;
    if (unviewable) continue;
    auto shown = checked_proposal_state(session.read_store, **row);
    if (!shown) {
      unviewable = std::move(shown.error());
      continue;
    }
    if (mine && (*row)->connection != session.connection_id) continue;
    if (state && *shown != *state) continue;
    if (total >= window->offset && page.size() < window->limit) {
      auto view = proposal_view(session.read_store, *names, row_of(**row));
      if (!view) {
        unviewable = std::move(view.error());
        continue;
      }
      page.push_back(std::move(*view));
    }
    ++total;
  }
  if (unviewable) return std::unexpected(std::move(*unviewable));

  const auto returned = static_cast<std::uint32_t>(page.size());
  return ReadAnswer{
      .answer = proposal_page_json(
          std::move(page), total, window->offset, returned,
          page_sentence("proposals", window->offset, returned, total, window->limit)),
      .listed = returned,
  };
}

ReadResult serve_read_proposal(AgentSession& session, const nlohmann::json& arguments,
                               const QueryBudget&) {
  auto view = find_proposal(session.read_store, argument_whole_number(arguments, "proposal"));
  if (!view) return forward_error(view);
  return ReadAnswer{.answer = {{"proposal", proposal_json(*view)}}, .listed = 1};
}

}  // namespace pelcro
