// Writes a small, realistic sample workspace for the README's demo:
//   make_sample_workspace <folder>
// The folder must not exist yet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "agent/session.hpp"
#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "review/narration.hpp"
#include "store/workspace_context.hpp"
#include "support/close_rows.hpp"
#include "support/duckdb_files.hpp"
#include "support/open_store.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/row_samples.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace fs = std::filesystem;
using pelcro::testing::ConnectionSpec;
using pelcro::testing::RunDescription;
using pelcro::testing::RunSpec;
using pelcro::testing::Value;
using pelcro::testing::WorkspaceBuilder;

namespace {

constexpr std::int64_t kHour = 3'600'000'000;
constexpr std::int64_t kDay = 24 * kHour;
// 2026-11-02T09:00:00Z
constexpr std::int64_t kStart = 1'793'610'000'000'000;
// The bank reconciliation's second version was accepted once its first run had run.
constexpr std::int64_t kBankVersion2 = kStart + 9 * kDay + 4 * kHour;
constexpr const char* kBankConfig1 = "match on reference\ncompare amount";
constexpr const char* kBankConfig2 = "match on reference\ncompare amount tolerance 0.01";
constexpr const char* kCardConfig = "match on settlement_id\ncompare net";

// The hash of the version a run queued at `queued_at` ran (the bank's second from its acceptance
// on): its configuration's digest, as a run asked for now would carry it.
std::string ran_hash(std::string_view recon, std::int64_t queued_at) {
  if (recon == "card-settlements") return pelcro::digest_hex(kCardConfig);
  return pelcro::digest_hex(queued_at < kBankVersion2 ? kBankConfig1 : kBankConfig2);
}

constexpr const char* kLocations = R"([[location]]
name = "bank-sftp"
type = "sftp"
address = "sftp.northwind-bank.example"
directory = "/outgoing/statements"
pattern = "statement_*.csv"
sign_in = "key"
account = "northwind-recon"
host_identity = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample"
host_accepted_at = "2026-10-30T08:12:00Z"
completeness = { stable = 120 }
after = { move = "collected/" }

[location.expect]
frequency = "daily"
by = "07:30"
zone = "Europe/London"

[[location]]
name = "card-exports"
type = "object"
address = "https://exports.cardco.example"
provider = "s3"
bucket = "northwind-settlements"
region = "eu-west-2"
directory = "daily/"
pattern = "settlement-*.zip"
sign_in = "access-key"
completeness = { marker = "_SUCCESS" }
after = "leave"
expand = "zip"
members = "*.csv"
)";

// Staging found statement 214 of the operating account missing from the bank's statements.
constexpr const char* kBankFindings =
    R"([{"kind":"findings","failed":[],"gaps":[{"account":"GB29-NWBK-6016-1331-9268-19","number":214,)"
    R"("after":213,"before":215}],"discontinuities":[],"duplicates":[],"unresolved":[],"linked":0,)"
    R"("refused":[],"charset":[],"not_landed":0}])";

