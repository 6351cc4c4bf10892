#include "agent/proposal_run.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "agent/proposal_evidence.hpp"
#include "agent/recon_tools.hpp"
#include "common/digest.hpp"
#include "common/expected.hpp"
#include "staging/staged_dataset.hpp"
#include "store/recon_rows.hpp"
#include "store/runs.hpp"

namespace pelcro {

namespace {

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

// The staged dataset a pin names by its label (the name alone for the newest dataset of that
// name), the first in name, id order; none when no dataset has that label.
const StagedDatasetRow* dataset_of_label(std::span<const StagedDatasetRow> rows,
                                         std::string_view label) {
  for (const StagedDatasetRow& row : rows) {
    if (!label.starts_with(row.name)) continue;
    if (staging::dataset_label(row, rows) == label) return &row;
  }
  return nullptr;
}

// Per input, in order, the newest staged version the run would read: none for an input read
// live, or one whose dataset has no kept version or is not staged.
std::expected<std::vector<StagedInput>, CoreError> staged_inputs(ControlStore& store,
                                                                 std::span<const RunPin> pins) {
  std::vector<StagedInput> inputs;
  inputs.reserve(pins.size());
  std::optional<std::vector<StagedDatasetRow>> datasets;
  for (const RunPin& pin : pins) {
    StagedInput input{.dataset = pin.dataset, .version = std::nullopt};
    if (pin.source == PinSource::NewestStaged) {
      if (!datasets) {
        auto rows = read_staged_datasets(store);
        if (!rows) return forward_error(rows);
        datasets = std::move(*rows);
      }
      if (const StagedDatasetRow* dataset = dataset_of_label(*datasets, pin.dataset)) {
        auto version = read_newest_kept_version(store, dataset->id);
        if (!version) return forward_error(version);
        input.version = *version;
      }
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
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
  // The text names one reconciliation, and everything measured is that one's: its version,
  // the configuration its run would take, its runs.
  auto recon = resolve_reconciliation(store, request.recon);
  if (!recon) return forward_error(recon);
  auto run = read_latest_run_request(store, recon->id);
  if (!run) return forward_error(run);
  const std::string config_hash = digest_hex(run->configuration);
  const std::optional<std::int64_t> version =
      recon->version ? std::optional<std::int64_t>(*recon->version) : std::nullopt;
  const std::vector<std::string> reads = run_reads(run->pins);
  auto in_progress = runs_in_progress(store, recon->id);
  if (!in_progress) return forward_error(in_progress);

  // A run is part of the base only where the request is taken from it: with an accepted
  // version, a new done run changes nothing the new run would be asked to do.
  auto source = request_source_run(store, recon->id);
  if (!source) return forward_error(source);
  auto inputs = staged_inputs(store, run->pins);
  if (!inputs) return forward_error(inputs);
  const std::optional<std::string> from_run =
      *source ? std::optional<std::string>((*source)->id) : std::nullopt;

  RunProposalRequest measured{.recon = recon->id, .note = request.note};
  return ProposalTarget{
      .recon = recon->id,
      .run = std::nullopt,
      .evidence = run_evidence(RunMeasure{.version = version,
                                          .config_hash = config_hash,
                                          .from_run = from_run,
                                          .inputs = *inputs,
                                          .reads = reads,
                                          .in_progress = *in_progress}),
      .base = run_base(request.recon, config_hash),
      .proposed_on = run_proposed_on(config_hash, from_run, *inputs),
      .measured = Request(std::move(measured)),
      .pending_of = recon->id,
  };
}

}  // namespace pelcro
