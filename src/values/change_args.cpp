/*
 * Turns the words of a command line into typed values, or into the message that refuses them.
 * Keyword readers look words up in the enumeration tables, where a word's position is its
 * enumerator's value, so both must keep the same order. Lists and colon forms are first cut into
 * views, and the text is copied once it becomes part of a value. The option map and the words left
 * beside an id still hold views, so the text they came from must outlive them.
 */
#include "values/change_args.hpp"

#include <limits>

namespace pelcro::change {

std::string quoted(std::string_view word) {
  std::string out = "\u201c";
  out += word;
  out += "\u201d";
  return out;
}

std::string quoted_words(Words words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return quoted(joined);
}

std::string usage(std::string_view text) { return "usage: " + std::string(text); }

std::string not_a_change(std::string_view command) { return quoted(command) + " is not a change"; }

namespace {

// The match is exact, case included: left is a side, Left is refused. The tail must bring its own
// leading blank, as nothing is put between it and the quoted word.
template <class E, std::size_t N>
Parsed<E> read_keyword(std::string_view word, const std::array<std::string_view, N>& words,
                       std::string_view refusal_tail) {
  if (auto value = keyword_value<E>(word, words)) return *value;
  return std::unexpected(quoted(word) + std::string(refusal_tail));
}

// An optional "+" then one or more ASCII digits, at most `limit`.
std::optional<std::uint64_t> read_number(std::string_view text, std::uint64_t limit) {
  // Drops one plus only: ++5 fails on the second, and a lone + leaves nothing and is refused like
  // an empty text.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value is at most limit before this step, and the callers' limits end at the 32-bit
    // maximum, so the product plus a digit fits in 64 bits. A limit near the 64-bit maximum could
    // wrap before the check below.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Leading zeros keep the value small, so checking as we go also admits 000…0005.
    if (value > limit) return std::nullopt;
  }
  return value;
}

// The largest T is the limit, which keeps the cast lossless: for an 8-bit T, 255 is read and 256
// refused. A bad character and too large a number give the same message.
template <class T>
Parsed<T> read_bounded(std::string_view text, std::string_view refusal_tail) {
  if (auto value = read_number(text, std::numeric_limits<T>::max())) return static_cast<T>(*value);
  return std::unexpected(quoted(text) + std::string(refusal_tail));
}

}  // namespace

Parsed<ChangeSide> read_side(std::string_view word) {
  return read_keyword<ChangeSide>(word, kChangeSideWords, " is not a side: left, right or both");
}

Parsed<LedgerSide> read_ledger(std::string_view value) {
  return read_keyword<LedgerSide>(value, kLedgerSideWords,
                                  " is not a side: the ledger is left or right");
}

Parsed<BalancePeriod> read_period(std::string_view value) {
  return read_keyword<BalancePeriod>(value, kPeriodWords,
                                     " is not a period: day, month, quarter or year");
}

Parsed<RoundingMode> read_rounding(std::string_view word) {
  return read_keyword<RoundingMode>(word, kRoundingWords, " is not a rounding");
}

Parsed<OnAbsent> read_on_absent(std::string_view word) {
  return read_keyword<OnAbsent>(word, kOnAbsentWords, " is not reject or bucket");
}

Parsed<std::uint32_t> read_days(std::string_view text) {
  return read_bounded<std::uint32_t>(text, " is not a number of days");
}

Parsed<std::uint8_t> read_scale(std::string_view text) {
  return read_bounded<std::uint8_t>(text, " is not a scale");
}

Parsed<std::uint32_t> read_width(std::string_view text) {
  return read_bounded<std::uint32_t>(text, " is not a width");
}

Parsed<std::uint32_t> read_segment_number(std::string_view text) {
  return read_bounded<std::uint32_t>(text, " is not a segment number");
}

Parsed<std::optional<std::string>> read_as_name(Words rest) {
  if (rest.empty()) return std::optional<std::string>{};
  if (rest.size() == 2 && rest[0] == "as") return std::optional<std::string>{std::string(rest[1])};
  return std::unexpected("expected `as <name>`, got " + quoted_words(rest));
}

// Looks only at the last two words, so whatever follows "as" becomes the id, even bucket=x. A lone
// "as" stays among the words, where read_options refuses it for having no equals sign.
IdTail take_as_id(Words words) {
  if (words.size() >= 2 && words[words.size() - 2] == "as") {
    return {words.first(words.size() - 2), std::string(words.back())};
  }
  return {words, std::nullopt};
}

// Stops at the first bad word, so word order decides the message. Required names are the caller's
// to check; no words at all give an empty map.
Parsed<Options> read_options(Words words, std::string_view command,
                             std::span<const std::string_view> names) {
  Options options;
  for (std::string_view word : words) {
    // The first equals sign ends the name: prefix=a=b has the value a=b, and prefix= has an empty
    // value but still counts as given.
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected(quoted(word) + " is not <name>=<value> in " + std::string(command));
    }
    const std::string_view name = word.substr(0, eq);
    bool known = false;
    for (std::string_view n : names) known = known || n == name;
    if (!known) {
      std::string list;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += ", ";
        list += names[i];
      }
      return std::unexpected(std::string(command) + " has no " + quoted(name) + ": it takes " +
                             list);
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated name is
    // found.
    if (!options.emplace(name, word.substr(eq + 1)).second) {
      return std::unexpected(quoted(name) + " is given twice in " + std::string(command));
    }
  }
  return options;
}

