/*
 * Builds the request for a new run, from the newest accepted configuration version or from the
 * JSON request an earlier run stored. read_latest_run_request asks request_source_run which
 * applies: no run leads to default_run_request, while a run's request goes through
 * read_stored_request and is copied with its pins loosened. A stored request is used only if the
 * whole text reads.
 */
#include "agent/run_request.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/document.hpp"
#include "common/expected.hpp"
#include "common/machine.hpp"
#include "staging/config_version.hpp"
#include "staging/document_values.hpp"
#include "store/recon_rows.hpp"
#include "store/runs.hpp"

namespace pelcro {

// Of these three members, read_latest_run_request uses name and live and drops version.
doc::Status read(doc::Reader& r, StoredPin& out) {
  return r.read_struct("struct StoredPin",
                       {doc::field("name", out.name), doc::field("live", out.live),
                        doc::field("version", out.version)});
}

namespace {

// The named values: an object of strings. Unlike a map read elsewhere, a name given twice
// makes the request unreadable, as a member given twice does.
doc::Status read_values(doc::Reader& r, std::map<std::string, std::string>& out) {
  // A name left in the map from before would be reported as a duplicate of the document's own.
  out.clear();
  return r.read_object("a map", [&](std::string_view name) -> doc::Status {
    auto value = r.read_string();
    if (!value) return forward_error(value);
    // try_emplace keeps the first value and reports false for a repeated name, so
    // {"a":"1","a":"2"} fails at the second a instead of one value silently winning.
    if (!out.try_emplace(std::string(name), std::move(*value)).second) {
      return std::unexpected(doc::duplicate_field(name));
    }
    return {};
  });
}

doc::Status read_stored(doc::Reader& r, Stored& out) {
  using doc::field;
  using staging::field_with;
  return r.read_struct(
      "struct Stored",
      {field("pins", out.pins), field_with<staging::read_staging_choice_into>("stage", out.stage),
       field("sources", out.sources), field("memory_bytes", out.memory_bytes),
       field("memory_source", out.memory_source), field("threads", out.threads),
       field("replay_of", out.replay_of), field("run_date", out.run_date),
       field("reporting_date", out.reporting_date),
       field_with<read_values>("values", out.values, doc::Presence::defaulted)});
}

// Serves both a run with no stored request and one whose text does not read. The argument is the
// run's id, not the reconciliation's.
CoreError unkept_request(std::string_view run) {
  return CoreError::refusal(fmt::format(
      "{} was recorded before runs kept their request; start a new run with plx run", run));
}

}  // namespace

std::expected<Stored, JsonError> read_stored_request(std::string_view text) {
  // The application writes its request and pins as objects by member name; an array of their
  // fields by position is no request it wrote, so it does not read as one.
  return doc::read_document(
      text,
      [](doc::Reader& r) -> std::expected<Stored, JsonError> {
        Stored stored;
        if (auto s = read_stored(r, stored); !s) return forward_error(s);
        return stored;
      },
      doc::ReadOptions{.records = doc::RecordForm::by_name});
}

std::expected<std::optional<RunRow>, CoreError> request_source_run(ControlStore& store,
                                                                   std::string_view recon) {
  auto version = read_version_row(store, recon, std::nullopt);
  if (!version) return forward_error(version);
  // The empty result is a success, not a failure: it sends the caller to default_run_request.
  if (*version) return std::optional<RunRow>();
  auto run = read_latest_done_run(store, recon);
  // Returns on a failure as well as on a done run; only a successful, empty read goes on to the
  // latest run. A reconciliation whose runs all failed still yields one to repeat.
  if (!run || *run) return run;
  return read_latest_run(store, recon);
}

std::expected<RunRequest, CoreError> read_latest_run_request(ControlStore& store,
                                                             std::string_view recon) {
  auto run = request_source_run(store, recon);
  if (!run) return forward_error(run);
  if (!*run) return default_run_request(store, recon);
  const RunRow& latest = **run;

  // Whatever is wrong with the stored request, it is never partly used, and the reader's own
  // words are not what the agent needs to hear.
  if (!latest.request) return std::unexpected(unkept_request(latest.id));
  auto stored = read_stored_request(*latest.request);
  if (!stored) return std::unexpected(unkept_request(latest.id));

  // The configuration is found through the hash on the run's row, since the stored request has no
  // member for it.
  auto configuration = read_prepared_config(store, latest.config_hash);
  if (!configuration) return forward_error(configuration);
  if (!*configuration) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{}'s configuration is not kept", latest.id)));
  }

  // The texts are moved out of stored, so of its members only the pins are read after this.
  // replay_of is none even when the stored request had one, so repeating a replay does not make
  // another.
  RunRequest request{
      .configuration = std::move(**configuration),
      .pins = {},
      .memory_source = std::move(stored->memory_source),
      .memory_bytes = stored->memory_bytes,
      .threads = stored->threads,
      .stage = stored->stage,
      .values = std::move(stored->values),
      .sources = std::move(stored->sources),
      .run_date = std::move(stored->run_date),
      .reporting_date = std::move(stored->reporting_date),
      .replay_of = std::nullopt,
  };
  // A pinned version is not kept: a new run reads the newest.
  request.pins.reserve(stored->pins.size());
  // A pin for dataset a with live false and version 3 becomes a from NewestStaged; with live true
  // it stays Live whatever its version. The order of the pins is kept.
  for (StoredPin& pin : stored->pins) {
    request.pins.push_back(RunPin{
        .dataset = std::move(pin.name),
        .source = pin.live ? PinSource::Live : PinSource::NewestStaged,
    });
  }
  // Tested on request because stored's text was moved away above. The stored figure is replaced
  // only for "default"; with another source it is carried over as it stands.
  if (request.memory_source == "default") request.memory_bytes = machine_default_memory();
  return request;
}

std::expected<RunRequest, CoreError> default_run_request(ControlStore& store,
                                                         std::string_view recon) {
  auto version = staging::read_recon_version(store, recon, std::nullopt);
  if (!version) return forward_error(version);
  RunRequest request{
      .configuration = std::move(version->config),
      .pins = {},
      .memory_source = "default",
      .memory_bytes = machine_default_memory(),
      .threads = std::nullopt,
      .stage = StagingChoice::always,
      .values = {},
      .sources = std::nullopt,
      .run_date = std::nullopt,
      .reporting_date = std::nullopt,
      .replay_of = std::nullopt,
  };
  request.pins.reserve(version->datasets.size());
  // The names are moved out of version, so its datasets are spent after this loop.
  for (std::string& dataset : version->datasets) {
    request.pins.push_back(
        RunPin{.dataset = std::move(dataset), .source = PinSource::NewestStaged});
  }
  return request;
}

}  // namespace pelcro
