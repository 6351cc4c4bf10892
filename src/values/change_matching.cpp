/*
 * Turns the words of one matching, comparison or join command into a typed Change, or into a
 * refusal text. Word counts are tested before words are indexed; single words then go to the
 * shared readers, whose errors are passed on. Names are copied with own, because the words are
 * views into the line. The unit and sign parsers run a shared shape check and then a shared
 * template, in that order. The restate parser works on raw text instead, as its statement may hold
 * blanks.
 */
#include "values/change_matching.hpp"
#include "common/expected.hpp"

#include <utility>

#include "common/text.hpp"

namespace pelcro::change {

namespace {

constexpr std::string_view kKeyUsage = "key <left> <right> [as <name>] [confirm-zero]";
constexpr std::string_view kUnitUsage =
    "unit <name> single|column:<c>|fixed:<u>|left=… right=…|none";
constexpr std::string_view kSignUsage =
    "sign <name> value|column:<c>:<neg>/<pos>|left=… right=…|none";
constexpr std::string_view kQuarantineUsage = "quarantine stop|warn|proceed";
constexpr std::string_view kLifecycleUsage = "lifecycle <input> net|raw";
constexpr std::string_view kRestateUsage = "usage: restate <address> <statement>";

// carry and uncarry: exactly a left or right side and one column.
template <class C>
Parsed<Change> read_carried(Words words) {
  // The size test guards the reads of words[1] and words[2]. A wrong count and an unknown side
  // word both fall through to the usage text, which takes the command's name from words[0] and so
  // fits either caller.
  if (words.size() == 3) {
    if (auto side = keyword_value<LedgerSide>(words[1], kLedgerSideWords)) {
      return C{*side, own(words[2])};
    }
  }
  return std::unexpected(usage(std::string(words[0]) + " left|right <column>"));
}

// The rule of unit and sign once the shape has n of 3 or 4: one source word, "none", or a
// left= and a right= source, in that order.
template <class Rule, class From, class PerSide>
Parsed<std::optional<Rule>> read_rule(Words words, std::string_view usage_text,
                                      Parsed<From> (*read_source)(std::string_view)) {
  using Result = std::optional<Rule>;
  if (words.size() == 3) {
    if (words[2] == "none") return Result{};
    // An "=" here means a lone left= or right=, as in "unit amount left=column:ccy". One side
    // without the other gets the usage text, not an error about the source.
    if (words[2].find('=') != std::string_view::npos) return std::unexpected(usage(usage_text));
    auto source = read_source(words[2]);
    if (!source) return forward_error(source);
    return Result{Rule{std::in_place_type<From>, std::move(*source)}};
  }
  constexpr std::string_view left = "left=";
  constexpr std::string_view right = "right=";
  // With four words, the prefixes are cut off and the rest goes to the same read_source:
  // "left=value right=column:dc:D/C" is read as "value" and then "column:dc:D/C". The left side is
  // read in full first, so its error wins when both are wrong.
  if (!words[2].starts_with(left)) return std::unexpected("expected left=…");
  auto left_source = read_source(words[2].substr(left.size()));
  if (!left_source) return forward_error(left_source);
  if (!words[3].starts_with(right)) return std::unexpected("expected right=…");
  auto right_source = read_source(words[3].substr(right.size()));
  if (!right_source) return forward_error(right_source);
  return Result{Rule{std::in_place_type<PerSide>,
                     PerSide{std::move(*left_source), std::move(*right_source)}}};
}

// unit and sign share their shapes: n = 1 names no change, n = 3 or 4 is a rule, the rest is usage.
std::optional<std::string> measure_rule_shape(Words words, std::string_view usage_text) {
  // Must run before read_rule, which indexes words[2] and, with four words, words[3] without a
  // size test of its own. A nullopt means the shape fits; a text is the refusal.
  if (words.size() == 1) return not_a_change(words[0]);
  if (words.size() == 2 || words.size() >= 5) return usage(usage_text);
  return std::nullopt;
}

}  // namespace

Parsed<Change> parse_key(Words words) {
  if (words.size() < 3) return std::unexpected(usage(kKeyUsage));
  Key key{own(words[1]), own(words[2]), std::nullopt, false};
  Words rest = words.subspan(3);
  // Only the last word is looked at, and only when there are more than three words.
  if (!rest.empty() && rest.back() == "confirm-zero") {
    // The flag comes off before read_as_name sees the words: for "key id ref as main
    // confirm-zero", rest shrinks from three words to "as main".
    key.confirm_zero = true;
    rest = rest.first(rest.size() - 1);
  }
  auto name = read_as_name(rest);
  if (!name) return forward_error(name);
  key.name = std::move(*name);
  return key;
}

Parsed<Change> parse_unkey(Words words) {
  if (words.size() != 2) return std::unexpected(not_a_change(words[0]));
  return Unkey{own(words[1])};
}

Parsed<Change> parse_window(Words words) {
  if (words.size() != 3) return std::unexpected(not_a_change(words[0]));
  // Absent days stand for "none", and render_change writes them back as that word. They are not a
  // count of 0.
  if (words[2] == "none") return Window{own(words[1]), std::nullopt};
  auto days = read_days(words[2]);
  if (!days) return forward_error(days);
  return Window{own(words[1]), *days};
}

Parsed<Change> parse_compare(Words words) {
  if (words.size() < 3) return std::unexpected(not_a_change(words[0]));
  auto name = read_as_name(words.subspan(3));
  if (!name) return forward_error(name);
  return Compare{own(words[1]), own(words[2]), std::move(*name)};
}

Parsed<Change> parse_uncompare(Words words) {
  if (words.size() != 2) return std::unexpected(not_a_change(words[0]));
  return Uncompare{own(words[1])};
}

Parsed<Change> parse_carry(Words words) { return read_carried<Carry>(words); }

Parsed<Change> parse_uncarry(Words words) { return read_carried<Uncarry>(words); }

Parsed<Change> parse_carry_all(Words words) {
  if (words.size() == 2) {
    if (auto side = keyword_value<LedgerSide>(words[1], kLedgerSideWords)) return CarryAll{*side};
  }
  return std::unexpected(usage("carry-all left|right"));
}

Parsed<Change> parse_unit(Words words) {
  if (auto refusal = measure_rule_shape(words, kUnitUsage))
    return std::unexpected(std::move(*refusal));
  // "single" names no source, so it is built here; read_rule would hand the word to
  // read_unit_source.
  if (words.size() == 3 && words[2] == "single") return Unit{own(words[1]), UnitRule{UnitSingle{}}};
  auto rule = read_rule<UnitRule, UnitFrom, UnitPerSide>(words, kUnitUsage, read_unit_source);
  if (!rule) return forward_error(rule);
  return Unit{own(words[1]), std::move(*rule)};
}

Parsed<Change> parse_sign(Words words) {
  if (auto refusal = measure_rule_shape(words, kSignUsage))
    return std::unexpected(std::move(*refusal));
  auto rule = read_rule<SignRule, SignFrom, SignPerSide>(words, kSignUsage, read_sign_source);
  if (!rule) return forward_error(rule);
  return Sign{own(words[1]), std::move(*rule)};
}

Parsed<Change> parse_tolerance(Words words) {
  if (words.size() < 3) return std::unexpected(not_a_change(words[0]));
  if (words.size() == 3 && words[2] == "none") return Tolerance{own(words[1]), std::nullopt};
  ChangeTolerance tolerance;
  // Words without ":" are read into the same default band, so "abs=1 rel=0.01" goes into it over
  // two passes. Otherwise the unit is the text before the first ":", so "USD:abs=5" gives unit
  // "USD" and items "abs=5".
  for (std::string_view word : words.subspan(2)) {
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos) {
      if (auto read = read_band_items(word, tolerance.default_band); !read) {
        return forward_error(read);
      }
      continue;
    }
    // A unit band starts afresh: a later word for the same unit replaces the whole band.
    ToleranceBand band;
    if (auto read = read_band_items(word.substr(colon + 1), band); !read) {
      return forward_error(read);
    }
    tolerance.units.insert_or_assign(own(word.substr(0, colon)), std::move(band));
  }
  return Tolerance{own(words[1]), std::move(tolerance)};
}

