#pragma once
// The narration request of one item of a done run: the payload a "narrate-break" job is given
// for it (the primary reason, the two side labels and the numbered evidence), rebuilt byte for
// byte so that its digest finds the narrative recorded for exactly this evidence.
//
//   auto request = build_narration(context, "run-0002", 17);
//   request->digest     // 64 lowercase hexadecimal digits over the digest text
//   request->evidence   // e1 "reason", e2 "present on", then keys, columns, balances, history
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "review/narration_job.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::run {
struct RunRecord;
}

namespace pelcro::review {

struct ItemReview;
struct ItemComparison;

// One item of evidence, and what it rests on ("reason", "keys", "column:{}",
// "balance:{}:{}" or "register"); the anchor never enters the payload.
struct EvidenceItem {
  std::string id{};  // "e1", "e2", ... in list order
  std::string label{};
  std::string text{};
  std::string anchor{};
  friend bool operator==(const EvidenceItem&, const EvidenceItem&) = default;
};

struct NarrationRequest {
  const ModelJob* job = nullptr;  // narrate_break_job()
  std::string recon{};            // the run record's reconciliation
  std::string run{};              // as the caller gave it
  std::string target{};           // "item:{item}"
  std::string code{};             // the primary reason's code name
  std::vector<EvidenceItem> evidence{};
  nlohmann::json payload{};  // reason, sides, evidence
  std::string digest{};
  std::uint32_t reason_set_version = 0;
};

// The evidence of a reviewed item, in payload order: the reason and where the item has
// members, then each key, each compared column's sides, difference and tolerance, each
// balance's totals and nett, and the history the run's tracked break recorded (its stored
// value, counterparty and ratio). `history` is that tracked sighting, or none.
struct TrackedHistory {
  std::string value{};  // stored_values_text of its values; "" gives no item
  std::optional<std::string> counterparty{};
  std::optional<std::string> ratio{};
};
std::vector<EvidenceItem> narration_evidence(const ItemReview& review,
                                             const ItemComparison& comparison,
                                             const std::optional<TrackedHistory>& history);

// The tracked history of the run's item: the run's own sighting of the break it saw as that
// group (none when it saw none). Fails with the store's error or the stored values' error.
std::expected<std::optional<TrackedHistory>, CoreError> read_tracked_history(ControlStore& store,
                                                                             std::string_view run,
                                                                             std::int64_t item);

// The request of a reviewed item, `comparison` being that of the review's group and `record`
// the run record the review was built from. Reads the tracked history of an item of the results
// (a made item has none); fails with its errors or the template check's.
std::expected<NarrationRequest, CoreError> narration_of_review(
    ControlStore& store, std::string_view run, std::int64_t item, const run::RunRecord& record,
    const ItemReview& review, const ItemComparison& comparison);
// The same with the tracked history already read (none for a made item); reads no database.
std::expected<NarrationRequest, CoreError> narration_of_review(
    const std::optional<TrackedHistory>& history, std::string_view run, std::int64_t item,
    const run::RunRecord& record, const ItemReview& review, const ItemComparison& comparison);

// Reviews the item afresh (review_item) and builds its request; the first error met is the
// result.
std::expected<NarrationRequest, CoreError> build_narration(const WorkspaceContext& context,
                                                           std::string_view run, std::int64_t item);

// The payload's fields under the job's template, and the digest text and digest over them.
std::expected<std::string, CoreError> payload_digest_text(const ModelJob& job,
                                                          const nlohmann::json& payload);

}  // namespace pelcro::review
