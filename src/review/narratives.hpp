#pragma once
// What open_break may show of a model's narrative for one item: whether narration is on for
// the reconciliation, and the narrative recorded for exactly the evidence the narration request
// rebuilds (found by its digest), shown or withheld. A withheld narrative's words are never
// passed on; only its verdict and the sentence saying why are.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "review/narration.hpp"
#include "store/core_error.hpp"
#include "store/narrative_rows.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::review {

struct Correction {
  std::string text{};  // "" for a NULL event text
  std::string by{};
  std::int64_t at = 0;  // as stored
  friend bool operator==(const Correction&, const Correction&) = default;
};

// A recorded narrative as the view shows it.
struct ShownNarrative {
  std::int64_t id = 0;
  std::string provider{};
  std::string model{};
  std::string model_version{};
  std::optional<std::string> model_checksum{};
  std::uint32_t reasons_version = 0;
  std::int64_t made_at = 0;  // as stored
  std::string made_by{};
  // The latest event's kind (highest id); "offered" without events.
  std::string status{};
  std::optional<std::pair<std::string, std::int64_t>> decided{};  // the latest event's by and at
  // Shown: the output's "text" trimmed of Unicode white space ("" when not a text). Withheld: none.
  std::optional<std::string> text{};
  // The latest correction's text when there is one, whatever the verdict; else `text`.
  std::optional<std::string> shown{};
  std::vector<std::string> cites{};  // shown only; else empty
  std::vector<Correction> corrections{};
  std::vector<std::string> covers{};
  std::vector<std::string> not_covered{};
  friend bool operator==(const ShownNarrative&, const ShownNarrative&) = default;
};

struct NarrativeView {
  std::string recon{};
  std::string run{};
  std::string target{};
  bool enabled = true;
  // "off", "none", "withheld", "offered", or the latest event's kind of a shown narrative.
  std::string state{};
  // Withheld: "A model's explanation was withheld: {verdict_detail}. It is kept and counted,
  // and never shown." and the verdict (possibly empty); none otherwise.
  std::optional<std::string> said{};
  std::optional<std::string> withheld{};
  std::string code{};
  std::vector<EvidenceItem> evidence{};
  std::optional<ShownNarrative> narrative{};
  friend bool operator==(const NarrativeView&, const NarrativeView&) = default;
};

// The elements of an array whose elements are all texts; empty for anything else.
std::vector<std::string> text_list(const nlohmann::json& value);

// Whether narration is on: no setting row, or the latest one's enabled equal to 1.
bool narration_enabled(const std::optional<NarrativeSetting>& latest);

// The view of a request from what the store holds: the latest setting, and the narrative
// recorded for the request with its parsed output and its events in id order.
struct Recorded {
  const RecordedNarrative* row = nullptr;
  const nlohmann::json* output = nullptr;
  const std::vector<NarrativeEvent>* events = nullptr;
};
NarrativeView narrative_view(const NarrationRequest& request, bool enabled,
                             std::optional<Recorded> recorded);

// The view of the request: reads the reconciliation's latest setting, looks the narrative up
// by reconciliation, job, template version 2 and digest, parses its output (not JSON: the
// JSON reader's error) and reads its events. The store's errors pass on.
std::expected<NarrativeView, CoreError> read_narratives(ControlStore& store,
                                                        const NarrationRequest& request);

// build_narration, then the view of its request.
std::expected<NarrativeView, CoreError> read_narratives(const WorkspaceContext& context,
                                                        std::string_view run, std::int64_t item);

// The view as open_break shows it under "narrative".
nlohmann::json narrative_json(const NarrativeView& view);

}  // namespace pelcro::review
