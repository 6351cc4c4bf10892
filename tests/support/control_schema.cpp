#include "support/control_schema.hpp"

namespace pelcro::testing {

// Returns a view of a string literal, valid for the life of the program. It holds many statements,
// so it must be run by something that executes them all, such as sqlite3_exec, and on an empty
// database, since a plain CREATE TABLE fails if the table exists. With no declared type a column
// converts nothing: the text '5' stays text and does not equal the integer 5. When adding a table,
// keep one column per line with a two-space indent, the type as a comment and any text id first,
// because redeclare_as_application matches that exact layout.
std::string_view control_schema_sql() {
  return R"sql(
CREATE TABLE workspace (
  id /* TEXT */,
  name /* TEXT */
);

CREATE TABLE recon (
  id /* TEXT */,
  name /* TEXT */,
  created_at /* INTEGER */,
  created_by /* TEXT */
);

CREATE TABLE recon_version (
  recon /* TEXT */,
  version /* INTEGER */,
  config_hash /* TEXT */,
  config /* TEXT */,
  preview /* TEXT */,
  evidence /* TEXT */,
  vocab /* TEXT */,
  accepted_at /* INTEGER */,
  accepted_by /* TEXT */
);

CREATE TABLE recon_input (
  recon /* TEXT */,
  version /* INTEGER */,
  dataset /* TEXT */
);

CREATE TABLE run (
  id /* TEXT */,
  state /* TEXT */,
  stage /* TEXT */,
  percent /* INTEGER */,
  config_hash /* TEXT */,
  recon /* TEXT */,
  origin /* TEXT */,
  requested_by /* TEXT */,
  request /* TEXT */,
  queued_at /* INTEGER */,
  started_at /* INTEGER */,
  bound_at /* INTEGER */,
  finished_at /* INTEGER */,
  cancel_requested /* INTEGER */,
  error /* TEXT */,
  cancelled_at_source /* TEXT */,
  rerun_of /* TEXT */,
  restart_of /* TEXT */,
  discarded_at /* INTEGER */,
  superseded_by /* TEXT */,
  not_reproducible /* TEXT */,
  groups /* INTEGER */,
  matched /* INTEGER */,
  breaks /* INTEGER */,
  result_digest /* TEXT */,
  note /* TEXT */,
  run_date /* TEXT */
);

CREATE TABLE run_input (
  run_id /* TEXT */,
  position /* INTEGER */,
  name /* TEXT */,
  dataset_id /* TEXT */,
  version /* INTEGER */,
  live /* INTEGER */,
  coordinate /* TEXT */,
  staged_at /* INTEGER */,
  rows /* INTEGER */,
  digest /* TEXT */
);

CREATE TABLE run_parameter (
  run_id /* TEXT */,
  name /* TEXT */,
  type /* TEXT */,
  how /* TEXT */,
  expression /* TEXT */,
  value /* TEXT */,
  note /* TEXT */
);

CREATE TABLE prep_config (
  hash /* TEXT */,
  text /* TEXT */
);

CREATE TABLE prep_run (
  run_id /* TEXT */,
  reporting_date /* TEXT */
);

CREATE TABLE staged_dataset (
  id /* TEXT */,
  name /* TEXT */,
  kind /* TEXT */,
  definition /* TEXT */,
  base /* TEXT */,
  key /* TEXT */,
  shape /* TEXT */,
  basis /* INTEGER */,
  fingerprint /* TEXT */,
  created_at /* INTEGER */
);

CREATE TABLE staged_version (
  dataset_id /* TEXT */,
  version /* INTEGER */,
  mode /* TEXT */,
  coordinate /* TEXT */,
  staged_at /* INTEGER */,
  rows /* INTEGER */,
  bytes /* INTEGER */,
  digest /* TEXT */,
  schema /* TEXT */,
  attestations /* TEXT */,
  change /* TEXT */,
  fingerprint_reset /* INTEGER */,
  removed_at /* INTEGER */,
  removed_by /* TEXT */
);

CREATE TABLE staging_policy (
  keep /* INTEGER */,
  warn_at /* INTEGER */,
  stale_after /* INTEGER */
);

CREATE TABLE agent_connection (
  id /* TEXT */,
  name /* TEXT */,
  created_by /* TEXT */,
  created_at /* INTEGER */
);

CREATE TABLE agent_connection_change (
  id INTEGER PRIMARY KEY,
  connection /* TEXT */,
  enabled /* INTEGER */,
  by /* TEXT */,
  at /* INTEGER */
);

CREATE TABLE agent_connection_limit (
  connection /* TEXT */,
  max_steps /* INTEGER */,
  max_seconds /* INTEGER */,
  max_rows /* INTEGER */,
  confirm_above /* INTEGER */,
  acknowledged /* TEXT */
);

CREATE TABLE agent_investigation (
  id INTEGER PRIMARY KEY,
  connection /* TEXT */,
  session /* TEXT */,
  client /* TEXT */,
  question /* TEXT */,
  max_steps /* INTEGER */,
  max_seconds /* INTEGER */,
  max_rows /* INTEGER */,
  begun_at /* INTEGER */
);

CREATE TABLE agent_investigation_end (
  investigation /* INTEGER */,
  kind /* TEXT */,
  text /* TEXT */,
  rests_on /* TEXT */,
  limit_met /* TEXT */,
  detail /* TEXT */,
  by /* TEXT */,
  at /* INTEGER */
);

CREATE TABLE agent_proposal (
  id INTEGER PRIMARY KEY,
  connection /* TEXT */,
  session /* TEXT */,
  client /* TEXT */,
  kind /* TEXT */,
  recon /* TEXT */,
  target /* TEXT */,
  request /* TEXT */,
  evidence /* TEXT */,
  base /* TEXT */,
  fingerprint /* TEXT */,
  made_at /* INTEGER */
);

CREATE TABLE agent_served (
  connection /* TEXT */,
  session /* TEXT */,
  investigation /* INTEGER */,
  step /* INTEGER */,
  tool /* TEXT */,
  arguments /* TEXT */,
  outcome /* TEXT */,
  response /* TEXT */,
  rows /* INTEGER */,
  scanned /* INTEGER */,
  narrative /* INTEGER */,
  proposal /* INTEGER */,
  confirmation /* INTEGER */,
  at /* INTEGER */
);

CREATE TABLE agent_query_confirmation (
  id INTEGER PRIMARY KEY,
  served /* INTEGER */,
  fingerprint /* TEXT */,
  by /* TEXT */,
  at /* INTEGER */
);

CREATE TABLE agent_decision (
  proposal /* INTEGER */,
  kind /* TEXT */,
  reason /* TEXT */,
  by /* TEXT */,
  at /* INTEGER */,
  outcome /* TEXT */
);

CREATE TABLE audit_event (
  at /* INTEGER */,
  actor /* TEXT */,
  origin /* TEXT */,
  action /* TEXT */,
  run_id /* TEXT */,
  recon /* TEXT */,
  item /* TEXT */,
  detail /* TEXT */
);

CREATE TABLE chat_turn (
  scope /* TEXT */,
  seq /* INTEGER */,
  at /* INTEGER */,
  by /* TEXT */,
  kind /* TEXT */,
  body /* TEXT */
);

CREATE TABLE discover_draft (
  id /* TEXT */,
  run_id /* TEXT */,
  left_input /* TEXT */,
  right_input /* TEXT */,
  context /* TEXT */,
  config /* TEXT */,
  changes /* TEXT */,
  discovery /* TEXT */,
  preview /* TEXT */,
  created_at /* INTEGER */,
  created_by /* TEXT */,
  updated_at /* INTEGER */
);

CREATE TABLE resolution (
  id INTEGER PRIMARY KEY,
  run /* TEXT */,
  kind /* TEXT */,
  batch /* INTEGER */,
  actor /* TEXT */,
  origin /* TEXT */,
  at /* INTEGER */,
  reason /* TEXT */,
  detail /* TEXT */
);

CREATE TABLE resolution_entry (
  resolution /* INTEGER */,
  entry /* INTEGER */,
  role /* TEXT */
);

CREATE TABLE made_member (
  resolution /* INTEGER */,
  entry /* INTEGER */,
  side /* INTEGER */,
  rid /* TEXT */,
  row /* INTEGER */,
  role /* TEXT */
);

CREATE TABLE tracked_fold (
  run /* TEXT */,
  recon /* TEXT */,
  period /* TEXT */,
  as_at /* TEXT */,
  previous /* TEXT */,
  config_hash /* TEXT */,
  identity /* TEXT */,
  identity_changed /* INTEGER */,
  opened /* INTEGER */,
  continued /* INTEGER */,
  closed /* INTEGER */,
  carried /* INTEGER */,
  not_carried /* INTEGER */,
  millis /* INTEGER */,
  at /* INTEGER */
);

CREATE TABLE tracked_break (
  id INTEGER PRIMARY KEY,
  recon /* TEXT */,
  period /* TEXT */,
  break_key /* TEXT */,
  key_values /* TEXT */,
  first_run /* TEXT */,
  first_as_at /* TEXT */,
  recurs_from /* INTEGER */,
  state /* TEXT */,
  closure /* TEXT */,
  closed_run /* TEXT */,
  closed_at /* INTEGER */,
  closed_by /* TEXT */
);

CREATE TABLE tracked_seen (
  run /* TEXT */,
  group_id /* INTEGER */,
  state /* TEXT */,
  reason /* TEXT */,
  identity /* TEXT */,
  counterparty /* TEXT */,
  source /* TEXT */,
  segment /* TEXT */,
  priority /* TEXT */,
  priority_rule /* INTEGER */,
  "values" /* TEXT */,
  ratio /* TEXT */,
  age_days /* INTEGER */,
  break /* INTEGER */
);

CREATE TABLE comment (
  id INTEGER PRIMARY KEY,
  run /* TEXT */,
  group_id /* INTEGER */,
  body /* TEXT */,
  author /* TEXT */,
  written_at /* INTEGER */,
  replaces /* INTEGER */
);

CREATE TABLE narrative (
  id INTEGER PRIMARY KEY,
  recon /* TEXT */,
  job /* TEXT */,
  template_version /* INTEGER */,
  prompt_version /* INTEGER */,
  digest /* TEXT */,
  run /* TEXT */,
  target /* TEXT */,
  provider /* TEXT */,
  model_name /* TEXT */,
  model_version /* TEXT */,
  model_checksum /* TEXT */,
  reasons_version /* INTEGER */,
  inputs /* TEXT */,
  output /* TEXT */,
  verdict /* TEXT */,
  verdict_detail /* TEXT */,
  by /* TEXT */,
  origin /* TEXT */,
  made_at /* INTEGER */
);

CREATE TABLE narrative_event (
  id INTEGER PRIMARY KEY,
  narrative /* INTEGER */,
  kind /* TEXT */,
  text /* TEXT */,
  by /* TEXT */,
  at /* INTEGER */
);

CREATE TABLE narrative_setting (
  id INTEGER PRIMARY KEY,
  recon /* TEXT */,
  enabled /* INTEGER */,
  by /* TEXT */,
  at /* INTEGER */
);

CREATE TABLE cert_person (
  name /* TEXT */
);

CREATE TABLE cert_period (
  id /* TEXT */,
  label /* TEXT */,
  kind /* TEXT */,
  first_day /* TEXT */,
  last_day /* TEXT */,
  due_offset_days /* INTEGER */,
  created_at /* INTEGER */,
  created_by /* TEXT */
);

CREATE TABLE cert_event (
  seq INTEGER PRIMARY KEY,
  period /* TEXT */,
  account /* TEXT */,
  kind /* TEXT */,
  actor /* TEXT */,
  origin /* TEXT */,
  at /* INTEGER */,
  text /* TEXT */,
  snapshot /* INTEGER */,
  separation /* TEXT */,
  criteria /* TEXT */
);

CREATE TABLE cert_period_event (
  seq INTEGER PRIMARY KEY,
  period /* TEXT */,
  kind /* TEXT */,
  reason /* TEXT */,
  coverage /* TEXT */,
  at /* INTEGER */,
  actor /* TEXT */
);

CREATE TABLE cert_due (
  seq INTEGER PRIMARY KEY,
  period /* TEXT */,
  account /* TEXT */,
  due /* TEXT */,
  at /* INTEGER */,
  actor /* TEXT */
);

CREATE TABLE cert_not_required (
  seq INTEGER PRIMARY KEY,
  period /* TEXT */,
  account /* TEXT */,
  reason /* TEXT */,
  at /* INTEGER */,
  actor /* TEXT */
);

CREATE TABLE cert_account_version (
  account /* TEXT */,
  version /* INTEGER */,
  attributes /* TEXT */,
  changed_at /* INTEGER */,
  changed_by /* TEXT */
);

CREATE TABLE cert_policy_version (
  version /* INTEGER */,
  policy /* TEXT */,
  changed_at /* INTEGER */,
  changed_by /* TEXT */
);

CREATE TABLE expectation_event (
  seq INTEGER PRIMARY KEY,
  location /* TEXT */,
  due /* TEXT */,
  state /* TEXT */,
  detail /* TEXT */,
  at /* INTEGER */
);

CREATE TABLE schedule (
  name /* TEXT */,
  kind /* TEXT */,
  target /* TEXT */,
  stage_first /* INTEGER */,
  frequency /* TEXT */,
  at /* TEXT */,
  zone /* TEXT */,
  catch_up /* INTEGER */,
  notify_clean /* INTEGER */,
  report_folder /* TEXT */,
  keep_days /* INTEGER */,
  enabled /* INTEGER */,
  since /* INTEGER */,
  created_at /* INTEGER */,
  created_by /* TEXT */,
  changed_at /* INTEGER */,
  report_template /* TEXT */,
  report_form /* TEXT */,
  report_clean /* INTEGER */
);

CREATE TABLE schedule_fire (
  id INTEGER PRIMARY KEY,
  schedule /* TEXT */,
  due_at /* INTEGER */,
  outcome /* TEXT */,
  run_id /* TEXT */,
  detail /* TEXT */,
  at /* INTEGER */
);

PRAGMA user_version = 34;
)sql";
}

}  // namespace pelcro::testing
