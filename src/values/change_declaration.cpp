/*
 * Parses the lines that declare or withdraw derived columns, stamps, rates, journals, balances and
 * groupings into a Change, or into the message that refuses them. Each parser expects the command
 * word first in its word list, checks the line's shape, reads the arguments through the shared
 * readers and passes on the first refusal it meets. Results own their text, so they may outlive
 * the line. Where the word none is accepted, it gives a value whose optional is empty. The parsers
 * keep no state between calls.
 */
#include "values/change_declaration.hpp"
#include "common/expected.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"

namespace pelcro::change {

namespace {

// The short form answers a line with too few words; the long one answers a line that has them but
// lacks the cut, the expression or a required option.
constexpr std::string_view kDeriveShort = "derive <side> <column> … = <expression> | none";
constexpr std::string_view kDeriveLong =
    "derive <side> <column> [scale=<n>] [rounding=<r>] on-absent=reject|bucket [bucket=<name>] "
    "[as <id>] = <expression> | none";
constexpr std::string_view kStampShort =
    "stamp <side> <table> on=… add=… [effective=…] [bucket=…] [as <id>]";
constexpr std::string_view kStampLong =
    "stamp <side> <table> on=<column>:<table column>,… add=<column>,… "
    "[effective=<from>[:<to>[:inclusive|:exclusive]]] [prefix=<p>] [bucket=<name>] [as <id>]";
constexpr std::string_view kUnstampUsage = "unstamp <rule name, or its table when unnamed>";
constexpr std::string_view kRatesShort = "rates <input> … | none";
constexpr std::string_view kRatesLong =
    "rates <input> currency=<c> rate=<c> date=<c> to=<ISO 4217> | none";
constexpr std::string_view kJournalsShort = "journals <input> … | none";
constexpr std::string_view kJournalsLong =
    "journals <input> id=<c> date=<c> [period=<c>] amount=<c> | debit=<c> credit=<c> "
    "segments=<segment>:<column>,… | none";
constexpr std::string_view kBalanceUsage =
    "balance <measure> ledger=left|right period=day|month|quarter|year";
constexpr std::string_view kGroupingUsage =
    "grouping left|right by=<c>,… [measure=<c> unit=… sign=…]… | none";

// These arrays are both the accepted names and the list shown when an unknown option is refused,
// in this order.
constexpr std::array<std::string_view, 4> kDeriveOptions{"scale", "rounding", "on-absent",
                                                         "bucket"};
constexpr std::array<std::string_view, 7> kJournalsOptions{"id",    "date",   "period",  "amount",
                                                           "debit", "credit", "segments"};
constexpr std::array<std::string_view, 4> kRatesOptions{"currency", "rate", "date", "to"};
constexpr std::array<std::string_view, 5> kStampOptions{"on", "add", "effective", "prefix",
                                                        "bucket"};
constexpr std::array<std::string_view, 2> kBalanceOptions{"ledger", "period"};

// Tests presence only, so an option with an empty value passes. The at() lookups that follow a
// successful check depend on it, because at() throws on a missing name.
bool has_all(const Options& options, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (!options.contains(name)) return false;
  }
  return true;
}

std::string grouping_misplaced(std::string_view name) {
  return "grouping has no " + quoted(name) + " here: by=, then measure= unit= sign=";
}

// One word after the side of a grouping line, into the grouping being built.
Parsed<void> read_grouping_word(std::string_view word, GroupingSpec& spec, bool& by_seen) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos) {
    return std::unexpected(quoted(word) + " is not <name>=<value> in grouping");
  }
  const std::string_view name = word.substr(0, eq);
  const std::string_view value = word.substr(eq + 1);
  if (name == "by") {
    // The flag is needed beside spec.by because a by= holding only commas leaves the list empty; a
    // second by= after it is still refused.
    if (by_seen) return std::unexpected(grouping_misplaced(name));
    by_seen = true;
    spec.by = read_name_list(value);
    return {};
  }
  if (name == "measure") {
    // Opens a new measure, and the unit= and sign= words that follow belong to it until the next
    // one. In measure=a unit=fixed:X measure=b, only a gets the unit.
    spec.measures.push_back(
        GroupingMeasure{own(value), std::nullopt, std::nullopt, false, std::nullopt});
    return {};
  }
  if (name != "unit" && name != "sign") return std::unexpected(grouping_misplaced(name));
  // Must come before back() below, which is undefined on an empty vector.
  if (spec.measures.empty()) {
    return std::unexpected(quoted(word) + " comes after the measure= it is of");
  }
  GroupingMeasure& measure = spec.measures.back();
  if (name == "unit") {
    auto unit = read_unit_source(value);
    if (!unit) return forward_error(unit);
    // UnitFrom has just two alternatives, so when this is null the value is a UnitFixed and the
    // std::get below cannot throw.
    if (auto* column = std::get_if<UnitColumn>(&*unit)) {
      measure.unit_column = std::move(column->name);
    } else {
      measure.fixed_unit = std::move(std::get<UnitFixed>(*unit).unit);
    }
    return {};
  }
  auto sign = read_sign_source(value);
  if (!sign) return forward_error(sign);
  if (auto* column = std::get_if<SignColumn>(&*sign)) {
    measure.sign_column = std::move(*column);
  } else {
    measure.sign_from_value = true;
  }
  return {};
}

}  // namespace

