#pragma once
// Model narratives of breaks recorded by the application, and their events. Read-only, on the
// connection and in the transaction the caller holds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

struct RecordedNarrative {
  std::int64_t id = 0;
  std::string recon;
  std::string job;
  std::uint32_t template_version = 0;
  std::uint32_t prompt_version = 0;
  std::string digest;
  std::string run;
  std::string target;
  std::string provider;
  std::string model_name;
  std::string model_version;
  std::optional<std::string> model_checksum;
  std::uint32_t reasons_version = 0;
  std::string inputs;
  std::string output;
  std::string verdict;
  std::string verdict_detail;
  std::string by;
  std::string origin;
  Instant made_at;
};

struct NarrativeEvent {
  std::int64_t id = 0;
  std::int64_t narrative = 0;
  std::string kind;
  std::optional<std::string> text;
  std::string by;
  Instant at;
};

// A reconciliation's narration switch, as a person last set it. Who set it and when are not
// read: a NULL in either must not fail a call that only asks whether narration is on.
struct NarrativeSetting {
  std::int64_t enabled = 0;  // on only when 1
};

RecordedNarrative map_recorded_narrative(Row& row);
NarrativeEvent map_narrative_event(Row& row);

// The narrative recorded for this reconciliation, job, template version and digest, or none.
std::expected<std::optional<RecordedNarrative>, CoreError> find_recorded_narrative(
    ControlStore& store, std::string_view recon, std::string_view job,
    std::uint32_t template_version, std::string_view digest);

// The reconciliation's latest narrative setting (highest id), or none.
std::expected<std::optional<NarrativeSetting>, CoreError> read_narrative_setting(
    ControlStore& store, std::string_view recon);

// The narrative's events, by id.
std::expected<std::vector<NarrativeEvent>, CoreError> read_narrative_events(
    ControlStore& store, std::int64_t narrative_id);

}  // namespace pelcro