std::optional<std::string> option_text(const Options& options, std::string_view name) {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return std::string(it->second);
}

// Returns at least one piece, even for an empty text; read_effective relies on that when it takes
// parts[0]. a,,b gives a, an empty piece and b.
std::vector<std::string_view> cut_all(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string> cut_all_copied(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (std::string_view piece : cut_all(text, separator)) out.emplace_back(piece);
  return out;
}

// The list can be empty: a value of nothing but commas leaves no names, so a caller that needs one
// must check.
std::vector<std::string> read_name_list(std::string_view value) {
  std::vector<std::string> names;
  for (std::string_view piece : cut_all(value, ',')) {
    if (!piece.empty()) names.emplace_back(piece);
  }
  return names;
}

// Empty pieces are refused here, not dropped: "a:b," ends in a piece without a separator and fails
// the whole list. With a colon as separator, a:b:c becomes a and b:c.
Parsed<std::vector<TextPair>> read_pair_list(std::string_view value, char separator,
                                             std::string_view refusal_tail) {
  std::vector<TextPair> pairs;
  for (std::string_view piece : cut_all(value, ',')) {
    const std::size_t at = piece.find(separator);
    if (at == std::string_view::npos)
      return std::unexpected(quoted(piece) + std::string(refusal_tail));
    pairs.push_back({std::string(piece.substr(0, at)), std::string(piece.substr(at + 1))});
  }
  return pairs;
}

Parsed<UnitFrom> read_unit_source(std::string_view text) {
  const std::size_t at = text.find(':');
  if (at != std::string_view::npos) {
    const std::string_view kind = text.substr(0, at);
    const std::string rest(text.substr(at + 1));
    if (kind == "column") return UnitColumn{rest};
    if (kind == "fixed") return UnitFixed{rest};
  }
  return std::unexpected(quoted(text) + " is not column:<name> or fixed:<unit>");
}

// Reads column:a:b:C/D|E as column a:b, negative marker C and positive markers D and E. A missing
// colon or slash falls through to the refusal at the end.
Parsed<SignFrom> read_sign_source(std::string_view text) {
  if (text == "value") return SignValue{};
  constexpr std::string_view prefix = "column:";
  if (text.starts_with(prefix)) {
    const std::string_view rest = text.substr(prefix.size());
    // The column may hold ":"; the markers may not, so the last ":" ends the column.
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
      const std::string_view markers = rest.substr(colon + 1);
      // The first slash ends the negative markers; a later one stays in a positive marker. A side
      // left blank yields one empty marker, not an empty list.
      const std::size_t slash = markers.find('/');
      if (slash != std::string_view::npos) {
        return SignColumn{std::string(rest.substr(0, colon)),
                          cut_all_copied(markers.substr(0, slash), '|'),
                          cut_all_copied(markers.substr(slash + 1), '|')};
      }
    }
  }
  return std::unexpected(quoted(text) + " is not value or column:<name>:<negative>/<positive>");
}

Parsed<void> read_band_items(std::string_view text, ToleranceBand& band) {
  for (std::string_view piece : cut_all(text, ',')) {
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    // Without an equals sign the name is the whole piece, so a bare abs would pass the name test;
    // the npos test refuses it.
    if (eq == std::string_view::npos || (name != "abs" && name != "rel")) {
      return std::unexpected(quoted(piece) + " is not abs=<n> or rel=<n>");
    }
    (name == "abs" ? band.abs : band.rel) = std::string(piece.substr(eq + 1));
  }
  return {};
}

// a gives a start only, a:b adds an end and leaves the bound Unstated, and a:b:exclusive sets all
// three. Every colon cuts, so neither end can contain one.
Parsed<EffectiveRange> read_effective(std::string_view value) {
  const std::vector<std::string_view> parts = cut_all(value, ':');
  if (parts.size() > 3) {
    return std::unexpected(quoted(value) + " is not <from>[:<to>[:inclusive|:exclusive]]");
  }
  EffectiveRange range{std::string(parts[0]), std::nullopt, RangeBound::Unstated};
  if (parts.size() >= 2) range.to = std::string(parts[1]);
  if (parts.size() == 3) {
    if (parts[2] == "inclusive") {
      range.bound = RangeBound::Inclusive;
    } else if (parts[2] == "exclusive") {
      range.bound = RangeBound::Exclusive;
    } else {
      return std::unexpected(quoted(parts[2]) + " is not inclusive or exclusive");
    }
  }
  return range;
}

}  // namespace pelcro::change
