/*
 * Turns a reviewed item into the request a model job is given: a numbered list of evidence, the
 * JSON payload made from that list and a digest over the payload's templated fields. Control runs
 * from the run record through the review and its comparison to the tracked history, and then into
 * the narration_of_review that takes the history as a value and touches no store. The order of the
 * evidence matters, because ids are handed out by position and the payload carries them. The first
 * error met on the way ends the work and is passed on.
 */
#include "review/narration.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/digest.hpp"
#include "common/expected.hpp"
#include "review/comparison.hpp"
#include "review/digest_text.hpp"
#include "review/item_review.hpp"
#include "review/stored_values.hpp"
#include "run/run_record.hpp"
#include "store/tracked_rows.hpp"

namespace pelcro::review {

namespace {

// Where the review's members are, whatever their role.
std::string present_on(const ItemReview& review) {
  // Streamed members are not in `members`, so these flags set the starting point; without them a
  // fully streamed item would read as "neither side" and its payload would differ from that of the
  // same item held whole.
  bool left = review.streamed_on[0];
  bool right = review.streamed_on[1];
  for (const ReviewMember& m : review.members) {
    (m.side == "left" ? left : right) = true;
  }
  const auto& [l, r] = review.sides;
  if (left && right) return fmt::format("{} and {}", l, r);
  if (left) return fmt::format("{} only", l);
  if (right) return fmt::format("{} only", r);
  return "neither side";
}

// The two labels become a JSON array, left first: nlohmann reads a braced list as an object only
// when its elements are themselves pairs led by a string.
nlohmann::json payload_of(const ItemReview& review, const std::vector<EvidenceItem>& evidence) {
  nlohmann::json items = nlohmann::json::array();
  for (const EvidenceItem& e : evidence)
    items.push_back({{"id", e.id}, {"label", e.label}, {"text", e.text}});
  return {{"reason", {{"code", review.reason.code}, {"sentence", review.reason.sentence}}},
          {"sides", {review.sides[0], review.sides[1]}},
          {"evidence", std::move(items)}};
}

}  // namespace

// Optional values that are not set give no item, so the numbering has no gaps and depends on what
// is there. With one key and an amount of 1200.00 against 1250.00, e1 is the reason, e2 the
// presence, e3 the key, e4 and e5 the two amounts and, when a delta is set, e6 the difference. A
// new item put in before the end renumbers the later ones and so changes the payload.
std::vector<EvidenceItem> narration_evidence(const ItemReview& review,
                                             const ItemComparison& comparison,
                                             const std::optional<TrackedHistory>& history) {
  std::vector<EvidenceItem> out;
  auto add = [&](std::string label, std::string text, std::string anchor) {
    out.push_back(
        {fmt::format("e{}", out.size() + 1), std::move(label), std::move(text), std::move(anchor)});
  };
  const auto& [left, right] = review.sides;
  add("reason", review.reason.sentence, "reason");
  add("present on", present_on(review), "reason");
  // A key without a value still gets an item, with the text "absent", unlike the unset parts of a
  // column below, which are skipped.
  for (const KeyText& key : comparison.keys)
    add("key " + key.column, key.value.value_or("absent"), "keys");
  for (const ComparedColumn& c : comparison.columns) {
    const std::string anchor = "column:" + c.column;
    if (c.left) add(fmt::format("{} on {}", c.column, left), *c.left, anchor);
    if (c.right) add(fmt::format("{} on {}", c.column, right), *c.right, anchor);
    if (c.delta) {
      // The scale goes into the label so that the text stays the bare figure: a compared scale of
      // 2 gives "amount difference at scale 2".
      const std::string scale =
          c.compared_scale ? fmt::format(" at scale {}", *c.compared_scale) : "";
      add(fmt::format("{} difference{}", c.column, scale), *c.delta, anchor);
    }
    if (c.tolerance) add(c.column + " tolerance", *c.tolerance, anchor);
  }
  for (const BalanceLine& b : comparison.balances) {
    const std::string anchor = fmt::format("balance:{}:{}", b.column, b.unit);
    add(fmt::format("{} {} on {}", b.column, b.unit, left), b.left, anchor);
    add(fmt::format("{} {} on {}", b.column, b.unit, right), b.right, anchor);
    add(fmt::format("{} {} nett", b.column, b.unit), b.nett, anchor);
  }
  if (history) {
    if (!history->value.empty()) add("value of the break", history->value, "register");
    if (history->counterparty) add("counterparty", *history->counterparty, "register");
    if (history->ratio)
      add("difference as a share of the larger side", *history->ratio, "register");
  }
  return out;
}

// Finds the tracked break first, then searches its sightings for this run's own. An empty result
// is a success with two causes: the item has no tracked break, or that break has no sighting by
// this run.
std::expected<std::optional<TrackedHistory>, CoreError> read_tracked_history(ControlStore& store,
                                                                             std::string_view run,
                                                                             std::int64_t item) {
  auto tracked = find_tracked_break(store, run, item);
  if (!tracked) return forward_error(tracked);
  if (!*tracked) return std::nullopt;
  auto sightings = read_break_history(store, **tracked);
  if (!sightings) return forward_error(sightings);
  for (const TrackedSeen& seen : *sightings) {
    // What another run recorded for the same break must not enter this run's evidence.
    if (seen.run != run) continue;
    auto value = stored_values_text(seen.values);
    if (!value) return forward_error(value);
    return TrackedHistory{std::move(*value), seen.counterparty, seen.ratio};
  }
  return std::nullopt;
}

// The digest rests on the fields as the template treats them, not on the raw payload. The constant
// stands for the payload's version, so template_fields refuses a job whose template is at another
// one.
std::expected<std::string, CoreError> payload_digest_text(const ModelJob& job,
                                                          const nlohmann::json& payload) {
  auto fields = template_fields(job, kNarrationTemplateVersion, payload);
  if (!fields) return forward_error(fields);
  return digest_text(job.fields.version, *fields);
}

std::expected<NarrationRequest, CoreError> narration_of_review(
    ControlStore& store, std::string_view run, std::int64_t item, const run::RunRecord& record,
    const ItemReview& review, const ItemComparison& comparison) {
  // Tracked breaks are groups of the results: a made item has no history of its own, even when
  // its number is also a tracked group's.
  std::optional<TrackedHistory> history;
  if (!review.decision) {
    auto tracked = read_tracked_history(store, run, item);
    if (!tracked) return forward_error(tracked);
    history = std::move(*tracked);
  }
  return narration_of_review(history, run, item, record, review, comparison);
}

std::expected<NarrationRequest, CoreError> narration_of_review(
    const std::optional<TrackedHistory>& history, std::string_view run, std::int64_t item,
    const run::RunRecord& record, const ItemReview& review, const ItemComparison& comparison) {
  NarrationRequest request;
  // The job is a constant with static storage, so the pointer stays valid however long the request
  // lives.
  request.job = &narrate_break_job();
  request.recon = record.reconciliation;
  request.run = std::string(run);
  request.target = fmt::format("item:{}", item);
  request.code = review.reason.code;
  // The payload is built from the evidence and the digest from the payload, so these steps keep
  // this order, and evidence changed afterwards would no longer match either.
  request.evidence = narration_evidence(review, comparison, history);
  request.payload = payload_of(review, request.evidence);
  auto text = payload_digest_text(*request.job, request.payload);
  if (!text) return forward_error(text);
  request.digest = digest_hex(*text);
  request.reason_set_version = review.reason_set_version;
  return request;
}

std::expected<NarrationRequest, CoreError> build_narration(const WorkspaceContext& context,
                                                           std::string_view run,
                                                           std::int64_t item) {
  auto record = run::read_run_record(context.folder, run);
  if (!record) return forward_error(record);
  auto review = build_item_review(context, run, *record, item);
  if (!review) return forward_error(review);
  return narration_of_review(context.store, run, item, *record, *review, compare_review(*review));
}

}  // namespace pelcro::review
