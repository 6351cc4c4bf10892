/*
 * Turns one typed line into a Change, or into the sentence that says why it is not one. A line led
 * by "restate" goes to its own parser uncut; any other is split into words, and the first word
 * picks a reader by its position in the command table. That position ties together the command
 * words, the readers and the alternatives of Change, so their orders must stay the same.
 */
#include "values/change.hpp"

#include "common/text.hpp"
#include "values/change_args.hpp"
#include "values/change_declaration.hpp"
#include "values/change_matching.hpp"
#include "values/change_normalise.hpp"

namespace pelcro {

namespace {

using change::Words;

using CommandReader = change::Parsed<Change> (*)(Words words, std::string_view line);

// Gives a reader that needs only the words the table's signature by dropping the line. The reader
// is a template argument, so each instantiation is a plain function that a function pointer can
// hold.
template <change::Parsed<Change> (*Read)(Words)>
change::Parsed<Change> words_only(Words words, std::string_view) {
  return Read(words);
}

// Fills the slot of "restate" so that the readers after it keep their positions.
change::Parsed<Change> restate_by_words(Words, std::string_view) {
  // restate is taken before the line is cut into words, so its word never reaches the table.
  return std::unexpected(std::string("usage: restate <address> <statement>"));
}

// One reader per command word, in the order of change::kCommandWords.
constexpr std::array<CommandReader, 26> kReaders{
    words_only<change::parse_key>,       words_only<change::parse_unkey>,
    words_only<change::parse_window>,    words_only<change::parse_transform>,
    words_only<change::parse_compare>,   words_only<change::parse_uncompare>,
    words_only<change::parse_carry>,     words_only<change::parse_uncarry>,
    words_only<change::parse_carry_all>, words_only<change::parse_unit>,
    words_only<change::parse_sign>,      words_only<change::parse_tolerance>,
    words_only<change::parse_map>,       words_only<change::parse_path>,
    words_only<change::parse_fanout>,    words_only<change::parse_quarantine>,
    words_only<change::parse_lifecycle>, restate_by_words,
    words_only<change::parse_balance>,   words_only<change::parse_grouping>,
    words_only<change::parse_normalise>, change::parse_derive,
    words_only<change::parse_stamp>,     words_only<change::parse_unstamp>,
    words_only<change::parse_journals>,  words_only<change::parse_rates>};

// The rest of the line after a leading "restate" that stands as a word of its own, if it does.
std::optional<std::string_view> restate_rest(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t next = i;
    // `next` moves past the code point being tested, while `i` follows only if it was white space,
    // so `i` ends on the first character of the word.
    if (!text::is_white_space(text::next_code_point(line, next))) break;
    i = next;
  }
  constexpr std::string_view word = "restate";
  const std::string_view rest = line.substr(i);
  if (!rest.starts_with(word)) return std::nullopt;
  const std::string_view after = rest.substr(word.size());
  std::size_t j = 0;
  // The word must end here: "restated x" is not a restate, whereas "restate" alone gives an empty
  // rest, which still counts as a match.
  if (!after.empty() && !text::is_white_space(text::next_code_point(after, j))) return std::nullopt;
  return after;
}

}  // namespace

ParsedChange parse_change(std::string_view line) {
  // Tests whether there is a rest, not whether it has text, so a bare "restate" also goes to
  // parse_restate.
  if (auto rest = restate_rest(line)) return change::parse_restate(*rest);
  const std::vector<std::string_view> words = text::split_words(line);
  if (words.empty()) return std::unexpected(std::string("an empty change"));
  for (std::size_t i = 0; i < change::kCommandWords.size(); ++i) {
    if (change::kCommandWords[i] == words[0]) return kReaders[i](words, line);
  }
  return std::unexpected(change::not_a_change(words[0]));
}

// Relies on the alternatives of Change standing in the order of kCommandWords; one inserted out of
// place would name the wrong command.
std::string_view command_word(const Change& change) {
  return change::kCommandWords[change.index()];
}

}  // namespace pelcro