void add_staging(WorkspaceBuilder& ws) {
  struct Dataset {
    const char* id;
    const char* name;
    const char* definition;
    const char* key;
    std::int64_t created_at;
  };
  const Dataset datasets[] = {
      {"1c9e5a02-ledger-2025", "general_ledger", R"({"path":"inbox/gl_2025.csv"})",
       R"(["entry_id"])", kStart},
      {"5d0c7e21-bank", "bank_statement", R"({"path":"inbox/bank.csv","delimiter":","})",
       R"(["reference"])", kStart},
      {"8a31f4b2-ledger-2026", "general_ledger", R"({"path":"inbox/gl_2026.csv"})",
       R"(["entry_id"])", kStart + 7 * kDay},
      {"e47b2d90-cards", "card_settlements", R"({"path":"inbox/settlements.csv"})",
       R"(["settlement_id"])", kStart + kDay},
  };
  const char* bank_shape =
      R"([{"name":"reference","type":"text"},{"name":"amount","type":"decimal","scale":2},{"name":"booked","type":"date"}])";
  for (const Dataset& d : datasets) {
    const bool bank = std::string(d.id) == "5d0c7e21-bank";
    ws.insert("staged_dataset", {{"id", d.id},
                                 {"name", d.name},
                                 {"kind", "csv"},
                                 {"definition", d.definition},
                                 {"base", nullptr},
                                 {"key", d.key},
                                 {"shape", bank ? Value(bank_shape) : Value()},
                                 {"basis", nullptr},
                                 {"fingerprint", "fp"},
                                 {"created_at", d.created_at}});
  }
  struct Version {
    const char* dataset;
    int version;
    const char* mode;
    const char* coordinate;
    int day;
    std::int64_t rows;
    const char* attestations;
    Value change;
    Value removed_at;
    Value removed_by;
  };
  const Version versions[] = {
      {"5d0c7e21-bank", 1, "initial", R"({"shape":"snapshot","id":"bank-2026-11-10"})", 8, 4812,
       R"([{"kind":"row_count","rows":4812},{"kind":"volume_scanned","bytes":1500000}])", Value(),
       Value(kStart + 10 * kDay), Value("maria.lopez")},
      {"5d0c7e21-bank", 2, "incremental", R"({"shape":"snapshot","id":"bank-2026-11-11"})", 9, 4903,
       kBankFindings, Value(R"({"by":"appended","added":91})"), Value(), Value()},
      {"8a31f4b2-ledger-2026", 1, "initial", R"({"shape":"snapshot","id":"gl-2026-11-09"})", 7,
       4890, "[]", Value(), Value(), Value()},
      {"e47b2d90-cards", 1, "initial", R"({"shape":"snapshot","id":"cards-2026-11-09"})", 8, 1204,
       "[]", Value(), Value(), Value()},
  };
  for (const Version& v : versions) {
    ws.insert("staged_version",
              {{"dataset_id", v.dataset},
               {"version", v.version},
               {"mode", v.mode},
               {"coordinate", v.coordinate},
               {"staged_at", kStart + v.day * kDay},
               {"rows", v.rows},
               {"bytes", v.rows * 85},
               {"digest", "d" + std::to_string(v.version)},
               {"schema", std::string(v.dataset) == "5d0c7e21-bank" ? Value(bank_shape) : Value()},
               {"attestations", v.attestations},
               {"change", v.change},
               {"fingerprint_reset", 0},
               {"removed_at", v.removed_at},
               {"removed_by", v.removed_by}});
  }
  ws.insert("staging_policy", {{"keep", 5}, {"warn_at", 3}, {"stale_after", 7 * kDay}});
}

// A proposal measured as its tool measures it, against the workspace as built so far: its kind,
// reconciliation, target, stored request, evidence, base and fingerprint are what the tool
// would record.
void measure_proposal(WorkspaceBuilder& ws, pelcro::testing::ProposalSpec& spec) {
  auto request = pelcro::read_request(spec.request);
  if (!request) throw std::runtime_error(describe_error(request.error()));
  pelcro::AgentSession session{
      .workspace = ws.folder(),
      .read_store = pelcro::testing::open_store(ws, pelcro::OpenMode::ReadOnly),
      .clock = std::make_shared<pelcro::FixedClock>(),
      .local_zone = {},
      .connection_id = spec.connection,
      .session_id = spec.session,
      .write_store = pelcro::testing::open_store(ws, pelcro::OpenMode::ReadOnly),
      .client_name = spec.client,
      .open_investigation = std::nullopt,
  };
  auto target = pelcro::check_proposal_target(session, *request);
  if (!target) throw std::runtime_error(describe_error(target.error()));
  spec.kind = pelcro::request_kind_name(*request);
  spec.recon = target->recon;
  spec.target = pelcro::proposal_target_column(*request);
  spec.request = pelcro::write_request(*request);
  spec.evidence = pelcro::compact_json(target->evidence);
  spec.base = pelcro::compact_json(target->base);
  spec.fingerprint = pelcro::target_fingerprint(*request, *target);
}

