/*
 * Answers for one reconciliation's runs, a portion at a time, and supplies the paging pieces: the
 * window read from the arguments and the sentence telling where to continue. serve_list_runs
 * settles the window first, then checks the reconciliation, then queries, and the first failure
 * ends the call. Unlike a prepared tool, it reads and answers in one go, with no later step.
 */
#include "agent/list_runs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/recon_tools.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "store/runs.hpp"

namespace pelcro {

namespace {

// Must agree with the default that PageWindow declares for its limit.
constexpr std::uint32_t kDefaultRuns = 20;
constexpr std::uint32_t kMostRuns = 50;

}  // namespace

std::string page_sentence(std::string_view noun, std::uint64_t offset, std::uint64_t returned,
                          std::uint64_t total, std::uint64_t limit) {
  // Offsets and portions are below 2^32 each, so their sum cannot wrap.
  const std::uint64_t reached = offset + returned;
  // With offset 20, 20 returned and 57 in all, 40 are reached, so 17 more follow from offset 40.
  // An offset past the end falls to the other sentence, which also keeps the unsigned subtraction
  // from wrapping.
  if (reached < total) {
    return fmt::format(
        "{} {} served from offset {}, at most {} a call; {} more: call again with offset {}. {} "
        "in all.",
        returned, noun, offset, limit, total - reached, reached, total);
  }
  return fmt::format("{} {} served from offset {}, at most {} a call; none follow. {} in all.",
                     returned, noun, offset, limit, total);
}

std::expected<std::optional<std::uint32_t>, CoreError> limit_argument(
    const nlohmann::json& arguments) {
  return argument_count(arguments, "limit");
}

std::expected<PageWindow, CoreError> page_window(const nlohmann::json& arguments) {
  auto offset = argument_count(arguments, "offset");
  if (!offset) return forward_error(offset);
  auto limit = limit_argument(arguments);
  if (!limit) return forward_error(limit);
  return PageWindow{
      .offset = offset->value_or(0),
      .limit = std::clamp(limit->value_or(kDefaultRuns), std::uint32_t{1}, kMostRuns),
  };
}

ReadResult serve_list_runs(AgentSession& session, const nlohmann::json& arguments,
                           const QueryBudget&) {
  const std::string reconciliation = argument_text(arguments, "reconciliation");
  auto window = page_window(arguments);
  if (!window) return forward_error(window);
  // Checked apart from the query, so that a failed check is reported as an error and not as an
  // empty list of runs.
  if (auto known = check_reconciliation(session.read_store, reconciliation); !known) {
    return forward_error(known);
  }
  auto page = build_run_query(session.read_store, reconciliation,
                              RunFilter{.limit = window->limit, .offset = window->offset});
  if (!page) return forward_error(page);

  nlohmann::json runs = nlohmann::json::array();
  for (const RunRow& run : page->runs) runs.push_back(run_entry_json(run));
  // A negative total is raised to 0 before the cast; as an unsigned number it would be huge and
  // the sentence would promise more runs.
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(page->total, 0));
  const std::uint64_t returned = page->runs.size();
  return ReadAnswer{
      .answer =
          {
              {"reconciliation", reconciliation},
              {"runs", std::move(runs)},
              {"total", total},
              {"offset", window->offset},
              {"returned", returned},
              {"bound", page_sentence("runs", window->offset, returned, total, window->limit)},
          },
      .listed = returned,
  };
}

}  // namespace pelcro
