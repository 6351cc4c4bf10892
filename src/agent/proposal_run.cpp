#include "agent/proposal_run.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "agent/proposal_evidence.hpp"
#include "agent/recon_tools.hpp"
#include "common/digest.hpp"
#include "common/expected.hpp"
#include "store/recon_rows.hpp"
#include "store/runs.hpp"

namespace pelcro {

namespace {

// The newest accepted version of the first reconciliation named exactly `recon`; an id that is
// no reconciliation's name has none here, whatever versions it has.
std::expected<std::optional<std::int64_t>, CoreError> version_by_name(ControlStore& store,
                                                                      std::string_view recon) {
  auto entries = list_recon_entries(store);
  if (!entries) return forward_error(entries);
  for (const ReconEntry& entry : *entries) {
    if (entry.name != recon) continue;
    if (!entry.version) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(*entry.version);
  }
  return std::optional<std::int64_t>{};
}

std::expected<std::vector<std::string>, CoreError> runs_in_progress(ControlStore& store,
                                                                    std::string_view recon) {
  auto runs = read_runs_in_progress(store);
  if (!runs) return forward_error(runs);
  std::vector<std::string> ids;
  for (RunRow& run : *runs) {
    if (run.recon == recon) ids.push_back(std::move(run.id));
  }
  return ids;
}

}  // namespace

std::vector<std::string> run_reads(std::span<const RunPin> pins) {
  std::vector<std::string> reads;
  reads.reserve(pins.size());
  for (const RunPin& pin : pins) {
    reads.push_back(pin.source == PinSource::Live
                        ? fmt::format("{} (read from its source now)", pin.dataset)
                        : fmt::format("{} (staged, newest)", pin.dataset));
  }
  return reads;
}

std::expected<ProposalTarget, CoreError> run_proposal_target(ControlStore& store,
                                                             const RunProposalRequest& request) {
  const std::string& recon = request.recon;
  if (auto known = check_reconciliation(store, recon); !known) return forward_error(known);
  auto run = read_latest_run_request(store, recon);
  if (!run) return forward_error(run);
  const std::string config_hash = digest_hex(run->configuration);
  auto version = version_by_name(store, recon);
  if (!version) return forward_error(version);
  const std::vector<std::string> reads = run_reads(run->pins);
  auto in_progress = runs_in_progress(store, recon);
  if (!in_progress) return forward_error(in_progress);
  return ProposalTarget{.recon = recon,
                        .run = std::nullopt,
                        .evidence = run_evidence(*version, config_hash, reads, *in_progress),
                        .base = run_base(recon, config_hash)};
}

}  // namespace pelcro
