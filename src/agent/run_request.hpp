#pragma once
// What a new run of a reconciliation would be asked to do, for request_run's evidence. A
// reconciliation with an accepted configuration version runs its newest version with every
// input from its newest staged version; one without runs again the way its latest run was
// asked for, from the request that run stored and the configuration text it prepared.
//
// The stored request is the application's document in the run table's request column; this
// program only reads it. Everything reads the read-only connection inside the caller's
// transaction.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/runs.hpp"
#include "values/time.hpp"

namespace pelcro {

// One input of a stored request: the dataset's name, whether it was read live from its source,
// and the staged version pinned, if any.
struct StoredPin {
  std::string name{};
  bool live = false;
  std::optional<std::uint32_t> version{};
  friend bool operator==(const StoredPin&, const StoredPin&) = default;
};

// The stored request of a run: one JSON object, members in any order, other members skipped.
struct Stored {
  std::vector<StoredPin> pins{};
  StagingChoice stage = StagingChoice::always;
  std::optional<std::string> sources{};
  std::uint64_t memory_bytes = 0;
  std::string memory_source{};  // "default" when the figure was the machine's default
  std::optional<std::uint32_t> threads{};
  std::optional<std::string> replay_of{};
  std::optional<std::string> run_date{};
  std::optional<std::string> reporting_date{};
  std::map<std::string, std::string> values{};  // absent reads as empty
  friend bool operator==(const Stored&, const Stored&) = default;
};

// Reads a stored request. A required member missing, a member given twice (a named value
// too), a value of another type, the request or a pin written as an array of its fields, text
// after the document or nesting deeper than 128 fail it.
std::expected<Stored, JsonError> read_stored_request(std::string_view text);

// Where a new run reads one input.
enum class PinSource : std::uint8_t {
  Live,          // from its source, now
  NewestStaged,  // its newest staged version
};

struct RunPin {
  std::string dataset{};
  PinSource source = PinSource::NewestStaged;
  friend bool operator==(const RunPin&, const RunPin&) = default;
};

// What a new run of the reconciliation would be asked to do.
struct RunRequest {
  std::string configuration{};
  std::vector<RunPin> pins{};
  std::string memory_source{};
  std::uint64_t memory_bytes = 0;
  std::optional<std::uint32_t> threads{};
  StagingChoice stage = StagingChoice::always;
  std::map<std::string, std::string> values{};
  std::optional<std::string> sources{};
  std::optional<std::string> run_date{};
  std::optional<std::string> reporting_date{};
  std::optional<std::string> replay_of{};  // always none in a request made here
  friend bool operator==(const RunRequest&, const RunRequest&) = default;
};

// The run whose stored request a new run of `recon` repeats: none when it has an accepted
// version (no run is read), else its latest done run, else its latest run, else none.
std::expected<std::optional<RunRow>, CoreError> request_source_run(ControlStore& store,
                                                                   std::string_view recon);

// The request of a new run of `recon` (its id): the default one when request_source_run gives
// no run (which then refuses without an accepted version), else that run's. Refuses a run whose
// stored request is NULL or does not read ("{} was recorded before runs kept their request; start a
// new run with plx run") and one whose configuration text is not kept ("{}'s configuration is not
// kept"). A stored memory_source of exactly "default" takes the machine's default memory figure,
// read now.
std::expected<RunRequest, CoreError> read_latest_run_request(ControlStore& store,
                                                             std::string_view recon);

// The request of a run of the newest accepted version of `recon`: every input from its newest
// staged version, the machine's default memory, staging always, nothing else set. Refuses as
// reading the version does ("{} has no accepted version", "no dataset {}", ...).
std::expected<RunRequest, CoreError> default_run_request(ControlStore& store,
                                                         std::string_view recon);

}  // namespace pelcro