// Needs the raw line as well as its words: the expression is cut from the line, so its inner
// spacing stays as written and only its ends are trimmed. In derive left net on-absent=reject = a
// = b, the first free-standing equals sign cuts, and the expression is a = b.
Parsed<Change> parse_derive(Words words, std::string_view line) {
  if (words.size() < 3) return std::unexpected(usage(kDeriveShort));
  // Only a line of exactly four words stops the deriving. derive left x = none has five, goes on
  // to the cut and is refused there for lacking on-absent.
  if (words.size() == 4 && words[3] == "none") {
    auto side = read_side(words[1]);
    if (!side) return forward_error(side);
    return Derive{*side, own(words[2]), std::nullopt};
  }
  // Only plain blanks around the equals sign cut the line; the first such place does.
  const std::size_t cut = line.find(" = ");
  if (cut == std::string_view::npos) return std::unexpected(usage(kDeriveLong));
  // Splits the part before the cut afresh, since words covers the expression too. derive left = x
  // passes the first size check with four words but has two here, so the size is tested again
  // before subspan(3) and head[2] are used.
  const std::vector<std::string_view> head = text::split_words(line.substr(0, cut));
  if (head.size() < 3) return std::unexpected(usage(kDeriveLong));
  // tail.words points into head, so head must live until the options have been read.
  const IdTail tail = take_as_id(Words(head).subspan(3));
  auto options = read_options(tail.words, "derive", kDeriveOptions);
  if (!options) return forward_error(options);
  if (!options->contains("on-absent")) return std::unexpected(usage(kDeriveLong));
  auto side = read_side(head[1]);
  if (!side) return forward_error(side);
  const std::string_view expression = text::trim(line.substr(cut + 3));
  if (expression.empty()) return std::unexpected(usage(kDeriveLong));

  Definition definition{own(expression),  std::nullopt, std::nullopt,
                        OnAbsent::Reject, std::nullopt, tail.id};
  if (auto it = options->find("scale"); it != options->end()) {
    auto scale = read_scale(it->second);
    if (!scale) return forward_error(scale);
    definition.scale = *scale;
  }
  if (auto it = options->find("rounding"); it != options->end()) {
    auto rounding = read_rounding(it->second);
    if (!rounding) return forward_error(rounding);
    definition.rounding = *rounding;
  }
  auto on_absent = read_on_absent(options->at("on-absent"));
  if (!on_absent) return forward_error(on_absent);
  definition.on_absent = *on_absent;
  definition.bucket = option_text(*options, "bucket");
  return Derive{*side, own(head[2]), std::move(definition)};
}

Parsed<Change> parse_stamp(Words words) {
  if (words.size() < 3) return std::unexpected(usage(kStampShort));
  // The id comes off before the options are read, because "as" and its name would be refused as
  // words without an equals sign.
  const IdTail tail = take_as_id(words.subspan(3));
  auto options = read_options(tail.words, "stamp", kStampOptions);
  if (!options) return forward_error(options);
  if (!has_all(*options, {"on", "add"})) return std::unexpected(usage(kStampLong));
  auto on = read_pair_list(options->at("on"), ':', " is not <column>:<table column>");
  if (!on) return forward_error(on);
  auto side = read_side(words[1]);
  if (!side) return forward_error(side);

  Stamp stamp{*side,        own(words[2]),
              {},           read_name_list(options->at("add")),
              std::nullopt, option_text(*options, "prefix"),
              std::nullopt, tail.id};
  // TextPair and OnPair are separate types, so each pair is rebuilt from its moved strings; the
  // strings in on must not be read after this.
  for (auto& pair : *on) stamp.on.push_back({std::move(pair.first), std::move(pair.second)});
  if (auto it = options->find("effective"); it != options->end()) {
    auto effective = read_effective(it->second);
    if (!effective) return forward_error(effective);
    stamp.effective = std::move(*effective);
  }
  stamp.bucket = option_text(*options, "bucket");
  return stamp;
}

