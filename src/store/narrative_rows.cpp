/*
 * Looks up stored narratives, their events and the per-recon setting with fixed SELECT statements.
 * Each finder binds its arguments to a statement, has a mapper turn the row into a struct by
 * column position, and passes the result through to_core so that failures reach the caller as
 * CoreError.
 */
#include "store/narrative_rows.hpp"

#include "store/core_result.hpp"
#include "store/sql_text.hpp"

namespace pelcro {
namespace {

// The order is a contract with map_recorded_narrative, which reads by index: id is 0,
// model_checksum 11, made_at 19. A column inserted midway shifts every later index, so change both
// together.
constexpr char kNarrativeColumns[] =
    "id, recon, job, template_version, prompt_version, digest, run, target, provider, "
    "model_name, model_version, model_checksum, reasons_version, inputs, output, verdict, "
    "verdict_detail, by, origin, made_at";
// prompt_version and the model columns are not part of the match, so a row made under another
// prompt version is still found.
constexpr auto kNarrativeOfDigest = sql_join(
    "SELECT ", kNarrativeColumns,
    " FROM narrative WHERE recon = ?1 AND job = ?2 AND template_version = ?3 AND digest = ?4");
constexpr std::string_view kNarrativeEvents =
    "SELECT id, narrative, kind, text, by, at FROM narrative_event WHERE narrative = ?1 "
    "ORDER BY id";

// Setting rows accumulate per recon and the highest id wins, whatever its time in at.
constexpr std::string_view kLatestSetting =
    "SELECT enabled, by, at FROM narrative_setting WHERE recon = ?1 ORDER BY id DESC LIMIT 1";

}  // namespace

RecordedNarrative map_recorded_narrative(Row& row) {
  RecordedNarrative out;
  out.id = row.i64(0);
  out.recon = row.text(1);
  out.job = row.text(2);
  out.template_version = row.u32(3);
  out.prompt_version = row.u32(4);
  out.digest = row.text(5);
  out.run = row.text(6);
  out.target = row.text(7);
  out.provider = row.text(8);
  out.model_name = row.text(9);
  out.model_version = row.text(10);
  out.model_checksum = row.opt_text(11);
  out.reasons_version = row.u32(12);
  out.inputs = row.text(13);
  out.output = row.text(14);
  out.verdict = row.text(15);
  out.verdict_detail = row.text(16);
  out.by = row.text(17);
  out.origin = row.text(18);
  out.made_at = Instant{row.i64(19)};
  return out;
}

// Indexes follow the column order of kNarrativeEvents; text alone may be NULL.
NarrativeEvent map_narrative_event(Row& row) {
  NarrativeEvent out;
  out.id = row.i64(0);
  out.narrative = row.i64(1);
  out.kind = row.text(2);
  out.text = row.opt_text(3);
  out.by = row.text(4);
  out.at = Instant{row.i64(5)};
  return out;
}

std::expected<std::optional<RecordedNarrative>, CoreError> find_recorded_narrative(
    ControlStore& store, std::string_view recon, std::string_view job,
    std::uint32_t template_version, std::string_view digest) {
  return to_core(store.query_optional_row(
      kNarrativeOfDigest.view(), {recon, job, template_version, digest}, map_recorded_narrative));
}

std::expected<std::optional<NarrativeSetting>, CoreError> read_narrative_setting(
    ControlStore& store, std::string_view recon) {
  // Only column 0 is mapped. An absent row gives none, which stays distinct from a stored 0.
  return to_core(store.query_optional_row(kLatestSetting, {recon},
                                          [](Row& row) { return NarrativeSetting{row.i64(0)}; }));
}

std::expected<std::vector<NarrativeEvent>, CoreError> read_narrative_events(
    ControlStore& store, std::int64_t narrative_id) {
  return to_core(store.query_list(kNarrativeEvents, {narrative_id}, map_narrative_event));
}

}  // namespace pelcro
