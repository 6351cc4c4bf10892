// The canonical line of a change: the cases that show the normal form, and the property that
// parsing a canonical line gives the same change back and renders to the same line again.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <vector>

#include "change_outcome.hpp"

namespace pelcro {
namespace {

using namespace change;
using change_testing::check_lines;
using change_testing::LineCase;
using change_testing::ok;
using change_testing::outcome;

// Pairs a line as it may be typed with the line it must render to. Options go into a fixed order,
// numbers lose their plus sign and leading zeros (`007` becomes `7`), and a repeated setting keeps
// the last value: `abs=1,abs=2` leaves `abs=2`, and segments `s2:c2,s1:c1,s2:c3` sort to
// `s1:c1,s2:c3`. Empty entries in `add=,x,,y,` drop out, which is why the generator below puts no
// empty text in that list. The text of a `restate` keeps its spacing.
TEST(RenderChange, NormalForms) {
  const std::vector<LineCase> cases{
      {"key a b as n confirm-zero", ok("key a b as n confirm-zero")},
      {"key a b", ok("key a b")},
      {"window w +5", ok("window w 5")},
      {"window w 007", ok("window w 7")},
      {"window w none", ok("window w none")},
      {"tolerance m rel=2,abs=1", ok("tolerance m abs=1 rel=2")},
      {"tolerance m USD:rel=4 EUR:abs=2", ok("tolerance m EUR:abs=2 USD:rel=4")},
      {"tolerance m abs=1,abs=2", ok("tolerance m abs=2")},
      {"tolerance m EUR:rel=1,abs=2 rel=3", ok("tolerance m rel=3 EUR:abs=2,rel=1")},
      // Units are ordered by their bytes.
      {"tolerance m \u00e9:abs=1 z:abs=2 Z:abs=3", ok("tolerance m Z:abs=3 z:abs=2 \u00e9:abs=1")},
      {"balance m period=year ledger=right", ok("balance m ledger=right period=year")},
      {"rates in date=d to=EUR rate=r currency=c", ok("rates in currency=c rate=r date=d to=EUR")},
      {"stamp left t add=x on=a:b", ok("stamp left t on=a:b add=x")},
      {"stamp left t on=a:b add=,x,,y,", ok("stamp left t on=a:b add=x,y")},
      {"stamp left t on=a:b add=", ok("stamp left t on=a:b add=")},
      {"journals in id=i date=d segments=s2:c2,s1:c1,s2:c3",
       ok("journals in id=i date=d segments=s1:c1,s2:c3")},
      {"grouping left measure=m by=a", ok("grouping left by=a measure=m")},
      {"grouping left by=a measure=m unit=fixed:EUR unit=column:u",
       ok("grouping left by=a measure=m unit=column:u unit=fixed:EUR")},
      {"grouping left by=a measure=m sign=column:s:neg/pos sign=value",
       ok("grouping left by=a measure=m sign=value sign=column:s:neg/pos")},
      {"normalise left c pad:10:0:middle", ok("normalise left c pad:10:0:right")},
      {"normalise left c decimal:+2:.:,:leading", ok("normalise left c decimal:2:.:,:leading")},
      {"normalise left c decimal:002:.::trailing:half_even",
       ok("normalise left c decimal:2:.::trailing:half_even")},
      {"normalise left c split:a:b:+03 date:x|y", ok("normalise left c split:a:b:3 date:x|y")},
      {"normalise left c none as n", ok("normalise left c none as n")},
      {"derive left c on-absent=reject  =  a", ok("derive left c on-absent=reject = a")},
      {"derive left c scale=+3 on-absent=reject = a",
       ok("derive left c scale=3 on-absent=reject = a")},
      {"restate a b    c", ok("restate a b    c")},
      {"  sign\tm  left=value\u3000right=column:c:a|b/c",
       ok("sign m left=value right=column:c:a|b/c")},
      {"lifecycle in net", ok("lifecycle in net")},
  };
  check_lines(cases);
}

// The eight steps before the pad render as bare names, so their arguments are lost and no line
// could read them back. This is why step() in the generator leaves these kinds out; the pad shows
// a step that does write its arguments.
TEST(RenderStep, KindsNoCommandProducesAreWrittenAsTheirNames) {
  const std::vector<NormaliseStep> steps{AbsentIfStep{{"x"}},
                                         SignFromStep{"c", {"n"}, {"p"}},
                                         SliceStep{},
                                         RemovePrefixStep{"a"},
                                         RemoveSuffixStep{"b"},
                                         AddPrefixStep{"c"},
                                         AddSuffixStep{"d"},
                                         CrosswalkStep{"a", "b", "c", "d"},
                                         PadStep{4, "*", PadSide::Left}};
  const std::vector<std::string> expected{"absent_if",     "sign_from",     "slice",
                                          "remove_prefix", "remove_suffix", "add_prefix",
                                          "add_suffix",    "crosswalk",     "pad:4:*:left"};
  EXPECT_EQ(render_step(steps), expected);
}

// Seeded generator of changes of every kind, each within what the language can read back: texts
// are drawn only from characters the field's place in the line leaves them free to hold.
class ChangeGenerator {
 public:
  // The seed and the order of draws fix the whole sequence, so a failure repeats from run to run.
  // Another standard library may give other changes, because the standard fixes the output of
  // mt19937_64 but not that of uniform_int_distribution.
  explicit ChangeGenerator(std::uint64_t seed) : rng_(seed) {}