// A discovery draft and proposals of each kind with what became of them.
void add_proposals(WorkspaceBuilder& ws) {
  ws.insert("discover_draft", {{"id", "draft-7"},
                               {"run_id", "run-0002"},
                               {"left_input", "bank_statement"},
                               {"right_input", "general_ledger"},
                               {"context", "{}"},
                               {"config", "match on reference\ncompare amount tolerance 0.01"},
                               {"changes", "[]"},
                               {"discovery", nullptr},
                               {"preview", nullptr},
                               {"created_at", kStart + 10 * kDay},
                               {"created_by", "maria.lopez"},
                               {"updated_at", kStart + 10 * kDay}});
  struct Proposal {
    const char* request;
    int day;
  };
  const Proposal proposals[] = {
      {R"({"kind":"match","run":"run-0002","items":[3,5,8],"reason":"one invoice INV-1042 paid in three parts"})",
       11},
      {R"({"kind":"explanation","run":"run-0002","grouped_on":"reason","values":["value_differs"],"text":"bank fees deducted at source"})",
       11},
      {R"({"kind":"configuration","draft":"draft-7","changes":["tolerance amount abs=0.01"],"note":""})",
       11},
      {R"({"kind":"run","recon":"bank-ledger","note":"rerun after the statement arrived"})", 12},
  };
  std::vector<std::int64_t> ids;
  for (const Proposal& p : proposals) {
    pelcro::testing::ProposalSpec spec;
    spec.connection = "conn-claude";
    spec.session = "5ample5e55i0n000";
    spec.client = "Claude Desktop";
    spec.request = p.request;
    spec.made_at = kStart + p.day * kDay;
    measure_proposal(ws, spec);
    ids.push_back(ws.add_proposal(spec));
  }
  ws.add_decision(
      {ids[1], "accepted", "confirmed with treasury", "maria.lopez", kStart + 12 * kDay, "{}"});
  ws.add_decision(
      {ids[2], "presented", std::nullopt, "maria.lopez", kStart + 12 * kDay, R"({"seq":3})"});
  ws.insert("chat_turn", {{"scope", "draft:draft-7"},
                          {"seq", 4},
                          {"at", kStart + 12 * kDay},
                          {"by", "maria.lopez"},
                          {"kind", "accepted"},
                          {"body", R"({"proposal":)" + std::to_string(ids[2]) + "}"}});
  ws.add_decision(
      {ids[3], "rejected", "statement not yet complete", "sam.okafor", kStart + 12 * kDay, "{}"});
}

// The record of a done run: `breaks` spread over three reasons, and the rest matched.
RunDescription done_run(const char* id, const char* recon, std::uint64_t groups,
                        std::uint64_t breaks) {
  RunDescription run;
  run.run = id;
  run.reconciliation = recon;
  if (std::string(recon) == "card-settlements") run.inputs = {"card_settlements", "general_ledger"};
  const std::uint64_t outside = breaks / 4;
  const std::uint64_t missing = breaks / 3;
  run.groups = {
      {.code = "matched", .count = groups - breaks},
      {.code = "value_differs", .count = breaks - outside - missing},
      {.code = "counterpart_outside_tolerance", .count = outside, .kind = "tolerance"},
      {.code = "no_counterpart", .count = missing, .left = 1, .right = 0, .kind = "unmatched"},
  };
  return run;
}

