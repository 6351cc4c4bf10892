#pragma once
// How the runs of an answer differ from the run it is about (configuration, period, inputs),
// and which of them are not done, each told in one finished sentence. An answer over runs
// whose configurations differ is not comparable as a movement.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ask/asked_run.hpp"

namespace pelcro::ask {

struct Qualification {
  std::string kind;  // configuration, period, inputs or state
  std::string text;

  friend bool operator==(const Qualification&, const Qualification&) = default;
};

// The runs in order, the one the question is about first. Reads nothing else; never fails.
std::vector<Qualification> compare_runs_note(std::span<const AskedRun> runs);

// The lines changed from `old_text` to `new_text` (split at every line feed), each "- {line}"
// or "+ {line}" with the line trimmed, removals before additions at a tie; lines that are
// blank once trimmed are left out.
std::vector<std::string> line_changes(std::string_view old_text, std::string_view new_text);

}  // namespace pelcro::ask