  // The case numbers must follow the order of the alternatives in Change, as the round-trip test
  // asserts that the index equals `kind`. A kind added without its own case falls to the default,
  // yields a Rates and trips that assertion. Braced initialisers are evaluated left to right, so
  // the draws within one change have a fixed order too.
  Change change(std::size_t kind) {
    switch (kind) {
      case 0: {
        Key k{word(), word(), maybe([&] { return word(); }), flip()};
        // Without the flag, such a key would render as `key a b as confirm-zero`, ending in the
        // very word that writes the flag. The name is swapped for `n` to keep the line
        // unambiguous. An absent name compares unequal and is left alone.
        if (!k.confirm_zero && k.name == "confirm-zero") k.name = "n";
        return k;
      }
      case 1: return Unkey{word()};
      case 2: return Window{word(), maybe([&] { return number<std::uint32_t>(); })};
      case 3: return Transform{side(), word(), steps()};
      case 4: return Compare{word(), word(), maybe([&] { return word(); })};
      case 5: return Uncompare{word()};
      case 6: return Carry{ledger(), word()};
      case 7: return Uncarry{ledger(), word()};
      case 8: return CarryAll{ledger()};
      case 9: return Unit{word(), maybe([&] { return unit_rule(); })};
      case 10: return Sign{word(), maybe([&] { return sign_rule(); })};
      case 11: return Tolerance{word(), maybe([&] { return tolerance(); })};
      case 12: {
        // The comma parts the pairs and the first `=` ends the left code, so the left code may
        // hold neither while the right one may still hold `=`: `a=b=c` pairs `a` with `b=c`.
        // Repeated codes stay in the list as drawn.
        Map m{side(), word(), word(), {}};
        for (std::size_t i = 0, n = pick(1, 3); i < n; ++i)
          m.codes.push_back({text("=,"), text(",")});
        return m;
      }
      case 13: return Path{{word(), word(), word(), word(), word()}};
      case 14: return Fanout{{word(), word()}};
      // The casts from pick() rely on enumerators that run from 0 without gaps, with the upper
      // bound naming the last one. An enumerator added to such an enum is not drawn until the
      // bound here is raised.
      case 15: return Quarantine{static_cast<QuarantineMode>(pick(0, 2))};
      case 16: return Lifecycle{word(), flip()};
      case 17: return Restate{word(), spaced_text()};
      case 18: return Balance{word(), ledger(), static_cast<BalancePeriod>(pick(0, 3))};
      case 19: return Grouping{maybe([&] { return grouping(); })};
      case 20: return Normalise{side(), word(), steps(), maybe([&] { return word(); })};
      case 21: return derive();
      case 22: return stamp();
      case 23: return Unstamp{word()};
      case 24: return Journals{maybe([&] { return journals(); })};
      default:
        return Rates{maybe([&] {
          return RatesSpec{word(), text(""), text(""), text(""), text("")};
        })};
    }
  }

 private:
  // Both ends are included, so pick(0, 1) has two outcomes. `lo` must not exceed `hi`, which the
  // distribution requires.
  std::size_t pick(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }
  bool flip() { return pick(0, 1) == 1; }

  template <class F>
  auto maybe(F make) -> std::optional<decltype(make())> {
    // `make` runs only when the value is wanted, so an absent value costs a single draw from the
    // engine and a present one costs that plus its own.
    if (flip()) return make();
    return std::nullopt;
  }

