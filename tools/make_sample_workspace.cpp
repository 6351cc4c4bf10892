// Writes a small, realistic sample workspace for the README's demo:
//   make_sample_workspace <folder>
// The folder must not exist yet.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "support/workspace_builder.hpp"

namespace fs = std::filesystem;
using pelcro::testing::ConnectionSpec;
using pelcro::testing::RunSpec;
using pelcro::testing::WorkspaceBuilder;

namespace {

constexpr std::int64_t kDay = 86'400'000'000;
// 2026-11-02T09:00:00Z
constexpr std::int64_t kStart = 1'793'610'000'000'000;

void fill(WorkspaceBuilder& ws) {
  ws.add_workspace("ws-northwind", "Northwind Books");
  ws.add_recon("bank-ledger", "Bank to ledger", kStart, "maria.lopez");
  ws.add_recon_version("bank-ledger", 1, {}, "match on reference\ncompare amount", kStart + kDay);
  ws.add_recon_version("bank-ledger", 2, {}, "match on reference\ncompare amount tolerance 0.01",
                       kStart + 8 * kDay);
  ws.add_recon("card-settlements", "Card settlements", kStart + kDay, "sam.okafor");
  ws.add_recon_version("card-settlements", 1, {}, "match on settlement_id\ncompare net", kStart + 2 * kDay);

  ConnectionSpec connection;
  connection.id = "conn-claude";
  connection.name = "Claude (finance team)";
  connection.created_by = "maria.lopez";
  connection.created_at = kStart + 3 * kDay;
  connection.changed_by = "maria.lopez";
  connection.changed_at = kStart + 3 * kDay;
  connection.limits = pelcro::testing::ConnectionLimits{25, 900, 250'000, 1'000'000, "maria.lopez"};
  ws.add_connection(connection);

  struct Run {
    const char* id;
    const char* recon;
    const char* state;
    int day;
    std::int64_t groups, matched, breaks;
  };
  const Run runs[] = {
      {"run-0001", "bank-ledger", "done", 9, 4'812, 4'790, 22},
      {"run-0002", "bank-ledger", "done", 10, 4'903, 4'889, 14},
      {"run-0003", "bank-ledger", "failed", 11, 0, 0, 0},
      {"run-0004", "bank-ledger", "running", 12, 0, 0, 0},
      {"run-0005", "card-settlements", "done", 10, 1'204, 1'187, 17},
      {"run-0006", "card-settlements", "queued", 12, 0, 0, 0},
  };
  for (const Run& r : runs) {
    RunSpec spec;
    spec.id = r.id;
    spec.recon = r.recon;
    spec.state = r.state;
    spec.requested_by = "maria.lopez";
    spec.queued_at = kStart + r.day * kDay;
    const bool started = std::string(r.state) != "queued";
    const bool finished = std::string(r.state) == "done" || std::string(r.state) == "failed";
    spec.started_at = started ? std::optional<std::int64_t>(spec.queued_at + 2'000'000) : std::nullopt;
    spec.finished_at = finished ? std::optional<std::int64_t>(spec.queued_at + 95'000'000) : std::nullopt;
    if (std::string(r.state) == "failed") spec.error = "the bank statement file was not found";
    if (std::string(r.state) == "running") {
      spec.stage = "matching";
      spec.percent = 40;
    }
    if (r.groups > 0) {
      spec.groups = r.groups;
      spec.matched = r.matched;
      spec.breaks = r.breaks;
    }
    ws.add_run(spec);
  }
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
    fs::copy(ws.folder(), target, fs::copy_options::recursive);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_workspace: %s\n", e.what());
    return 1;
  }
  std::printf("sample workspace written to %s (connection conn-claude)\n", target.c_str());
  return 0;
}