// The bank run the proposals speak of: its items 3, 5 and 8 are the three open parts of one
// invoice (two bank lines and the ledger's line, none with a counterpart), among 57 breaks of
// six reasons spread through the run; 4,852 of its groups matched. Its lines are the 4,903 of
// the statement it read and the 4,895 of the ledger.
RunDescription bank_run() {
  RunDescription run = done_run("run-0002", "bank-ledger", 4'903, 14);
  const auto unmatched = [](std::uint32_t left, std::uint64_t count = 1) {
    return pelcro::testing::GroupsDescription{.code = "no_counterpart",
                                              .count = count,
                                              .left = left,
                                              .right = 1 - left,
                                              .kind = "unmatched"};
  };
  run.groups = {
      {.code = "matched", .count = 3},
      unmatched(1),
      {.code = "matched", .count = 1},
      unmatched(1),
      {.code = "matched", .count = 2},
      unmatched(0),
      unmatched(1),
      {.code = "value_differs", .count = 7},
      {.code = "counterpart_outside_tolerance", .count = 3, .kind = "tolerance"},
      {.code = "matched", .count = 400},
      {.code = "value_differs", .count = 9},
      {.code = "missing_key", .count = 5, .left = 1, .right = 0, .kind = "unmatched"},
      {.code = "matched", .count = 900},
      {.code = "duplicate_key", .count = 3, .left = 2, .right = 1, .occurrences = 2},
      unmatched(0, 8),
      {.code = "matched", .count = 1'500},
      {.code = "counterpart_outside_tolerance", .count = 6, .kind = "tolerance"},
      {.code = "value_differs", .count = 6},
      {.code = "matched", .count = 2'046},
      unmatched(1, 6),
  };
  return run;
}

// The amounts the bank run's open lines without a counterpart leave on each side: items 3 and 5
// (420.00 and 380.00 on the statement) are what item 8 (800.00 in the ledger) was paid in, and
// item 9 (125.00) stands alone.
pelcro::testing::ResultsRows bank_balances() {
  pelcro::testing::ResultsRows rows;
  const auto balance = [](std::int64_t item, const char* left, const char* right,
                          const char* nett) {
    return pelcro::testing::MeasureBalanceRow{
        .group_id = item, .left_total = left, .right_total = right, .nett = std::string(nett)};
  };
  rows.measure_balance = {balance(3, "42000", "0", "42000"), balance(5, "38000", "0", "38000"),
                          balance(8, "0", "80000", "-80000"), balance(9, "12500", "0", "12500")};
  return rows;
}

// The prepared row number of a group's first line on `side`: each side's lines are numbered
// in group order from 0, and a line's row identity is its row number + 1.
std::int64_t first_line(const RunDescription& run, std::uint32_t side, std::int64_t group) {
  std::int64_t row = 0;
  for (const auto& [first, entry] : pelcro::testing::group_ranges(run)) {
    const std::int64_t lines = side == 0 ? entry->left : entry->right;
    const auto before =
        std::min<std::int64_t>(static_cast<std::int64_t>(entry->count), group - first);
    if (before <= 0) break;
    row += before * lines;
  }
  return row;
}

// What people and the application left on the bank run's breaks: a decision that broke one
// group apart into two items, comments (one replaced), the breaks tracked from run to run (the
// value_differs ones a cohort, one of them closed since), and a model's narratives of two
// breaks, one shown and one withheld, recorded for the evidence this build rebuilds.
void add_bank_review(WorkspaceBuilder& ws, const RunDescription& run) {
  namespace t = pelcro::testing;
  const std::int64_t next = static_cast<std::int64_t>(t::run_figures(run).groups);
  // Group 420: the bank's 520.00 was paired with a ledger line of another invoice.
  const std::int64_t left_row = first_line(run, 0, 420);
  const std::int64_t right_row = first_line(run, 1, 420);
  for (const auto& [item, side, row] :
       {std::tuple{next, 0, left_row}, std::tuple{next + 1, 1, right_row}}) {
    t::add_made_item(
        ws,
        {.run = "run-0002",
         .kind = "break_apart",
         .item = item,
         .from = {420},
         .members = {{.side = side, .rid = std::to_string(row + 1), .row = row}},
         .actor = "maria.lopez",
         .at = kStart + 11 * kDay,
         .reason = "the ledger line belongs to invoice INV-2231",
         .detail =
             R"({"nets":[{"column":"amount","unit":"EUR","scale":2,"left":"520.00",)"
             R"("right":"521.00","nett":"-1.00"}],"warnings":["the ledger line is still open"]})"});
  }

  const std::int64_t asked = t::add_comment(ws, {.run = "run-0002",
                                                 .group = 10,
                                                 .body = "Asked the bank for the statement line.",
                                                 .author = "maria.lopez",
                                                 .written_at = kStart + 11 * kDay});
  t::add_comment(ws, {.run = "run-0002",
                      .group = 10,
                      .body = "The bank confirmed a fee of 1.00 deducted at source.",
                      .author = "maria.lopez",
                      .written_at = kStart + 12 * kDay,
                      .replaces = asked});
  t::add_comment(ws,
                 {.run = "run-0002",
                  .group = 17,
                  .body = "Outside the tolerance by more than a fee; waiting for the ledger team.",
                  .author = "sam.okafor",
                  .written_at = kStart + 12 * kDay});

  // The run's breaks as tracking first folded them in: each of those tracked opened there.
  ws.insert("tracked_fold", t::with(t::tracked_fold_row("run-0002"),
                                    {{"recon", "bank-ledger"},
                                     {"period", "2026-11"},
                                     {"as_at", "2026-11-12"},
                                     {"config_hash", ran_hash("bank-ledger", kStart + 10 * kDay)},
                                     {"opened", 25},
                                     {"continued", 0},
                                     {"closed", 0},
                                     {"carried", 0},
                                     {"not_carried", 0}}));
  std::int64_t id = 1;
  const auto track = [&](std::int64_t group, const char* reason, const char* values,
                         const char* ratio) {
    t::TrackedSpec spec{.id = id++, .run = "run-0002", .recon = "bank-ledger", .group = group};
    spec.reason = reason;
    spec.counterparty = group < 100 ? "Northwind Bank" : "Acme Supplies";
    spec.values = values;
    if (ratio != nullptr) spec.ratio = ratio;
    if (group == 12) {
      spec.state = "closed";
      spec.closure = "explained";
      spec.closed_run = "run-0028";
    }
    t::add_tracked(ws, spec);
  };
  for (const std::int64_t group : {3, 5, 8, 9}) track(group, "no_counterpart", "[]", nullptr);
  for (std::int64_t group = 10; group <= 16; ++group)
    track(group, "value_differs", R"([["EUR","100",2]])", "0.0090");
  for (std::int64_t group = 421; group <= 428; ++group) {
    track(group, "value_differs", R"([["EUR","100",2]])", "0.0019");
  }
  for (std::int64_t group = 2851; group <= 2856; ++group) {
    track(group, "value_differs", R"([["EUR","100",2],["USD","25",2]])", "0.0003");
  }
  t::add_narrative_setting(ws, "bank-ledger", 1);

  pelcro::ControlStore store = t::open_store(ws, pelcro::OpenMode::ReadOnly);
  const pelcro::FixedClock clock{pelcro::Instant{kStart + 13 * kDay}};
  const pelcro::WorkspaceContext context{ws.folder(), store, clock};
  const auto digest = [&](std::int64_t item) {
    auto request = pelcro::review::build_narration(context, "run-0002", item);
    if (!request) throw std::runtime_error(describe_error(request.error()));
    return request->digest;
  };
  t::add_narrative(
      ws,
      {.recon = "bank-ledger",
       .digest = digest(10),
       .run = "run-0002",
       .target = "item:10",
       .output =
           R"({"code":"value_differs","text":"The bank shows 110.00 where the ledger )"
           R"(shows 111.00: most likely a fee of 1.00 taken at source.","cites":["e1","e4","e5"]})",
       .provider = "local",
       .model_name = "narrator-small",
       .model_version = "2026.10",
       .made_at = kStart + 11 * kDay});
  t::add_narrative(
      ws,
      {.recon = "bank-ledger",
       .digest = digest(17),
       .run = "run-0002",
       .target = "item:17",
       .output =
           R"({"code":"counterpart_outside_tolerance","text":"A refund was booked twice.","cites":["e9"]})",
       .verdict = "unsupported",
       .verdict_detail = "it cites e9, which the request does not hold",
       .provider = "local",
       .model_name = "narrator-small",
       .model_version = "2026.10",
       .made_at = kStart + 11 * kDay});
}