  template <class T>
  T number() {
    // Zero and the largest value get a quarter of the draws apiece, since a uniform draw over 32
    // bits would hardly reach them. The other half spans the full range: for std::uint8_t that is
    // 0 to 255.
    switch (pick(0, 3)) {
      case 0: return 0;
      case 1: return std::numeric_limits<T>::max();
      // The draw is made as std::size_t and then narrowed, because uniform_int_distribution does
      // not accept 8-bit types. The bound is the maximum of T, so the cast loses nothing.
      default: return static_cast<T>(pick(0, std::numeric_limits<T>::max()));
    }
  }

  // Characters no place treats specially, several of them outside ASCII.
  static constexpr std::array<std::string_view, 20> kPlain{
      "a",      "b",      "z",      "Q",      "0", "7",  "_", "-", "+",      ".",
      "\u00e9", "\u65e5", "\u201c", "\u201d", "'", "\"", "#", "%", "\u200b", "\u00ad"};
  // Neither alphabet holds a space, so what text() returns stays one word of the line. The
  // zero-width space in kPlain is not white space in Unicode and must survive as an ordinary
  // character.
  static constexpr std::string_view kStructure = "=:,|/";

  // A text of plain characters and those structure characters not in `forbidden`; may be empty.
  std::string text(std::string_view forbidden, std::size_t min = 0) {
    std::string out;
    // `n` is drawn once, in the loop's initialiser, and counts attempts rather than characters or
    // bytes: a plain entry such as the quotation mark adds three bytes of UTF-8.
    for (std::size_t i = 0, n = pick(min, 5); i < n; ++i) {
      // One index covers both alphabets: 0 to 19 pick a plain entry, 20 to 24 a structure
      // character, so 22 gives kStructure[2], the comma.
      const std::size_t c = pick(0, kPlain.size() + kStructure.size() - 1);
      if (c < kPlain.size()) {
        out += kPlain[c];
      } else if (const char s = kStructure[c - kPlain.size()];
                 forbidden.find(s) == std::string_view::npos) {
        // A forbidden character is skipped without a new draw, so the result can come out shorter
        // than `n` and even empty when `min` is 1. Callers that need a non-empty text therefore
        // supply their own fallback.
        out += s;
      }
    }
    return out;
  }

  // A non-empty word; now and then one of the language's own keywords.
  std::string word(std::string_view forbidden = "") {
    static constexpr std::array<std::string_view, 12> keywords{
        "as",     "none",         "left", "right", "both", "value",
        "single", "confirm-zero", "net",  "raw",   "=",    "restate"};
    // One word in six is a keyword, to show that names such as `none` or `as` are read by their
    // position in the line and not mistaken for syntax.
    if (pick(0, 5) == 0) {
      const std::string_view k = keywords[pick(0, keywords.size() - 1)];
      // An empty `forbidden` matches nothing, so by default each keyword passes. A refused keyword
      // falls through to a random text.
      if (k.find_first_of(forbidden) == std::string_view::npos) return std::string(k);
    }
    std::string w = text(forbidden, 1);
    return w.empty() ? "w" : w;
  }

  // Words joined by white space that stays as written.
  std::string spaced_text() {
    static constexpr std::array<std::string_view, 5> gaps{" ", "  ", "\t", "\u00a0", " = "};
    // Starting with a word and adding a gap only together with another word means that no white
    // space stands at either end, where it could not be told from the separators of the line. The
    // gap ` = ` checks that a later equals sign stays part of the text.
    std::string out = word();
    for (std::size_t i = 0, n = pick(0, 3); i < n; ++i)
      out += std::string(gaps[pick(0, gaps.size() - 1)]) + word();
    return out;
  }

  std::vector<std::string> list(std::size_t min, std::string_view forbidden,
                                std::size_t text_min = 0) {
    std::vector<std::string> out;
    // Between `min` and 3 entries are drawn, and text_min is passed on, but text() may still fall
    // short of it.
    for (std::size_t i = 0, n = pick(min, 3); i < n; ++i) out.push_back(text(forbidden, text_min));
    for (auto& t : out) {
      // With text_min at 1, an empty entry becomes `x`. With the default of 0 the test cannot hold
      // for an unsigned size, so empty entries stay and have to survive the round trip.
      if (t.size() < text_min) t = "x";
    }
    return out;
  }

