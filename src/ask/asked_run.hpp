#pragma once
// A run as a question sees it: what the run is (state, configuration, inputs as it read them,
// run date, reconciliation) and what a question about it may read (its results database and
// one DuckDB file per input), or why each relation cannot be read. Reads the control database
// and looks at files; opens no DuckDB database.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::ask {

// A readable input relation: "input_" and the input's name, and the file whose table data
// holds its rows. Two inputs of a run may give the same name.
struct InputFile {
  std::string name;
  std::filesystem::path path;
};

// A relation a question may not read, and the sentence saying why (lower-case start, no
// final period).
struct UnavailableRelation {
  std::string name;
  std::string reason;

  friend bool operator==(const UnavailableRelation&, const UnavailableRelation&) = default;
};

// The accepted configuration version a run ran, with its configuration text.
struct RanVersion {
  std::uint32_t number = 0;
  std::string config;
};

struct AskedRun {
  std::string run{};  // as the caller gave it
  std::string state{};
  std::string config_hash{};
  // "{dataset label} v{version}" or "{input name}, read live", ascending by bytes.
  std::vector<std::string> inputs{};
  std::optional<RanVersion> version{};
  std::optional<std::string> run_date{};
  std::vector<InputFile> relations{};
  // items, left_lines and right_lines first when the results cannot be read, then inputs.
  std::vector<UnavailableRelation> unavailable{};
  std::optional<std::string> recon{};
  std::optional<std::filesystem::path> results{};
};

// The run of that identifier as a question sees it, whatever its state. "there is no run {}"
// (a refusal) when there is none; a failure of the control database is passed on, while a
// failure reading the run's inputs only leaves it without input relations.
std::expected<AskedRun, CoreError> open_run_result(const WorkspaceContext& workspace,
                                                   std::string_view run);

// "input_" and the input's name with ASCII capitals lowered and every character other than an
// ASCII letter, digit or "_" written as one "_". Characters are code points of UTF-8; a byte
// that is not part of a well-formed character counts as one character.
std::string input_relation_name(std::string_view input);
// The input's name with every character (as above) other than an ASCII letter, digit, "-" or
// "_" written as one "_": the name of its snapshot, runs/<run>/live/<name>.duckdb.
std::string live_snapshot_name(std::string_view input);

}  // namespace pelcro::ask
