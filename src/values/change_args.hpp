#pragma once
// The argument words shared by several change commands: each reader gives its value or the
// refusal message of that argument.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "values/change.hpp"

namespace pelcro::change {

using Words = std::span<const std::string_view>;

template <class T>
using Parsed = std::expected<T, std::string>;

// Message pieces: a word between “ and ”, a list of words joined by blanks and quoted the same way.
std::string quoted(std::string_view word);
std::string quoted_words(Words words);
std::string usage(std::string_view text);
std::string not_a_change(std::string_view command);

// An owned copy of a word; a Change never points back into its line.
inline std::string own(std::string_view word) { return std::string(word); }

// The enumerator whose keyword is exactly the word.
template <class E, std::size_t N>
std::optional<E> keyword_value(std::string_view word,
                               const std::array<std::string_view, N>& words) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

Parsed<ChangeSide> read_side(std::string_view word);
Parsed<LedgerSide> read_ledger(std::string_view value);
Parsed<BalancePeriod> read_period(std::string_view value);
Parsed<RoundingMode> read_rounding(std::string_view word);
Parsed<OnAbsent> read_on_absent(std::string_view word);

// Numbers: an optional "+" and ASCII digits, within the kind's range.
Parsed<std::uint32_t> read_days(std::string_view text);
Parsed<std::uint8_t> read_scale(std::string_view text);
Parsed<std::uint32_t> read_width(std::string_view text);
Parsed<std::uint32_t> read_segment_number(std::string_view text);

// The "as <name>" tail of key and compare: no words, or exactly "as" and the name.
Parsed<std::optional<std::string>> read_as_name(Words rest);

// The trailing "as <id>" of normalise, derive and stamp; never refuses.
struct IdTail {
  Words words;  // what is left once the id is taken off
  std::optional<std::string> id;
};
IdTail take_as_id(Words words);

// name=value options; each name at most once, in any order.
using Options = std::map<std::string_view, std::string_view>;
Parsed<Options> read_options(Words words, std::string_view command,
                             std::span<const std::string_view> names);
std::optional<std::string> option_text(const Options& options, std::string_view name);

// Cuts at every separator, keeping empty pieces.
std::vector<std::string_view> cut_all(std::string_view text, char separator);
std::vector<std::string> cut_all_copied(std::string_view text, char separator);

// A comma list with empty pieces dropped.
std::vector<std::string> read_name_list(std::string_view value);

// A comma list of pairs, each cut at its first separator; a piece without it is refused with
// the quoted piece followed by refusal_tail (e.g. " is not <column>:<table column>").
struct TextPair {
  std::string first;
  std::string second;
};
Parsed<std::vector<TextPair>> read_pair_list(std::string_view value, char separator,
                                             std::string_view refusal_tail);

Parsed<UnitFrom> read_unit_source(std::string_view text);
Parsed<SignFrom> read_sign_source(std::string_view text);

// Band items into an existing band; later values replace earlier ones of the same name.
Parsed<void> read_band_items(std::string_view text, ToleranceBand& band);

Parsed<EffectiveRange> read_effective(std::string_view value);

}  // namespace pelcro::change