Parsed<Change> parse_unstamp(Words words) {
  if (words.size() != 2) return std::unexpected(usage(kUnstampUsage));
  return Unstamp{own(words[1])};
}

Parsed<Change> parse_rates(Words words) {
  if (words.size() == 1) return std::unexpected(usage(kRatesShort));
  // none has this meaning only as the sole argument; with options after it, it is read as the
  // input's name.
  if (words.size() == 2 && words[1] == "none") return Rates{std::nullopt};
  auto options = read_options(words.subspan(2), "rates", kRatesOptions);
  if (!options) return forward_error(options);
  // Also catches an input with nothing after it: no words give an empty option map, which fails
  // here and brings the long usage.
  if (!has_all(*options, {"currency", "rate", "date", "to"}))
    return std::unexpected(usage(kRatesLong));
  return Rates{RatesSpec{own(words[1]), own(options->at("currency")), own(options->at("rate")),
                         own(options->at("date")), own(options->at("to"))}};
}

// The optional columns stay none when not written. segments=a:x,b:y,a:z ends as a to z and b to y.
Parsed<Change> parse_journals(Words words) {
  if (words.size() == 1) return std::unexpected(usage(kJournalsShort));
  if (words.size() == 2 && words[1] == "none") return Journals{std::nullopt};
  auto options = read_options(words.subspan(2), "journals", kJournalsOptions);
  if (!options) return forward_error(options);
  if (!has_all(*options, {"id", "date", "segments"})) return std::unexpected(usage(kJournalsLong));
  auto pairs = read_pair_list(options->at("segments"), ':', " is not <segment>:<column>");
  if (!pairs) return forward_error(pairs);

  JournalsSpec spec{own(words[1]),
                    own(options->at("id")),
                    own(options->at("date")),
                    option_text(*options, "period"),
                    option_text(*options, "amount"),
                    option_text(*options, "debit"),
                    option_text(*options, "credit"),
                    {}};
  // Of several pairs for one segment, the last written wins.
  for (auto& pair : *pairs)
    spec.segments.insert_or_assign(std::move(pair.first), std::move(pair.second));
  return Journals{std::move(spec)};
}

Parsed<Change> parse_balance(Words words) {
  // Three words are a measure and one option, which passes here; has_all below then refuses the
  // line for the option it lacks.
  if (words.size() < 3) return std::unexpected(usage(kBalanceUsage));
  auto options = read_options(words.subspan(2), "balance", kBalanceOptions);
  if (!options) return forward_error(options);
  if (!has_all(*options, {"ledger", "period"})) return std::unexpected(usage(kBalanceUsage));
  auto ledger = read_ledger(options->at("ledger"));
  if (!ledger) return forward_error(ledger);
  auto period = read_period(options->at("period"));
  if (!period) return forward_error(period);
  return Balance{own(words[1]), *ledger, *period};
}

// Goes through the words in order instead of using read_options, which refuses a repeated name and
// loses the order: measure= may appear many times, and unit= and sign= depend on the measure
// before them.
Parsed<Change> parse_grouping(Words words) {
  if (words.size() == 1) return std::unexpected(usage(kGroupingUsage));
  if (words.size() == 2 && words[1] == "none") return Grouping{std::nullopt};
  auto side = read_side(words[1]);
  if (!side) return forward_error(side);
  GroupingSpec spec{*side, {}, {}};
  bool by_seen = false;
  for (std::string_view word : words.subspan(2)) {
    if (auto read = read_grouping_word(word, spec, by_seen); !read) {
      return forward_error(read);
    }
  }
  // Catches a missing by= as well as one whose list held no names, and so keeps the rule that a
  // GroupingSpec's by is never empty.
  if (spec.by.empty()) {
    return std::unexpected("grouping needs by=<column>,…: the columns a balance belongs to");
  }
  return Grouping{std::move(spec)};
}

}  // namespace pelcro::change
