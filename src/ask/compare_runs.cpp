/*
 * Builds the sentences that qualify an answer over several runs, the later runs being set against
 * the first. compare_runs_note gathers them in three passes, so configuration differences come
 * before periods and inputs, and unfinished states come last. A configuration sentence draws on
 * line_changes, which finds a longest common subsequence of lines and reports what lies outside
 * it.
 */
#include "ask/compare_runs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>

#include "common/text.hpp"

namespace pelcro::ask {

namespace {

// The most changed lines a configuration sentence shows.
constexpr std::size_t kChangesShown = 6;

// The views point into `text`, which must outlive them. There is always at least one: an empty
// text gives one empty line, and "a\n" gives "a" and an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string ran_text(const AskedRun& run) {
  if (run.version) return fmt::format("{} ran version {}", run.run, run.version->number);
  return fmt::format("{} ran configuration {}", run.run,
                     text::cut_code_points(run.config_hash, 12));
}

std::string changes_text(const AskedRun& first, const AskedRun& other) {
  if (!first.version || !other.version) {
    return " The changed lines cannot be shown: only a configuration's hash is recorded with a "
           "run made from a file, not an accepted version.";
  }
  // The other run's configuration is the old text, so a "-" line comes from it and a "+" line from
  // the first run. The list can be empty though the hashes differ, as when only blank lines
  // changed; the note then ends without this part.
  const std::vector<std::string> changes =
      line_changes(other.version->config, first.version->config);
  if (changes.empty()) return {};
  const std::size_t shown = std::min(changes.size(), kChangesShown);
  std::string more;
  // Eight changes show six, then "; and 2 more lines".
  if (changes.size() > kChangesShown)
    more = fmt::format("; and {} more lines", changes.size() - kChangesShown);
  return fmt::format(
      " Changed from {} to {}: {}{}", other.run, first.run,
      fmt::join(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(shown), "; "), more);
}

std::string dated(const AskedRun& run) {
  return run.run_date ? *run.run_date : std::string("with no run date");
}

}  // namespace

std::vector<std::string> line_changes(std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string_view> a = split_lines(old_text);
  const std::vector<std::string_view> b = split_lines(new_text);
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // L(i, j): the longest common subsequence of a[i..] and b[j..], in one flat table.
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  // Filled from the ends back, because a cell reads its neighbours at i + 1 and j + 1. The extra
  // row and column stay 0: one side has no lines left there.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<std::pair<char, std::string_view>> changes;
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    while (i < n && j < m && a[i] == b[j]) {
      ++i;
      ++j;
    }
    if (i >= n) {
      for (; j < m; ++j) changes.emplace_back('+', b[j]);
      break;
    }
    // With `b` used up the first test must decide, since at(i, j + 1) would index past the row.
    // Old lines x, y against new lines y, x tie at 1: x is removed, y matches, and x is added at
    // the end.
    if (j >= m || at(i + 1, j) >= at(i, j + 1)) {
      changes.emplace_back('-', a[i++]);
    } else {
      changes.emplace_back('+', b[j++]);
    }
  }
  std::vector<std::string> shown;
  for (const auto& [sign, line] : changes) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) shown.push_back(fmt::format("{} {}", sign, trimmed));
  }
  return shown;
}

std::vector<Qualification> compare_runs_note(std::span<const AskedRun> runs) {
  std::vector<Qualification> notes;
  if (runs.empty()) return notes;
  const AskedRun& first = runs.front();
  const auto others = runs.subspan(1);
  for (const AskedRun& other : others) {
    if (other.config_hash == first.config_hash) continue;
    notes.push_back(
        {"configuration", fmt::format("Not comparable as a movement: the configuration differs "
                                      "between {} and {} ({}; {}).{}",
                                      first.run, other.run, ran_text(first), ran_text(other),
                                      changes_text(first, other))});
  }
  for (const AskedRun& other : others) {
    // Two runs without a date count as the same period; a dated run and an undated one do not.
    if (first.run_date != other.run_date) {
      notes.push_back({"period", fmt::format("A different period: {} is dated {}, {} is dated {}.",
                                             first.run, dated(first), other.run, dated(other))});
    }
    if (first.inputs != other.inputs) {
      notes.push_back({"inputs", fmt::format("Different inputs: {} read {}; {} read {}.", first.run,
                                             fmt::join(first.inputs, ", "), other.run,
                                             fmt::join(other.inputs, ", "))});
    }
  }
  // Covers the first run too, unlike the loops above.
  for (const AskedRun& run : runs) {
    if (run.state != "done") {
      notes.push_back({"state", fmt::format("Run {} is {}: this answer is about what it produced.",
                                            run.run, run.state)});
    }
  }
  return notes;
}

}  // namespace pelcro::ask
