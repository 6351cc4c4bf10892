#pragma once
// The rows a person's review of a run leaves in the control database, for the tests of break
// review and narration: tracked breaks with the run's sighting of them, comments, recorded
// narratives with their events, the narration switch, and decisions that made items.
//
//   add_tracked_fold(ws, "run1");
//   add_tracked(ws, {.id = 1, .run = "run1", .group = 4, .values = R"([["EUR","1250",2]])"});
//   const auto first = add_comment(ws, {.run = "run1", .group = 4, .body = "asked the bank"});
//   add_comment(ws, {.run = "run1", .group = 4, .body = "fee confirmed", .replaces = first});
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// A done run of r1 whose inputs are bank_statement and gl-2024 (sides BANK and GL): group 0
// matched, 1 a value that differs, 2 a line with no counterpart on the left.
RunDescription review_run(std::string id);

// The run's fold into its reconciliation's tracked breaks (every field of the sample row).
void add_tracked_fold(WorkspaceBuilder& builder, std::string_view run,
                      std::string_view recon = "r1");

// One tracked break and the run's sighting of it as its group `group`.
struct TrackedSpec {
  std::int64_t id = 1;
  std::string run{};
  std::string recon = "r1";
  std::int64_t group = 0;
  // The sighting.
  std::string seen_state = "open";
  std::string reason = "value_differs";
  std::optional<std::string> counterparty{};
  std::string source = "bank";
  std::optional<std::string> segment{};
  std::string values = "[]";
  std::optional<std::string> ratio{};
  // The break as it stands now.
  std::string state = "open";
  std::optional<std::string> closure{};
  std::optional<std::string> closed_run{};
};
void add_tracked(WorkspaceBuilder& builder, const TrackedSpec& spec);
// Only a sighting of the break `spec.id` (already added) by another run.
void add_tracked_sighting(WorkspaceBuilder& builder, const TrackedSpec& spec);

struct CommentSpec {
  std::string run{};
  std::int64_t group = 0;
  std::string body = "looked at it";
  std::string author = "ann";
  std::int64_t written_at = 1'700'000'000'000'000;
  std::optional<std::int64_t> replaces{};
};
std::int64_t add_comment(WorkspaceBuilder& builder, const CommentSpec& spec);

// A narrative the application recorded for a narration request's digest.
struct NarrativeSpec {
  std::string recon = "r1";
  std::string digest{};
  std::string run{};
  std::string target = "item:0";
  std::string output =
      R"({"code":"no_counterpart","text":"It is on one side only.","cites":["e1"]})";
  std::string verdict = "shown";
  std::string verdict_detail = "";
  std::string provider = "local";
  std::string model_name = "narrator";
  std::string model_version = "1.0";
  std::optional<std::string> model_checksum{};
  std::int64_t reasons_version = 3;
  std::string by = "pelcro";
  std::int64_t made_at = 1'700'000'000'000'000;
  std::int64_t template_version = 2;
};
std::int64_t add_narrative(WorkspaceBuilder& builder, const NarrativeSpec& spec);
std::int64_t add_narrative_event(WorkspaceBuilder& builder, std::int64_t narrative,
                                 std::string_view kind,
                                 std::optional<std::string> text = std::nullopt,
                                 std::string_view by = "ann",
                                 std::int64_t at = 1'700'000'100'000'000);
// The reconciliation's narration switch, set again (a later row wins).
std::int64_t add_narrative_setting(WorkspaceBuilder& builder, std::string_view recon,
                                   std::int64_t enabled);

// A decision that made `item` of the run from `from`: a match consumes them, a break_apart
// breaks them; `members` are the made item's rows.
struct MadeItemSpec {
  std::string run{};
  std::string kind = "match";
  std::int64_t item = 0;
  std::vector<std::int64_t> from{};
  std::vector<ResolutionSpec::Member> members{};  // their `entry` is set to `item`
  std::string actor = "ann";
  std::int64_t at = 1'700'000'000'000'000;
  std::string reason = "";
  std::string detail = "{}";
};
std::int64_t add_made_item(WorkspaceBuilder& builder, const MadeItemSpec& spec);

}  // namespace pelcro::testing