Parsed<Change> parse_map(Words words) {
  if (words.size() != 5) return std::unexpected(not_a_change(words[0]));
  auto side = read_side(words[1]);
  if (!side) return forward_error(side);
  auto pairs = read_pair_list(words[4], '=', " is not <from>=<to>");
  if (!pairs) return forward_error(pairs);
  Map map{*side, own(words[2]), own(words[3]), {}};
  for (auto& pair : *pairs) map.codes.push_back({std::move(pair.first), std::move(pair.second)});
  return map;
}

Parsed<Change> parse_path(Words words) {
  if (words.size() != 6) return std::unexpected(not_a_change(words[0]));
  // Position alone tells the five texts apart: render_change writes them in this order, and the
  // sentence for a path names texts[0].
  return Path{{own(words[1]), own(words[2]), own(words[3]), own(words[4]), own(words[5])}};
}

Parsed<Change> parse_fanout(Words words) {
  if (words.size() != 3) return std::unexpected(not_a_change(words[0]));
  return Fanout{{own(words[1]), own(words[2])}};
}

Parsed<Change> parse_quarantine(Words words) {
  if (words.size() == 2) {
    if (auto mode = keyword_value<QuarantineMode>(words[1], kQuarantineWords))
      return Quarantine{*mode};
  }
  return std::unexpected(usage(kQuarantineUsage));
}

Parsed<Change> parse_lifecycle(Words words) {
  if (words.size() == 3 && (words[2] == "net" || words[2] == "raw")) {
    return Lifecycle{own(words[1]), words[2] == "raw"};
  }
  return std::unexpected(usage(kLifecycleUsage));
}

Parsed<Change> parse_restate(std::string_view rest) {
  const std::string_view body = text::trim(rest);
  // The address ends at the first white-space character; the statement keeps its inner spacing.
  std::size_t i = 0;
  std::size_t address_end = body.size();
  std::size_t statement_start = body.size();
  // next_code_point moves i past the character it returns, so at marks where that character began.
  // For "B7  net of tax", address_end is 2 and statement_start is 3; the trim below drops the
  // second blank. With no white space both stay at body.size(), so the statement is empty and the
  // line is refused.
  while (i < body.size()) {
    const std::size_t at = i;
    if (text::is_white_space(text::next_code_point(body, i))) {
      address_end = at;
      statement_start = i;
      break;
    }
  }
  const std::string_view address = body.substr(0, address_end);
  const std::string_view statement = text::trim(body.substr(statement_start));
  if (address.empty() || statement.empty()) return std::unexpected(std::string(kRestateUsage));
  return Restate{own(address), own(statement)};
}

}  // namespace pelcro::change
