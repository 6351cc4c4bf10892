/*
 * Builds rows as lists of column and value cells, with the identifying values taken from the
 * caller and the rest fixed. `with` then replaces or adds cells before the row is inserted, so a
 * test states only what matters to it. Nothing is shared between calls. Many rows derive their
 * time from a sequence or version number added to a base of their own, which keeps rows of one
 * kind in time order.
 */
#include "support/row_samples.hpp"

#include <string>

namespace pelcro::testing {

// Takes the row by value, so the caller's copy is untouched. Overrides apply in order and the last
// one for a column wins. Overriding `keep_days` with -1 in a schedule row changes 30 to -1 and
// leaves the other 18 cells alone.
std::vector<Cell> with(std::vector<Cell> row, std::initializer_list<Cell> overrides) {
  for (const auto& cell : overrides) {
    bool found = false;
    for (auto& existing : row) {
      if (existing.column == cell.column) {
        existing.value = cell.value;
        found = true;
      }
    }
    // A misspelled column isn't rejected here: it becomes an extra cell. Since it joins the row at
    // once, a later override of the same new column updates it instead of adding a second.
    if (!found) row.push_back(cell);
  }
  return row;
}

// The id also forms the label: "2026-01" gives "Period 2026-01". The two days are stored as
// passed, with no check of their order.
std::vector<Cell> cert_period_row(std::string_view id, std::string_view first_day,
                                  std::string_view last_day) {
  return {{"id", id},
          {"label", std::string("Period ") + std::string(id)},
          {"kind", "month"},
          {"first_day", first_day},
          {"last_day", last_day},
          {"due_offset_days", 5},
          {"created_at", 1'000},
          {"created_by", "ann"}};
}

// Sequence 3 gives time 2'003. The optional columns are null, so a test that needs a text or a
// snapshot overrides them.
std::vector<Cell> cert_event_row(std::int64_t seq, std::string_view period,
                                 std::string_view account) {
  return {
      {"seq", seq},          {"period", period},      {"account", account}, {"kind", "submitted"},
      {"actor", "ann"},      {"origin", "app"},       {"at", 2'000 + seq},  {"text", nullptr},
      {"snapshot", nullptr}, {"separation", nullptr}, {"criteria", nullptr}};
}

// With the base of 3'000, these events fall after those of cert_event_row as long as the sequence
// numbers there stay below 1'000.
std::vector<Cell> cert_period_event_row(std::int64_t seq, std::string_view period) {
  return {{"seq", seq},       {"period", period},  {"kind", "opened"}, {"reason", "monthly"},
          {"coverage", "{}"}, {"at", 3'000 + seq}, {"actor", "ann"}};
}

// The due day is fixed at five days after 2026-01-31, which agrees with the period sample's offset
// of 5 only for a period ending that day. `at` is constant too, so just `seq` orders several rows.
std::vector<Cell> cert_due_row(std::int64_t seq, std::string_view period,
                               std::string_view account) {
  return {{"seq", seq},          {"period", period}, {"account", account},
          {"due", "2026-02-05"}, {"at", 4'000},      {"actor", "ann"}};
}

// A higher version gets a later `changed_at`: version 2 gives 5'002.
std::vector<Cell> cert_account_version_row(std::string_view account, std::int64_t version) {
  return {{"account", account},
          {"version", version},
          {"attributes", "{}"},
          {"changed_at", 5'000 + version},
          {"changed_by", "ann"}};
}

std::vector<Cell> cert_policy_version_row(std::int64_t version) {
  return {{"version", version},
          {"policy", "{}"},
          {"changed_at", 6'000 + version},
          {"changed_by", "ann"}};
}

// `at` doesn't depend on `seq`, so rows of one account tie on time.
std::vector<Cell> cert_not_required_row(std::int64_t seq, std::string_view period,
                                        std::string_view account) {
  return {{"seq", seq},          {"period", period}, {"account", account},
          {"reason", "dormant"}, {"at", 4'500},      {"actor", "ann"}};
}

std::vector<Cell> expectation_event_row(std::int64_t seq, std::string_view location,
                                        std::string_view due) {
  return {{"seq", seq},         {"location", location},       {"due", due},
          {"state", "missing"}, {"detail", "statement file"}, {"at", 6'500 + seq}};
}

// An enabled daily schedule whose `since` equals its `created_at`, with a later `changed_at`. The
// report columns are null; a test of reports has to fill them in.
std::vector<Cell> schedule_row(std::string_view name) {
  return {{"name", name},
          {"kind", "run"},
          {"target", "r1"},
          {"stage_first", 1},
          {"frequency", "daily"},
          {"at", "06:00"},
          {"zone", "Europe/Paris"},
          {"catch_up", 0},
          {"notify_clean", 1},
          {"report_folder", nullptr},
          {"keep_days", 30},
          {"enabled", 1},
          {"since", 7'000},
          {"created_at", 7'000},
          {"created_by", "ann"},
          {"changed_at", 7'500},
          {"report_template", nullptr},
          {"report_form", nullptr},
          {"report_clean", 0}};
}

// `at` is one unit after the due time, so 7'200 gives 7'201. The outcome is "ran" but `run_id` is
// null; a test that follows the fire to its run must set it.
std::vector<Cell> schedule_fire_row(std::string_view schedule, std::int64_t due_at) {
  return {{"schedule", schedule}, {"due_at", due_at}, {"outcome", "ran"},
          {"run_id", nullptr},    {"detail", "{}"},   {"at", due_at + 1}};
}

std::vector<Cell> chat_turn_row(std::string_view scope, std::int64_t seq) {
  return {{"scope", scope}, {"seq", seq},         {"at", 8'000 + seq},
          {"by", "ann"},    {"kind", "accepted"}, {"body", "{}"}};
}

// The counts and `millis` run from 1 to 6 without a repeat, so a reader that mixes up two of these
// columns returns a visibly different number.
std::vector<Cell> tracked_fold_row(std::string_view run) {
  return {{"run", run},          {"recon", "r1"},
          {"period", "2026-01"}, {"as_at", "2026-01-31"},
          {"previous", nullptr}, {"config_hash", "cfg1"},
          {"identity", "key"},   {"identity_changed", 0},
          {"opened", 1},         {"continued", 2},
          {"closed", 3},         {"carried", 4},
          {"not_carried", 5},    {"millis", 6},
          {"at", 9'000}};
}

// An open break: the closure and the three `closed_` columns are null, and a closed one needs them
// overridden along with `state`. `break_key` is "k" whatever the id, so breaks that must differ by
// key need an override.
std::vector<Cell> tracked_break_row(std::int64_t id) {
  return {{"id", id},
          {"recon", "r1"},
          {"period", "2026-01"},
          {"break_key", "k"},
          {"key_values", "[]"},
          {"first_run", "run1"},
          {"first_as_at", "2026-01-31"},
          {"recurs_from", nullptr},
          {"state", "open"},
          {"closure", nullptr},
          {"closed_run", nullptr},
          {"closed_at", nullptr},
          {"closed_by", nullptr}};
}

// `break_id` goes into the `break` column and should equal the `id` of a tracked_break_row for the
// two to join.
std::vector<Cell> tracked_seen_row(std::string_view run, std::int64_t group_id,
                                   std::int64_t break_id) {
  return {{"run", run},         {"group_id", group_id},
          {"state", "open"},    {"reason", "no_counterpart"},
          {"identity", "key"},  {"counterparty", "acme"},
          {"source", "left"},   {"segment", "eu"},
          {"priority", "high"}, {"priority_rule", 2},
          {"values", "{}"},     {"ratio", "0.5"},
          {"age_days", 3},      {"break", break_id}};
}

std::vector<Cell> comment_row(std::string_view run, std::int64_t group_id) {
  return {{"run", run},      {"group_id", group_id}, {"body", "looked at it"},
          {"author", "ann"}, {"written_at", 10'000}, {"replaces", nullptr}};
}

// The arguments are the values that tell narratives apart here; two calls with the same four give
// identical rows.
std::vector<Cell> narrative_row(std::string_view recon, std::string_view job,
                                std::int64_t template_version, std::string_view digest) {
  return {{"recon", recon},
          {"job", job},
          {"template_version", template_version},
          {"prompt_version", 1},
          {"digest", digest},
          {"run", "run1"},
          {"target", "7"},
          {"provider", "local"},
          {"model_name", "m"},
          {"model_version", "1"},
          {"model_checksum", nullptr},
          {"reasons_version", 1},
          {"inputs", "{}"},
          {"output", "text"},
          {"verdict", "ok"},
          {"verdict_detail", ""},
          {"by", "ann"},
          {"origin", "app"},
          {"made_at", 11'000}};
}

std::vector<Cell> narrative_event_row(std::int64_t narrative) {
  return {{"narrative", narrative},
          {"kind", "shown"},
          {"text", nullptr},
          {"by", "ann"},
          {"at", 12'000}};
}

std::vector<Cell> narrative_setting_row(std::string_view recon, std::int64_t enabled) {
  return {{"recon", recon}, {"enabled", enabled}, {"by", "ann"}, {"at", 13'000}};
}

}  // namespace pelcro::testing