  ChangeSide side() { return static_cast<ChangeSide>(pick(0, 2)); }
  LedgerSide ledger() { return static_cast<LedgerSide>(pick(0, 1)); }

  // Draws from the eight kinds of step that are written with their arguments or have none, so that
  // each can be read back.
  NormaliseStep step() {
    switch (pick(0, 7)) {
      case 0: return TrimStep{};
      case 1: return UpperStep{};
      case 2: return LowerStep{};
      case 3: return CollapseSpacesStep{};
      case 4: {
        // The fields are joined by `:`, as in `decimal:2:.:,:leading`, so the decimal mark may not
        // contain one. The two optional fields start absent and are filled in below.
        DecimalStep d{number<std::uint8_t>(), text(":"), std::nullopt,
                      static_cast<SignPlacement>(pick(0, 3)), std::nullopt};
        if (flip()) {
          // An absent grouping is written as an empty field, as in
          // `decimal:2:.::trailing:half_even`. A grouping that is present but empty would read
          // back as absent and break the equality, hence the comma as fallback.
          std::string grouping = text(":", 1);
          d.grouping = grouping.empty() ? std::string(",") : grouping;
        }
        if (flip()) d.rounding = static_cast<RoundingMode>(pick(0, 6));
        return d;
      }
      // The formats are joined by `|`, as in `date:x|y`, so a format may hold neither that nor
      // `:`. At least one format is drawn.
      case 5: return DateStep{list(1, ":|")};
      // The separator may hold `:` because the number after the last one ends the step:
      // `split:a:b:3` has the separator `a:b` and the number 3.
      case 6: return SplitStep{text(""), number<std::uint32_t>()};
      default:
        return PadStep{number<std::uint32_t>(), text(":"), flip() ? PadSide::Left : PadSide::Right};
    }
  }

  std::vector<NormaliseStep> steps() {
    std::vector<NormaliseStep> out;
    for (std::size_t i = 0, n = pick(0, 3); i < n; ++i) out.push_back(step());
    return out;
  }

  UnitFrom unit_source(std::string_view forbidden) {
    if (flip()) return UnitColumn{text(forbidden)};
    return UnitFixed{text(forbidden)};
  }

  UnitRule unit_rule() {
    switch (pick(0, 2)) {
      case 0: return UnitSingle{};
      // A lone source may not hold `=`, the mark of the form with one source per side,
      // `left=column:a right=fixed:b`. In that form the first `=` has already ended the side's
      // name, so the sources there are unrestricted.
      case 1: return unit_source("=");
      default: return UnitPerSide{unit_source(""), unit_source("")};
    }
  }

  // The markers may not hold ":" (the last one ends the column), nor "|"; negatives not "/".
  SignColumn sign_column(std::string_view forbidden) {
    // With the column `s:t`, negatives `n` and `m` and the positive `p/q`, the text is
    // `column:s:t:n|m/p/q`. The last `:` ends the column and the first `/` ends the negatives, so
    // the column may hold the one and a positive the other.
    return SignColumn{text(forbidden), list(1, std::string(forbidden) + ":|/"),
                      list(1, std::string(forbidden) + ":|")};
  }

  SignFrom sign_source(std::string_view forbidden) {
    if (pick(0, 3) == 0) return SignValue{};
    return sign_column(forbidden);
  }

  SignRule sign_rule() {
    // Follows the same rule as unit_rule(): a lone source excludes `=`, while a source behind
    // `left=` or `right=` may hold it.
    if (flip()) return sign_source("=");
    return SignPerSide{sign_source(""), sign_source("")};
  }

  ToleranceBand band(std::string_view forbidden) {
    ToleranceBand b;
    // A band with neither limit would have nothing to write, so the draw repeats until one is set;
    // a pass fails one time in four. An empty text still counts as set, because the condition
    // tests presence and not content.
    while (!b.abs && !b.rel) {
      if (flip()) b.abs = text(forbidden);
      if (flip()) b.rel = text(forbidden);
    }
    return b;
  }

