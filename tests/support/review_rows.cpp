/*
 * Each helper here turns a spec or a few arguments into rows and inserts them through the caller's
 * WorkspaceBuilder. Where a sample row is used, `with` lays the spec's fields over it, so columns
 * the spec lacks keep the sample's fixed values. Comments and narrative events list their cells
 * directly, and a made item goes through add_resolution. The ids returned by the inserts link
 * later rows to earlier ones.
 */
#include "support/review_rows.hpp"

#include "support/row_samples.hpp"

namespace pelcro::testing {

RunDescription review_run(std::string id) {
  RunDescription run;
  run.run = std::move(id);
  run.inputs = {"bank_statement", "gl-2024"};
  // Tests address these groups by position, 0 to 2, so a new entry belongs at the end.
  run.groups = {{.code = "matched"},
                {.code = "value_differs"},
                {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"}};
  return run;
}

void add_tracked_fold(WorkspaceBuilder& builder, std::string_view run, std::string_view recon) {
  // Only `recon` is replaced; the fold's counts stay the sample's and don't follow the breaks a
  // test adds.
  builder.insert("tracked_fold", with(tracked_fold_row(run), {{"recon", recon}}));
}

void add_tracked_sighting(WorkspaceBuilder& builder, const TrackedSpec& s) {
  // `state` comes from `seen_state`, not from `state`, which belongs to the break. An empty
  // optional still overrides, so a default spec doesn't keep the sample's "acme", "eu" or "0.5".
  builder.insert("tracked_seen",
                 with(tracked_seen_row(s.run, s.group, s.id), {{"state", s.seen_state},
                                                               {"reason", s.reason},
                                                               {"counterparty", s.counterparty},
                                                               {"source", s.source},
                                                               {"segment", s.segment},
                                                               {"values", s.values},
                                                               {"ratio", s.ratio}}));
}

void add_tracked(WorkspaceBuilder& builder, const TrackedSpec& s) {
  // `closed_at` and `closed_by` stay null even when the spec gives a closure and a closed run.
  builder.insert("tracked_break", with(tracked_break_row(s.id), {{"recon", s.recon},
                                                                 {"first_run", s.run},
                                                                 {"state", s.state},
                                                                 {"closure", s.closure},
                                                                 {"closed_run", s.closed_run}}));
  add_tracked_sighting(builder, s);
}

// The returned id is what a later comment passes as `replaces`.
std::int64_t add_comment(WorkspaceBuilder& builder, const CommentSpec& s) {
  return builder.insert("comment", {{"run", s.run},
                                    {"group_id", s.group},
                                    {"body", s.body},
                                    {"author", s.author},
                                    {"written_at", s.written_at},
                                    {"replaces", s.replaces}});
}

std::int64_t add_narrative(WorkspaceBuilder& builder, const NarrativeSpec& s) {
  // The job is fixed, and `prompt_version`, `inputs` and `origin` keep the sample's values.
  return builder.insert("narrative",
                        with(narrative_row(s.recon, "narrate-break", s.template_version, s.digest),
                             {{"run", s.run},
                              {"target", s.target},
                              {"provider", s.provider},
                              {"model_name", s.model_name},
                              {"model_version", s.model_version},
                              {"model_checksum", s.model_checksum},
                              {"reasons_version", s.reasons_version},
                              {"output", s.output},
                              {"verdict", s.verdict},
                              {"verdict_detail", s.verdict_detail},
                              {"by", s.by},
                              {"made_at", s.made_at}}));
}

std::int64_t add_narrative_event(WorkspaceBuilder& builder, std::int64_t narrative,
                                 std::string_view kind, std::optional<std::string> text,
                                 std::string_view by, std::int64_t at) {
  return builder.insert(
      "narrative_event",
      {{"narrative", narrative}, {"kind", kind}, {"text", text}, {"by", by}, {"at", at}});
}

std::int64_t add_narrative_setting(WorkspaceBuilder& builder, std::string_view recon,
                                   std::int64_t enabled) {
  // The sample's `at` is constant, so two settings of one reconciliation differ in insertion
  // order, not in time.
  return builder.insert("narrative_setting", narrative_setting_row(recon, enabled));
}

std::int64_t add_made_item(WorkspaceBuilder& builder, const MadeItemSpec& s) {
  ResolutionSpec resolution;
  resolution.run = s.run;
  resolution.kind = s.kind;
  resolution.actor = s.actor;
  resolution.at = s.at;
  resolution.reason = s.reason;
  resolution.detail = s.detail;
  // Any kind other than "break_apart" consumes its sources. A match of 3 and 4 into item 9 gives
  // (3, consumed), (4, consumed), (9, made).
  const std::string source_role = s.kind == "break_apart" ? "broken" : "consumed";
  for (const std::int64_t source : s.from) resolution.entries.emplace_back(source, source_role);
  resolution.entries.emplace_back(s.item, "made");
  // Each member is copied because the spec is const; an `entry` the caller set is overwritten.
  for (ResolutionSpec::Member member : s.members) {
    member.entry = s.item;
    resolution.made.push_back(std::move(member));
  }
  return builder.add_resolution(resolution);
}

}  // namespace pelcro::testing
