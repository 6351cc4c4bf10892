/*
 * Turns a reconciliation's name and an optional version number into one JSON answer. The tool
 * entry reads the arguments and hands them to read_configuration, which resolves the name to an
 * id, finds the version asked for, labels its datasets and then walks the version numbers for the
 * history. Each step needs the one before it, and the first failure ends the call, so no partial
 * answer is served.
 */
#include "agent/read_configuration.hpp"

#include <fmt/format.h>

#include <utility>

#include "agent/recon_tools.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "staging/config_version.hpp"
#include "values/time.hpp"

namespace pelcro {

std::expected<nlohmann::json, CoreError> read_configuration(AgentSession& session,
                                                            std::string_view text,
                                                            std::optional<std::uint32_t> version) {
  ControlStore& store = session.read_store;
  auto recon = resolve_reconciliation(store, text);
  if (!recon) return forward_error(recon);
  // Only a view: `recon` has to stay in scope for as long as the version reads below use it.
  const std::string_view reconciliation = recon->id;
  auto found = staging::find_recon_version(store, reconciliation, version);
  if (!found) {
    // Only "has no accepted version" sends the agent to list_reconciliations: the datasets of
    // a version that exists are resolved below and their failures passed on as they are.
    if (!version && found.error().is_refusal()) {
      return std::unexpected(
          CoreError::refusal(fmt::format("{}: only a reconciliation accepted in pelcro has a "
                                         "configuration to read; list_reconciliations names "
                                         "each one's version",
                                         found.error().sentence())));
    }
    return forward_error(found);
  }
  auto asked = staging::label_version_datasets(store, std::move(*found));
  if (!asked) return forward_error(asked);
  // Read apart from the version asked for, which may be older: asking for 2 when 5 is the newest
  // gives the configuration of 2 and five history lines.
  auto newest = staging::read_recon_version(store, reconciliation, std::nullopt);
  if (!newest) return forward_error(newest);

  // Filled oldest first. In the loop, `n != 0` matters only if the newest version is 4294967295:
  // `++n` then wraps to 0, which would still pass `n <= newest->version` and start the count over.
  nlohmann::json versions = nlohmann::json::array();
  // Every number up to the newest must be there: a gap fails the call with that number's
  // refusal rather than leaving a line out.
  for (std::uint32_t n = 1; n != 0 && n <= newest->version; ++n) {
    auto line = staging::read_recon_version(store, reconciliation, n);
    if (!line) return forward_error(line);
    versions.push_back({{"version", line->version},
                        {"config_hash", std::move(line->config_hash)},
                        {"accepted_at", format_instant(line->accepted_at)},
                        {"accepted_by", std::move(line->accepted_by)}});
  }

  return nlohmann::json{
      {"reconciliation", std::move(asked->recon)},
      {"version", asked->version},
      {"config_hash", std::move(asked->config_hash)},
      {"configuration", std::move(asked->config)},
      {"accepted_at", format_instant(asked->accepted_at)},
      {"accepted_by", std::move(asked->accepted_by)},
      {"inputs", std::move(asked->datasets)},
      {"versions", std::move(versions)},
  };
}

ReadResult serve_read_configuration(AgentSession& session, const nlohmann::json& arguments,
                                    const QueryBudget&) {
  // A version that does not read ends the call here, before the store is asked anything.
  auto version = argument_count(arguments, "version");
  if (!version) return forward_error(version);
  auto answer = read_configuration(session, argument_text(arguments, "reconciliation"), *version);
  if (!answer) return forward_error(answer);
  return ReadAnswer{.answer = std::move(*answer)};
}

}  // namespace pelcro