// The card settlements' run: seven settlements excluded by two filters of one expression.
RunDescription card_run() {
  RunDescription run = done_run("run-0005", "card-settlements", 1'197, 17);
  run.groups.push_back(
      {.code = "excluded_by_filter", .count = 4, .left = 1, .right = 0, .filter = 1});
  run.groups.push_back(
      {.code = "excluded_by_filter", .count = 3, .left = 1, .right = 0, .filter = 2});
  run.exclusions = {{.side = 0,
                     .expr = "status = 'settled' and amount <> 0",
                     .filters = {{1, "card_settlements", "status is not settled"},
                                 {2, "card_settlements", "amount is zero"}}}};
  return run;
}

// What the runs a question reads read: run-0002 the bank statement as staged (version 2) and
// the ledger live, with its snapshot kept; run-0001 a bank statement version since removed and
// a ledger version not on this machine.
void add_run_inputs(WorkspaceBuilder& ws) {
  struct Input {
    const char* run;
    std::uint32_t position;
    const char* name;
    const char* dataset;
    std::int64_t version;
    int staged_day;
    const char* coordinate;
  };
  const Input inputs[] = {
      {"run-0001", 0, "bank_statement", "5d0c7e21-bank", 1, 8,
       R"({"shape":"snapshot","id":"bank-2026-11-10"})"},
      {"run-0001", 1, "general_ledger", "1c9e5a02-ledger-2025", 3, 2,
       R"({"shape":"snapshot","id":"gl-2025-12"})"},
      {"run-0002", 0, "bank_statement", "5d0c7e21-bank", 2, 9,
       R"({"shape":"snapshot","id":"bank-2026-11-11"})"},
      {"run-0002", 1, "general_ledger", nullptr, 0, 0,
       R"({"shape":"snapshot","id":"gl-live-2026-11-12"})"},
  };
  for (const Input& in : inputs) {
    pelcro::testing::RunInputSpec spec;
    spec.run_id = in.run;
    spec.position = in.position;
    spec.name = in.name;
    spec.coordinate = in.coordinate;
    if (in.dataset != nullptr) {
      spec.dataset_id = in.dataset;
      spec.version = in.version;
      spec.staged_at = kStart + in.staged_day * kDay;
    } else {
      spec.live = 1;
    }
    ws.add_run_input(spec);
  }
  pelcro::testing::write_staged_data(
      ws, "5d0c7e21-bank", 2,
      "SELECT 'REF-' || lpad(range::VARCHAR, 6, '0') AS reference, "
      "(range * 7919 % 900000 / 100.0 + 10)::DECIMAL(18, 2) AS amount, "
      "DATE '2026-11-01' + (range % 10)::INTEGER AS booked FROM range(4903)");
  pelcro::testing::write_live_snapshot(
      ws, "run-0002", "general_ledger",
      "SELECT 'GL-' || range AS entry_id, 'REF-' || lpad(range::VARCHAR, 6, '0') AS reference, "
      "(range * 7919 % 900000 / 100.0 + 10)::DECIMAL(18, 2) AS amount FROM range(4895)");
}

// A run that ran its reconciliation's version of the time, asked for by the reconciliation's
// owner, done in a minute and a half.
RunSpec run_spec(const std::string& id, const std::string& recon, std::int64_t queued_at) {
  RunSpec spec;
  spec.id = id;
  spec.recon = recon;
  spec.config_hash = ran_hash(recon, queued_at);
  spec.requested_by = recon == "card-settlements" ? "sam.okafor" : "maria.lopez";
  spec.queued_at = queued_at;
  spec.started_at = queued_at + 2'000'000;
  spec.finished_at = queued_at + 95'000'000;
  return spec;
}

// The run's row; a done run's figures and configuration are its record's, and its record and
// results are written beside it unless they were `lost`.
void add_run(WorkspaceBuilder& ws, RunSpec spec, std::optional<RunDescription> record,
             bool lost = false) {
  if (record) {
    record->configuration = spec.config_hash;
    const auto figures = pelcro::testing::run_figures(*record);
    spec.groups = static_cast<std::int64_t>(figures.groups);
    spec.matched = static_cast<std::int64_t>(figures.matched);
    spec.breaks = static_cast<std::int64_t>(figures.breaks);
    if (!lost) {
      pelcro::testing::write_run_record(ws.folder(), *record);
      pelcro::testing::write_run_results(
          ws.folder(), *record,
          record->run == "run-0002" ? bank_balances() : pelcro::testing::ResultsRows{});
    }
  }
  ws.add_run(spec);
}

using Days = std::chrono::sys_days;

std::string day_text(Days day) {
  const std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::int64_t micros_at(Days day, int hour) {
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * kDay +
         std::int64_t{hour} * 3'600'000'000;
}

// The certification close: the month the workspace is generated in, open, with an account in
// every category and the deliveries it still lacks (a missing bank file, a missed nightly run,
// a gap in the bank's statements); the month before, closed with the close as it stood then.
void add_close(WorkspaceBuilder& ws, Days today) {
  using pelcro::testing::AccountSpec;
  namespace rows = pelcro::testing;
  const std::chrono::year_month_day ymd(today);
  const Days first = ymd.year() / ymd.month() / 1;
  const Days last = ymd.year() / ymd.month() / std::chrono::last;
  const Days before_first = first - std::chrono::days{1};
  const Days previous_first = std::chrono::year_month_day(before_first).year() /
                              std::chrono::year_month_day(before_first).month() / 1;
  const std::string month = day_text(first).substr(0, 7);
  const std::string previous = day_text(previous_first).substr(0, 7);

  rows::add_period(ws, {.id = month,
                        .kind = "month",
                        .first_day = day_text(first),
                        .last_day = day_text(last),
                        .due_offset_days = 10,
                        .label = "Month " + month});
  rows::add_period(ws, {.id = previous,
                        .kind = "month",
                        .first_day = day_text(previous_first),
                        .last_day = day_text(before_first),
                        .due_offset_days = 10,
                        .label = "Month " + previous});
  rows::add_period_event(ws, month, "opened", std::nullopt, "month start");
  rows::add_period_event(ws, previous, "opened", std::nullopt, "month start");
  const nlohmann::json row = {{"code", "1000"},
                              {"name", "Cash at bank"},
                              {"owner", "maria.lopez"},
                              {"risk", "high"},
                              {"level", "balance"},
                              {"frequency", "monthly"},
                              {"recon", "bank-ledger"},
                              {"due", day_text(before_first + std::chrono::days{10})},
                              {"category", "certified"},
                              {"days_overdue", nullptr},
                              {"runs", 3},
                              {"submitted_by", "sam.okafor"},
                              {"certified_by", "maria.lopez"},
                              {"automatic", false},
                              {"separation", "on"},
                              {"reason", nullptr},
                              {"barred", nullptr}};
  const nlohmann::json snapshot = {{"period", previous},
                                   {"label", "Month " + previous},
                                   {"kind", "month"},
                                   {"first_day", day_text(previous_first)},
                                   {"last_day", day_text(before_first)},
                                   {"as_of", day_text(before_first + std::chrono::days{9})},
                                   {"in_scope", 1},
                                   {"counts",
                                    {{"certified", 1},
                                     {"excluded", 0},
                                     {"never_reconciled", 0},
                                     {"not_due", 0},
                                     {"not_required", 0},
                                     {"open", 0},
                                     {"overdue", 0},
                                     {"submitted", 0}}},
                                   {"accounts", {row}},
                                   {"expected", nlohmann::json::array()},
                                   {"all_certified", true}};
  rows::add_period_event(ws, previous, "closed", snapshot.dump(), "every account certified");

  for (const char* name : {"maria.lopez", "sam.okafor"}) rows::add_person(ws, name);
  const AccountSpec accounts[] = {
      {.code = "1000", .name = "Cash at bank", .owner = "maria.lopez", .recon = "bank-ledger"},
      {.code = "1010",
       .name = "Petty cash",
       .owner = "maria.lopez",
       .risk = "low",
       .recon = "bank-ledger",
       .excluded = "closed in October"},
      {.code = "1100",
       .name = "Card clearing",
       .owner = "sam.okafor",
       .risk = "medium",
       .level = "transaction",
       .recon = "card-settlements"},
      {.code = "1200", .name = "Suspense", .owner = "", .recon = "suspense"},
      {.code = "2000", .name = "Accounts payable", .owner = "sam.okafor", .recon = "bank-ledger"},
      {.code = "2100",
       .name = "Accrued expenses",
       .owner = "maria.lopez",
       .risk = "medium",
       .recon = "bank-ledger"},
      {.code = "2200", .name = "VAT payable", .owner = "j.doe", .recon = "card-settlements"},
      {.code = "3000",
       .name = "Share capital",
       .owner = "maria.lopez",
       .risk = "low",
       .frequency = "quarterly",
       .recon = "bank-ledger"},
  };
  for (const AccountSpec& account : accounts) rows::add_account(ws, account);
  rows::add_cert_event(
      ws, {.period = month, .account = "1000", .kind = "submitted", .actor = "sam.okafor"});
  rows::add_cert_event(ws, {.period = month,
                            .account = "1000",
                            .kind = "certified",
                            .actor = "maria.lopez",
                            .separation = "on"});
  rows::add_cert_event(
      ws, {.period = month, .account = "2100", .kind = "submitted", .actor = "maria.lopez"});
  rows::add_exemption(ws, month, "1100", "no card settlements this month");
  // Payables were due on the last day of the month before.
  rows::add_due(ws, month, "2000", day_text(before_first));
  for (const char* run : {"run-0001", "run-0002", "run-0005"}) {
    rows::add_reporting_date(ws, run, day_text(first));
  }

  // The bank's file of yesterday (or of the first day) never came, nor did the nightly run.
  const Days late = std::max(first, today - std::chrono::days{1});
  rows::add_expectation_event(ws, "bank-sftp", day_text(late), "missing",
                              "statement_*.csv by 07:30 Europe/London");
  if (late > first) {
    rows::add_expectation_event(ws, "bank-sftp", day_text(first), "missing", "statement_*.csv");
    rows::add_expectation_event(ws, "bank-sftp", day_text(first), "arrived", "statement_0301.csv");
  }
  rows::add_schedule(ws, {.name = "nightly-bank",
                          .kind = "run",
                          .target = "bank-ledger",
                          .stage_first = 1,
                          .frequency = "daily",
                          .at = "06:00",
                          .zone = "Europe/London"});
  rows::add_fire(ws, {.schedule = "nightly-bank",
                      .due_at = micros_at(late, 6),
                      .outcome = "missed",
                      .detail = "the workstation was asleep"});
}

void fill(WorkspaceBuilder& ws) {
  ws.add_workspace("ws-northwind", "Northwind Books");
  // Each version's hash is its configuration's digest, which request_run measures too.
  const auto accept = [&](const char* recon, std::int64_t version,
                          const std::vector<std::string>& datasets, const char* config,
                          std::int64_t at, const char* by) {
    ws.add_recon_version(recon, version, datasets, config, at, by);
    ws.exec(
        fmt::format("UPDATE recon_version SET config_hash = '{}' WHERE recon = '{}' AND "
                    "version = {}",
                    pelcro::digest_hex(config), recon, version));
  };
  ws.add_recon("bank-ledger", "bank-ledger", kStart, "maria.lopez");
  accept("bank-ledger", 1, {"1c9e5a02-ledger-2025", "5d0c7e21-bank"}, kBankConfig1, kStart + kDay,
         "maria.lopez");
  accept("bank-ledger", 2, {"5d0c7e21-bank", "8a31f4b2-ledger-2026"}, kBankConfig2, kBankVersion2,
         "maria.lopez");
  ws.add_recon("card-settlements", "card-settlements", kStart + kDay, "sam.okafor");
  // The card settlements are reconciled against this year's ledger, once it was staged.
  accept("card-settlements", 1, {"e47b2d90-cards", "8a31f4b2-ledger-2026"}, kCardConfig,
         kStart + 8 * kDay, "sam.okafor");
  add_staging(ws);

  ConnectionSpec connection;
  connection.id = "conn-claude";
  connection.name = "Claude (finance team)";
  connection.created_by = "maria.lopez";
  connection.created_at = kStart + 3 * kDay;
  connection.changed_by = "maria.lopez";
  connection.changed_at = kStart + 3 * kDay;
  // A query that would scan more than 10,000 rows waits for a person's confirmation.
  connection.limits = pelcro::testing::ConnectionLimits{25, 900, 250'000, 10'000, "maria.lopez"};
  ws.add_connection(connection);

  // The runs in the order they were queued (run ids are given in that order): the bank's first
  // run on version 1, its second on version 2 (accepted in between), a failure while statement
  // 214 was missing and a run cancelled then, the card settlements' run, the bank's nightly
  // runs from the next day, and what is under way now.
  struct Run {
    const char* id;
    const char* recon;
    const char* state;
    std::int64_t queued_at;
  };
  const Run runs[] = {
      {"run-0001", "bank-ledger", "done", kStart + 9 * kDay - 2 * kHour},
      {"run-0002", "bank-ledger", "done", kStart + 10 * kDay},
      {"run-0003", "bank-ledger", "failed", kStart + 11 * kDay},
      {"run-0004", "bank-ledger", "cancelled", kStart + 11 * kDay + 2 * kHour},
      {"run-0005", "card-settlements", "done", kStart + 11 * kDay + 5 * kHour},
  };
  for (const Run& r : runs) {
    std::optional<RunDescription> record;
    if (std::string(r.state) == "done") {
      if (std::string(r.id) == "run-0005") {
        record = card_run();
      } else if (std::string(r.id) == "run-0002") {
        record = bank_run();
      } else {
        record = done_run(r.id, r.recon, 4'812, 22);
      }
    }
    RunSpec spec = run_spec(r.id, r.recon, r.queued_at);
    spec.state = r.state;
    if (std::string(r.state) == "failed") spec.error = "the bank statement file was not found";
    if (std::string(r.state) == "cancelled") {
      // Cancelled while it waited for the statement, before it started.
      spec.cancel_requested = 1;
      spec.started_at = std::nullopt;
      spec.finished_at = r.queued_at + kHour;
    }
    add_run(ws, spec, record);
  }
  // The first run's measured phases stand beside its record.
  pelcro::testing::write_run_file(
      ws.folder(), "run-0001", "phases.json",
      pelcro::testing::measured_json({{"read", 1'840}, {"match", 6'320}, {"write", 910}},
                                     512'000'000, 96'000'000)
          .dump());
  // The bank's nightly runs, so its runs come in several portions; the statement grows by a few
  // lines a day. The last was run again that day, once the bank had sent a line late.
  for (int i = 6; i <= 28; ++i) {
    const std::string id = fmt::format("run-{:04}", i);
    const std::int64_t nightly = kStart + (i + 7) * kDay;
    RunSpec spec = run_spec(id, "bank-ledger", i == 28 ? nightly - kDay + 4 * kHour : nightly);
    if (i == 27) spec.superseded_by = "run-0028";
    if (i == 28) spec.rerun_of = "run-0027";
    // One done run lost its record.
    add_run(ws, spec, done_run(id.c_str(), "bank-ledger", 4'900 + i, 10 + i % 15), i == 12);
  }
  // What is under way: the bank's nightly run, and a card settlements run waiting its turn.
  RunSpec running = run_spec("run-0029", "bank-ledger", kStart + 35 * kDay);
  running.state = "running";
  running.stage = "matching";
  running.percent = 40;
  running.finished_at = std::nullopt;
  add_run(ws, running, std::nullopt);
  RunSpec queued = run_spec("run-0030", "card-settlements", kStart + 35 * kDay + kHour);
  queued.state = "queued";
  queued.started_at = std::nullopt;
  queued.finished_at = std::nullopt;
  add_run(ws, queued, std::nullopt);
  add_run_inputs(ws);
  // The proposals are measured against what people left on the bank run.
  add_bank_review(ws, bank_run());
  add_proposals(ws);
  add_close(ws, std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

void write_locations(const fs::path& folder) {
  std::ofstream out(folder / "locations.toml");
  out << kLocations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_workspace <folder>\n");
    return 2;
  }
  const fs::path target = argv[1];
  if (fs::exists(target)) {
    std::fprintf(stderr, "make_sample_workspace: %s exists already\n", target.c_str());
    return 1;
  }
  try {
    WorkspaceBuilder ws;
    fill(ws);
    write_locations(ws.folder());
    fs::copy(ws.folder(), target, fs::copy_options::recursive);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_workspace: %s\n", e.what());
    return 1;
  }
  return 0;
}
