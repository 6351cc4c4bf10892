#include "ask/asked_run.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/expected.hpp"
#include "common/local_file.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "staging/staged_dataset.hpp"
#include "staging/staged_inputs.hpp"
#include "staging/staged_version.hpp"
#include "store/ask_rows.hpp"
#include "store/recon_rows.hpp"
#include "store/runs.hpp"
#include "values/time.hpp"

namespace pelcro::ask {

namespace {

constexpr std::string_view kResultRelations[] = {"items", "left_lines", "right_lines"};

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A DuckDB file that can be attached: a regular file (symbolic links followed) whose log is
// absent or a regular file too, since DuckDB would block for good on a named pipe there. A
// failure to look counts as no file.
bool is_file(const std::filesystem::path& path) { return check_duckdb_file(path).has_value(); }

// runs/<run> under the workspace, when the run's id can name one folder.
std::optional<std::filesystem::path> run_folder(const WorkspaceContext& workspace,
                                                std::string_view run) {
  if (!is_safe_path_component(run)) return std::nullopt;
  return workspace.folder / "runs" / std::string(run);
}

// Why a results file that check_duckdb_file refused is not read: a log beside it is named as
// the other tools that read the file name it, without its path (a question's answer names no
// path of this machine); anything else is no result on this machine.
std::string missing_reason(std::string_view run, std::string_view state, std::string_view refusal) {
  if (refusal.ends_with(" exists")) {
    return fmt::format("the result of run {} cannot be read while its write-ahead log exists", run);
  }
  return fmt::format("run {} has no result on this machine (it is {})", run, state);
}

void add_results(const WorkspaceContext& workspace, const RunRow& row, std::string_view run,
                 AskedRun& asked) {
  std::string reason;
  const auto folder = run_folder(workspace, run);
  if (row.discarded_at) {
    reason = fmt::format("the result of run {} was discarded at {}", run,
                         format_instant(*row.discarded_at));
  } else if (!folder) {
    reason = fmt::format("run {} has no result on this machine (it is {})", run, row.state);
  } else if (auto found = check_duckdb_file(*folder / "results.duckdb"); !found) {
    reason = missing_reason(run, row.state, found.error());
  } else {
    asked.results = *folder / "results.duckdb";
    return;
  }
  for (std::string_view name : kResultRelations) {
    asked.unavailable.push_back({std::string(name), reason});
  }
}

// The run's inputs as relations or unavailable relations, and their labels. Any failure to
// read the inputs leaves the run without them.
std::expected<void, CoreError> add_inputs(const WorkspaceContext& workspace, std::string_view run,
                                          AskedRun& asked) {
  auto rows = read_run_inputs(workspace.store, run);
  if (!rows) return {};
  auto datasets = staging::list_staged_datasets(workspace.store);
  if (!datasets) return {};
  auto reads = staging::read_coordinates(*rows, *datasets);
  if (!reads) return {};

  const auto folder = run_folder(workspace, run);
  for (const staging::RunInputRead& input : *reads) {
    const std::string relation = input_relation_name(input.name);
    if (!input.staged) {
      asked.inputs.push_back(fmt::format("{}, read live", input.name));
      const std::string file = live_snapshot_name(input.name) + ".duckdb";
      if (folder && is_file(*folder / "live" / file)) {
        asked.relations.push_back({relation, *folder / "live" / file});
      } else {
        asked.unavailable.push_back(
            {relation,
             fmt::format("{}, which run {} read live, was not kept with it", input.name, run)});
      }
      continue;
    }
    const staging::StagedRead& staged = *input.staged;
    asked.inputs.push_back(fmt::format("{} v{}", staged.label, staged.version));
    auto versions = staging::list_staged_versions(workspace.store, staged.dataset_id);
    if (!versions) return forward_error(versions);
    auto version = std::find_if(versions->begin(), versions->end(),
                                [&](const auto& v) { return v.version == staged.version; });
    if (version != versions->end() && version->removed) {
      asked.unavailable.push_back(
          {relation, fmt::format("{} v{}, which run {} read, was removed at {} by {}", staged.label,
                                 staged.version, run, format_instant(version->removed->at),
                                 version->removed->by)});
      continue;
    }
    auto path = staging::staged_version_path(workspace.folder, staged.dataset_id, staged.version);
    if (path && is_file(*path / "staged.duckdb")) {
      asked.relations.push_back({relation, *path / "staged.duckdb"});
    } else {
      asked.unavailable.push_back({relation, fmt::format("{} v{}, which run {} read, is not on "
                                                         "this machine",
                                                         staged.label, staged.version, run)});
    }
  }
  std::stable_sort(asked.inputs.begin(), asked.inputs.end());
  return {};
}

// The accepted version whose configuration hash is the run's: versions 1, 2, … until one
// matches or one is missing.
std::expected<std::optional<RanVersion>, CoreError> find_version(ControlStore& store,
                                                                 std::string_view recon,
                                                                 std::string_view config_hash) {
  for (std::uint32_t number = 1; number != 0; ++number) {
    auto version = read_version_row(store, recon, number);
    if (!version) return forward_error(version);
    if (!*version) return std::nullopt;
    if ((*version)->config_hash == config_hash) {
      return RanVersion{number, std::move((*version)->config)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string input_relation_name(std::string_view input) {
  std::string name = "input_";
  for (std::size_t at = 0; at < input.size();) {
    const char32_t c = text::next_code_point(input, at);
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += is_ascii_alnum(c) || c == '_' ? static_cast<char>(c) : '_';
    }
  }
  return name;
}

std::string live_snapshot_name(std::string_view input) {
  std::string name;
  for (std::size_t at = 0; at < input.size();) {
    const char32_t c = text::next_code_point(input, at);
    name += is_ascii_alnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  }
  return name;
}

std::expected<AskedRun, CoreError> open_run_result(const WorkspaceContext& workspace,
                                                   std::string_view run) {
  auto row = read_run(workspace.store, run);
  if (!row) return forward_error(row);
  if (!*row) {
    return std::unexpected(
        CoreError::refusal(fmt::format("there is no run {}", text::visible_text(run))));
  }
  AskedRun asked;
  asked.run = std::string(run);
  asked.state = (*row)->state;
  asked.config_hash = (*row)->config_hash;
  asked.recon = (*row)->recon;
  add_results(workspace, **row, run, asked);
  if (auto inputs = add_inputs(workspace, run, asked); !inputs) return forward_error(inputs);
  if (asked.recon) {
    auto version = find_version(workspace.store, *asked.recon, asked.config_hash);
    if (!version) return forward_error(version);
    asked.version = std::move(*version);
  }
  auto date = read_run_date(workspace.store, run);
  if (!date) return forward_error(date);
  asked.run_date = std::move(*date);
  return asked;
}

}  // namespace pelcro::ask