  ChangeTolerance tolerance() {
    ChangeTolerance t;
    // A band for one unit is written `EUR:abs=1`, so a `:` in the default band would make it look
    // like one. The comma separates `abs` from `rel`.
    if (flip()) t.default_band = band(":,");
    // When no default band was drawn, at least one unit is required, so the tolerance is not empty
    // through and through.
    for (std::size_t i = 0, n = pick(t.default_band.abs || t.default_band.rel ? 0 : 1, 3); i < n;
         ++i) {
      // The first `:` ends the unit, which leaves the band free to hold more of them. A unit drawn
      // twice keeps its last band, so there may be fewer units than `n`.
      t.units.insert_or_assign(text(":"), band(","));
    }
    return t;
  }

  GroupingSpec grouping() {
    // The `by` columns are joined by commas, so they hold none and are not empty. The measures may
    // be missing altogether.
    GroupingSpec g{side(), list(1, ",", 1), {}};
    for (std::size_t i = 0, n = pick(0, 3); i < n; ++i) {
      // The two unit sources are drawn independently, and so are the two sign sources, since a
      // measure may carry both at once, as in `unit=column:u unit=fixed:EUR`.
      GroupingMeasure m{text(""), maybe([&] { return text(""); }), maybe([&] { return text(""); }),
                        flip(), std::nullopt};
      if (flip()) m.sign_column = sign_column("");
      g.measures.push_back(std::move(m));
    }
    return g;
  }

  Derive derive() {
    // No head word may be a lone "=": the first " = " must be the one before the expression.
    auto head_word = [&] {
      std::string w = word();
      return w == "=" ? std::string("e") : w;
    };
    Derive d{side(), head_word(), std::nullopt};
    if (flip()) {
      // The expression may itself contain ` = `, because it runs from the first one to the end of
      // the line: in `derive left c on-absent=reject = a = b` it is `a = b`.
      Definition def{spaced_text(),
                     maybe([&] { return number<std::uint8_t>(); }),
                     maybe([&] { return static_cast<RoundingMode>(pick(0, 6)); }),
                     flip() ? OnAbsent::Bucket : OnAbsent::Reject,
                     maybe([&] { return text(""); }),
                     maybe(head_word)};
      d.definition = std::move(def);
    }
    return d;
  }

  Stamp stamp() {
    // The list from list(0, ",", 1) may have no entries, which is written `add=`, but no empty
    // entry, since the reader drops those.
    Stamp s{side(),
            word(),
            {},
            list(0, ",", 1),
            std::nullopt,
            maybe([&] { return text(""); }),
            maybe([&] { return text(""); }),
            maybe([&] { return word(); })};
    // At least one pair is drawn. The first `:` parts its two halves, so the second half may hold
    // further ones.
    for (std::size_t i = 0, n = pick(1, 3); i < n; ++i) s.on.push_back({text(":,"), text(",")});
    if (flip()) {
      EffectiveRange r{text(":"), maybe([&] { return text(":"); }), RangeBound::Unstated};
      // The bound is written after the end of the range, as in `effective=a:b:inclusive`. Without
      // an end there is no place for it, so it stays Unstated.
      if (r.to) r.bound = static_cast<RangeBound>(pick(0, 2));
      s.effective = std::move(r);
    }
    return s;
  }

  JournalsSpec journals() {
    JournalsSpec j{word(),
                   text(""),
                   text(""),
                   maybe([&] { return text(""); }),
                   maybe([&] { return text(""); }),
                   maybe([&] { return text(""); }),
                   maybe([&] { return text(""); }),
                   {}};
    // Equal keys collapse to the last value, so one to three segments remain. The key excludes `:`
    // and `,`, the value only the comma.
    for (std::size_t i = 0, n = pick(1, 3); i < n; ++i)
      j.segments.insert_or_assign(text(":,"), text(","));
    return j;
  }

