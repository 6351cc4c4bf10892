/*
 * Reads steps written as colon-separated words into typed steps, and builds the normalise and
 * transform changes from them. Both command parsers go through read_change_steps, which handles a
 * lone "none", then read_steps, then read_step for a single word. The first failure ends the work
 * and is passed up. The number of parts must be settled before they are indexed.
 */
#include "values/change_normalise.hpp"
#include "common/expected.hpp"

#include <utility>

namespace pelcro::change {

namespace {

constexpr std::string_view kNormaliseUsage = "normalise <side> <column> <step>… [as <id>] | none";

// Needs five or six parts, which read_step checks before the call. An empty grouping part means no
// grouping: "decimal:2:.::leading" cuts into "decimal", "2", ".", "" and "leading", so the sign
// stays at index 4.
Parsed<NormaliseStep> read_decimal(const std::vector<std::string_view>& parts) {
  auto scale = read_scale(parts[1]);
  if (!scale) return forward_error(scale);
  DecimalStep step{*scale, own(parts[2]), std::nullopt, SignPlacement::Leading, std::nullopt};
  if (!parts[3].empty()) step.grouping = own(parts[3]);
  auto sign = keyword_value<SignPlacement>(parts[4], kSignPlacementWords);
  if (!sign) {
    return std::unexpected(quoted(parts[4]) + " is not leading, trailing, parentheses or unsigned");
  }
  step.sign = *sign;
  if (parts.size() == 6) {
    auto rounding = read_rounding(parts[5]);
    if (!rounding) return forward_error(rounding);
    step.rounding = *rounding;
  }
  return step;
}

Parsed<std::vector<NormaliseStep>> read_change_steps(Words words) {
  // An empty list stands for "none", and steps_text writes it back so. Beside other words, "none"
  // reaches read_step and is refused.
  if (words.size() == 1 && words[0] == "none") return std::vector<NormaliseStep>{};
  return read_steps(words);
}

}  // namespace

Parsed<NormaliseStep> read_step(std::string_view word) {
  const std::vector<std::string_view> parts = cut_all(word, ':');
  const std::string_view kind = parts[0];
  const std::size_t n = parts.size();
  if (n == 1) {
    if (kind == "trim") return TrimStep{};
    if (kind == "upper") return UpperStep{};
    if (kind == "lower") return LowerStep{};
    if (kind == "collapse_spaces") return CollapseSpacesStep{};
  } else if (kind == "date" && n == 2) {
    return DateStep{cut_all_copied(parts[1], '|')};
  } else if (kind == "split" && n >= 3) {
    // The separator is everything between the first and the last ":", so it may hold ":".
    const std::size_t first = word.find(':');
    // With n at least 3 there are two or more ":", so last lies past first. For "split:::2", first
    // is 5 and last is 7, which leaves one character, ":", as the separator.
    const std::size_t last = word.rfind(':');
    auto segment = read_segment_number(parts[n - 1]);
    if (!segment) return forward_error(segment);
    return SplitStep{own(word.substr(first + 1, last - first - 1)), *segment};
  } else if (kind == "pad" && n == 4) {
    auto width = read_width(parts[1]);
    if (!width) return forward_error(width);
    return PadStep{*width, own(parts[2]), parts[3] == "left" ? PadSide::Left : PadSide::Right};
  } else if (kind == "decimal" && (n == 5 || n == 6)) {
    return read_decimal(parts);
  }
  return std::unexpected(quoted(word) + " is not a step discovery proposes");
}

Parsed<std::vector<NormaliseStep>> read_steps(Words words) {
  std::vector<NormaliseStep> steps;
  for (std::string_view word : words) {
    auto step = read_step(word);
    if (!step) return forward_error(step);
    steps.push_back(std::move(*step));
  }
  return steps;
}

Parsed<Change> parse_normalise(Words words) {
  if (words.size() < 4) return std::unexpected(usage(kNormaliseUsage));
  // The optional id is split off first, so that its words are not read as steps. If no step words
  // remain, the usage text is returned below.
  const IdTail tail = take_as_id(words.subspan(3));
  auto side = read_side(words[1]);
  if (!side) return forward_error(side);
  if (tail.words.empty()) return std::unexpected(usage(kNormaliseUsage));
  auto steps = read_change_steps(tail.words);
  if (!steps) return forward_error(steps);
  return Normalise{*side, own(words[2]), std::move(*steps), tail.id};
}

Parsed<Change> parse_transform(Words words) {
  if (words.size() < 4) return std::unexpected(not_a_change(words[0]));
  auto side = read_side(words[1]);
  if (!side) return forward_error(side);
  auto steps = read_change_steps(words.subspan(3));
  if (!steps) return forward_error(steps);
  return Transform{*side, own(words[2]), std::move(*steps)};
}

}  // namespace pelcro::change
