#include "agent/recon_tools.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/expected.hpp"
#include "common/text.hpp"
#include "store/recon_rows.hpp"
#include "values/time.hpp"

namespace pelcro {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json run_entry_json(const RunRow& run) {
  return {
      {"id", run.id},
      {"state", run.state},
      {"queued_at", format_instant(run.queued_at)},
      {"finished_at", run.finished_at ? nlohmann::json(format_instant(*run.finished_at))
                                      : nlohmann::json(nullptr)},
      {"requested_by", or_null(run.requested_by)},
      {"origin", or_null(run.origin)},
      {"config_hash", run.config_hash},
      {"matched", or_null(run.matched)},
      {"breaks", or_null(run.breaks)},
      {"superseded_by", or_null(run.superseded_by)},
      {"error", or_null(run.error)},
  };
}

std::expected<ReconEntry, CoreError> resolve_reconciliation(ControlStore& store,
                                                            std::string_view recon) {
  auto entries = list_recon_entries(store);
  if (!entries) return forward_error(entries);
  // An id names one reconciliation, a name may name several, and the versions and runs are
  // held under the id: so the text is read as an id first, as the version rows read it.
  for (ReconEntry& entry : *entries) {
    if (entry.id == recon) return std::move(entry);
  }
  for (ReconEntry& entry : *entries) {
    if (entry.name == recon) return std::move(entry);
  }
  return std::unexpected(CoreError::refusal(
      fmt::format("this workspace has no reconciliation “{}”; list_reconciliations names them",
                  text::visible_text(recon))));
}

std::expected<void, CoreError> check_reconciliation(ControlStore& store, std::string_view recon) {
  if (auto found = resolve_reconciliation(store, recon); !found) return forward_error(found);
  return {};
}

ReadResult serve_list_reconciliations(AgentSession& session, const nlohmann::json&,
                                      const QueryBudget&) {
  ControlStore& store = session.read_store;
  auto entries = list_recon_entries(store);
  if (!entries) return forward_error(entries);
  // std::string orders by unsigned bytes. Entries come in id order, so where two
  // reconciliations share a name the later one's version is the one kept.
  std::map<std::string, std::optional<std::uint32_t>> keys;
  for (ReconEntry& entry : *entries) keys.insert_or_assign(std::move(entry.name), entry.version);
  auto ids = read_recon_ids(store);
  if (!ids) return forward_error(ids);
  // Runs name their reconciliation by whichever the person used, so an id that is no
  // reconciliation's name is listed on its own, without a version.
  for (std::string& id : *ids) keys.try_emplace(std::move(id), std::nullopt);

  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, version] : keys) {
    auto latest = build_run_query(store, key, RunFilter{.limit = 1, .offset = 0});
    if (!latest) return forward_error(latest);
    auto current = read_current_run(store, key, "");
    if (!current) return forward_error(current);
    list.push_back({
        {"name", key},
        {"version", or_null(version)},
        {"latest_run",
         latest->runs.empty() ? nlohmann::json(nullptr) : run_entry_json(latest->runs.front())},
        {"current_run", *current ? nlohmann::json((*current)->id) : nlohmann::json(nullptr)},
    });
  }
  const std::uint64_t listed = list.size();
  return ReadAnswer{.answer = {{"reconciliations", std::move(list)}}, .listed = listed};
}

}  // namespace pelcro