  // Shared by all draws: adding or removing one shifts everything generated after it.
  std::mt19937_64 rng_;
};

// Runs 400 rounds over the kinds in turn, so no kind depends on luck for its coverage. The path
// goes from a built change to its line and back, which also reaches values that typed examples
// would miss.
TEST(RenderChange, CanonicalLinesReadBackToTheSameChange) {
  ChangeGenerator generator(20240611);
  for (int round = 0; round < 400; ++round) {
    for (std::size_t kind = 0; kind < kCommandWords.size(); ++kind) {
      const Change change = generator.change(kind);
      // Guards the generator itself: a case out of step with the variant would leave one kind
      // untested while another ran twice.
      ASSERT_EQ(change.index(), kind);
      const std::string line = render_change(change);
      SCOPED_TRACE(line);
      const ParsedChange again = parse_change(line);
      // Checked before the result is used below. A refusal ends the test with the parser's message
      // and the traced line.
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_TRUE(*again == change);
      // Equality alone would miss a renderer that writes equal changes in different ways, for
      // instance with their options in another order.
      EXPECT_EQ(render_change(*again), line);
    }
  }
}

// Lines put together from the language's own fragments: whatever parse accepts must render to a
// line that reads back to the same change and renders to itself.
TEST(RenderChange, AcceptedLinesHaveACanonicalForm) {
  // Entries 4 to 6 must remain `left`, `right` and `both`, because the loop below picks the side
  // by those positions. The entries of several words at the end supply required options together,
  // such as the four of a `rates` line, which single picks would seldom complete.
  static constexpr std::string_view fragments[]{"a",
                                                "b",
                                                "none",
                                                "as",
                                                "left",
                                                "right",
                                                "both",
                                                "confirm-zero",
                                                "single",
                                                "value",
                                                "net",
                                                "raw",
                                                "stop",
                                                "trim",
                                                "upper",
                                                "pad:3:0:left",
                                                "decimal:+2:.:,:leading",
                                                "date:%Y|%m",
                                                "split:-:01",
                                                "abs=1",
                                                "rel=2",
                                                "abs=1,rel=2,abs=3",
                                                "EUR:abs=1",
                                                "USD:rel=2",
                                                "column:c",
                                                "fixed:EUR",
                                                "column:c:-|n/+",
                                                "left=column:a",
                                                "right=fixed:b",
                                                "left=value",
                                                "right=column:s:n/p",
                                                "a=b",
                                                "a=b,c=",
                                                "on=a:b",
                                                "on=a:b,c:d",
                                                "add=x,,y",
                                                "add=",
                                                "effective=a:b:inclusive",
                                                "effective=a",
                                                "prefix=p",
                                                "bucket=b",
                                                "scale=+2",
                                                "rounding=up",
                                                "on-absent=reject",
                                                "on-absent=bucket",
                                                "=",
                                                "id=i",
                                                "date=d",
                                                "segments=s2:c,s1:c",
                                                "period=month",
                                                "ledger=left",
                                                "currency=c",
                                                "rate=r",
                                                "to=EUR",
                                                "by=a,b",
                                                "measure=m",
                                                "unit=fixed:E",
                                                "sign=value",
                                                " = a  =  b ",
                                                "on-absent=reject = x",
                                                "ledger=right period=day",
                                                "currency=c rate=r date=d to=EUR",
                                                "id=i date=d segments=s:c",
                                                "on=a:b add=x"};
  static constexpr std::string_view gaps[]{" ", "\t", "  ", "\u00a0"};
  std::mt19937_64 rng(7);
  // Unlike the generator's pick(), this one excludes its argument: pick(3) gives 0, 1 or 2. The
  // argument must not be zero, or the upper bound would wrap round.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::set<std::size_t> accepted_kinds;
  for (int round = 0; round < 100000; ++round) {
    std::string line(kCommandWords[pick(kCommandWords.size())]);
    // Most commands want a side and a column first.
    if (pick(2) == 0) line += std::string(" ") + std::string(fragments[4 + pick(3)]) + " c";
    for (std::size_t i = 0, n = pick(7); i < n; ++i) {
      line += gaps[pick(std::size(gaps))];
      line += fragments[pick(std::size(fragments))];
    }
    const ParsedChange change = parse_change(line);
    // A refused line has no canonical form to check. The kinds recorded next keep the test from
    // passing merely because everything was skipped.
    if (!change) continue;
    accepted_kinds.insert(change->index());
    const std::string canonical = render_change(*change);
    // Shows both the assembled line and its canonical form, since either the reading or the
    // writing may be at fault.
    SCOPED_TRACE(line + " -> " + canonical);
    const ParsedChange again = parse_change(canonical);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(*again == *change);
    EXPECT_EQ(render_change(*again), canonical);
  }
  // Each command must have been accepted at least once in the 100000 rounds. A command whose
  // syntax the fragments no longer satisfy shows up here by its word.
  for (std::size_t kind = 0; kind < kCommandWords.size(); ++kind) {
    EXPECT_TRUE(accepted_kinds.contains(kind)) << kCommandWords[kind] << " was never accepted";
  }
}

}  // namespace
}  // namespace pelcro
