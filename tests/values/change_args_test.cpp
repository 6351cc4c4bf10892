// The argument words several commands share: numbers, options, lists, pairs, unit and sign
// sources, tolerance bands and effective ranges.
#include "values/change_args.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "change_outcome.hpp"

namespace pelcro {
namespace {

using change_testing::check_lines;
using change_testing::LineCase;
using change_testing::no;
using change_testing::ok;
using change_testing::outcome;

// The largest value accepted is 4294967295, the top of 32 unsigned bits, and one more is refused.
// The bound is on the value and not the length: "+0004294967295" has fourteen characters and is
// read, while the ten digits of "4294967296" are not. The twenty nines overflow 64 bits as well,
// so a reader that wrapped round would be caught.
TEST(ChangeNumbers, ReadPlusAndLeadingZerosWithinTheirRange) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> days;  // none: refused
  };
  const std::vector<Case> cases{
      {"0", 0},
      {"+5", 5},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"+0004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"++5", std::nullopt},
      {"5+", std::nullopt},
      {"\u0665", std::nullopt},  // an Arabic-Indic five
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto days = change::read_days(c.text);
    if (c.days) {
      ASSERT_TRUE(days.has_value());
      EXPECT_EQ(*days, *c.days);
    } else {
      // The message quotes the text as it was typed, sign and zeros included, even when it is
      // empty.
      EXPECT_EQ(days.error(), "\u201c" + std::string(c.text) + "\u201d is not a number of days");
    }
  }
  // A scale has a smaller range, with 255 as its last value. The message names the kind of number
  // expected, so each reader has its own wording.
  EXPECT_EQ(*change::read_scale("255"), 255);
  EXPECT_EQ(change::read_scale("256").error(), "\u201c256\u201d is not a scale");
  EXPECT_EQ(change::read_width("x").error(), "\u201cx\u201d is not a width");
  EXPECT_EQ(change::read_segment_number("-1").error(), "\u201c-1\u201d is not a segment number");
}

// The same rules reached through whole lines. The text in ok is the line as it is written back, so
// "+5" and "007" lose their sign and zeros and come out as 5 and 7.
TEST(ChangeNumbers, InLines) {
  check_lines({
      {"window w +5", ok("window w 5")},
      {"window w 007", ok("window w 7")},
      {"window w -5", no("\u201c-5\u201d is not a number of days")},
      {"window w +", no("\u201c+\u201d is not a number of days")},
      {"window w abc", no("\u201cabc\u201d is not a number of days")},
      {"window w 4294967296", no("\u201c4294967296\u201d is not a number of days")},
      // No bound of 38 applies to a scale here.
      {"derive left c scale=255 on-absent=reject = x",
       ok("derive left c scale=255 on-absent=reject = x")},
      {"derive left c scale=300 on-absent=reject = x", no("\u201c300\u201d is not a scale")},
      {"derive left c scale=-2 on-absent=reject = x", no("\u201c-2\u201d is not a scale")},
  });
}

TEST(ChangeOptions, NameValueWordsEachOnce) {
  constexpr std::array<std::string_view, 2> names{"ledger", "period"};
  // The words come in another order than the names, which must not matter. "ledger=" is present
  // with an empty value, which differs from leaving the option out.
  const std::vector<std::string_view> words{"period=a=b", "ledger="};
  const auto options = change::read_options(words, "balance", names);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->at("period"), "a=b");  // the value is all after the first "="
  EXPECT_EQ(options->at("ledger"), "");

  // An unknown name is answered with the full list of names the command takes, so adding an option
  // to a command changes the message expected here. "=x" has an empty name and is refused as
  // unknown, not as malformed.
  check_lines({
      {"balance m ledger=left ledger=right", no("\u201cledger\u201d is given twice in balance")},
      {"balance m ledger", no("\u201cledger\u201d is not <name>=<value> in balance")},
      {"balance m extra=1", no("balance has no \u201cextra\u201d: it takes ledger, period")},
      // An unknown name is found before a repeated one that comes later.
      {"balance m ledger=left extra=1 ledger=right",
       no("balance has no \u201cextra\u201d: it takes ledger, period")},
      {"stamp left t zip=1",
       no("stamp has no \u201czip\u201d: it takes on, add, effective, prefix, bucket")},
      {"derive left c zip=1 = x",
       no("derive has no \u201czip\u201d: it takes scale, rounding, on-absent, bucket")},
      {"journals in zip=1", no("journals has no \u201czip\u201d: it takes id, date, period, "
                               "amount, debit, credit, segments")},
      {"rates in zip=1", no("rates has no \u201czip\u201d: it takes currency, rate, date, to")},
      {"rates in =x", no("rates has no \u201c\u201d: it takes currency, rate, date, to")},
  });
}

// The two kinds of list treat a stray comma differently. In add=,x,,y, the empty pieces vanish and
// x,y is left. In on=a:b, the piece after the comma is an empty pair and refuses the line, as does
// on= with nothing at all. A lone ":" does count as a pair, with both halves empty. Segments are
// written back in order of name with the last of a repeat kept, so s2:c2,s1:c1,s2:c3 becomes
// s1:c1,s2:c3.
TEST(ChangeLists, NameListsDropEmptyPiecesPairListsRefuseThem) {
  check_lines({
      {"stamp left t on=a:b add=,x,,y,", ok("stamp left t on=a:b add=x,y")},
      {"stamp left t on=a:b add=", ok("stamp left t on=a:b add=")},
      {"stamp left t on=a:b add=,,,", ok("stamp left t on=a:b add=")},
      {"stamp left t on=a:b, add=x", no("\u201c\u201d is not <column>:<table column>")},
      {"stamp left t on= add=x", no("\u201c\u201d is not <column>:<table column>")},
      {"stamp left t on=a:b,,c:d add=x", no("\u201c\u201d is not <column>:<table column>")},
      {"stamp left t on=:,a:b:c add=x", ok("stamp left t on=:,a:b:c add=x")},
      {"journals in id=i date=d segments=s2:c2,s1:c1,s2:c3",
       ok("journals in id=i date=d segments=s1:c1,s2:c3")},
      {"journals in id=i date=d segments=s1", no("\u201cs1\u201d is not <segment>:<column>")},
      {"map left c t a=b,", no("\u201c\u201d is not <from>=<to>")},
  });
  // Looks at the parsed pairs themselves: each splits at its first ":", so "a:b:c" is column a and
  // table column "b:c". Unlike segments, a repeated pair is not merged.
  const auto on = parse_change("stamp left t on=a:b:c,a:b:c add=x");
  ASSERT_TRUE(on.has_value());
  const std::vector<change::OnPair> expected{{"a", "b:c"}, {"a", "b:c"}};  // repeats kept
  EXPECT_EQ(std::get<change::Stamp>(*on).on, expected);
}

TEST(ChangeSources, UnitAndSignSources) {
  using change::SignColumn;
  using change::UnitColumn;
  using change::UnitFixed;
  // Everything after the first ":" is the unit or the column name, so it may be empty or hold more
  // colons. The word before it must match exactly, in lower case.
  EXPECT_EQ(*change::read_unit_source("fixed:"), change::UnitFrom(UnitFixed{""}));
  EXPECT_EQ(*change::read_unit_source("column:a:b"), change::UnitFrom(UnitColumn{"a:b"}));
  EXPECT_EQ(change::read_unit_source("column").error(),
            "\u201ccolumn\u201d is not column:<name> or fixed:<unit>");
  EXPECT_EQ(change::read_unit_source("Fixed:x").error(),
            "\u201cFixed:x\u201d is not column:<name> or fixed:<unit>");

  struct Case {
    std::string_view text;
    std::optional<SignColumn> column;
  };
  // The name ends at the last ":", and what follows splits at its first "/" into negative and
  // positive words, each side divided by "|". So "column:c:n/p/q" gives negative n and positive
  // "p/q", and in "column::||/" the two bars make three empty negative words. An empty side is one
  // empty word, not an empty list.
  const std::vector<Case> cases{
      {"column:c:/", SignColumn{"c", {""}, {""}}},
      {"column:a/b:c/d", SignColumn{"a/b", {"c"}, {"d"}}},
      {"column:c:-|neg/+|pos", SignColumn{"c", {"-", "neg"}, {"+", "pos"}}},
      {"column:c:n/p/q", SignColumn{"c", {"n"}, {"p/q"}}},
      {"column::||/", SignColumn{"", {"", "", ""}, {""}}},
      {"column:a:b/c:d", std::nullopt},  // a "/" before the last ":" does not count
      {"column:c", std::nullopt},
      {"column:c:np", std::nullopt},
      {"Value", std::nullopt},
      {"col:c:n/p", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto sign = change::read_sign_source(c.text);
    if (c.column) {
      EXPECT_EQ(*sign, change::SignFrom(*c.column));
    } else {
      EXPECT_EQ(sign.error(), "\u201c" + std::string(c.text) +
                                  "\u201d is not value or column:<name>:<negative>/<positive>");
    }
  }
  EXPECT_EQ(*change::read_sign_source("value"), change::SignFrom(change::SignValue{}));
}

// A repeated item in a band is no error, unlike a repeated option: abs=1 and then abs=2 leaves 2.
// The values stay text and are not checked as numbers here, so "x=y" and an empty abs are
// accepted.
TEST(ChangeBands, LaterItemsReplaceEarlierOnes) {
  change::ToleranceBand band;
  ASSERT_TRUE(change::read_band_items("abs=1,rel=x=y,abs=2", band).has_value());
  EXPECT_EQ(band.abs, "2");
  EXPECT_EQ(band.rel, "x=y");
  check_lines({
      {"tolerance m abs=1,abs=2", ok("tolerance m abs=2")},
      {"tolerance m abs=1,", no("\u201c\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m abs", no("\u201cabs\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m ABS=1", no("\u201cABS=1\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m abs=", ok("tolerance m abs=")},
  });
}

// Up to three pieces are divided by ":". The last, when written, must be exactly inclusive or
// exclusive, so "::" fails on its empty third piece and not on the empty dates. A fourth piece
// refuses the whole text.
TEST(ChangeRanges, EffectiveRanges) {
  check_lines({
      {"stamp left t on=a:b add= effective=a::exclusive",
       ok("stamp left t on=a:b add= effective=a::exclusive")},
      {"stamp left t on=a:b add= effective=a:b:inclusive",
       ok("stamp left t on=a:b add= effective=a:b:inclusive")},
      {"stamp left t on=a:b add= effective=a:b", ok("stamp left t on=a:b add= effective=a:b")},
      {"stamp left t on=a:b add= effective=", ok("stamp left t on=a:b add= effective=")},
      {"stamp left t on=a:b add= effective=::", no("\u201c\u201d is not inclusive or exclusive")},
      {"stamp left t on=a:b add= effective=a:b:Inclusive",
       no("\u201cInclusive\u201d is not inclusive or exclusive")},
      {"stamp left t on=a:b add= effective=a:b:c:d",
       no("\u201ca:b:c:d\u201d is not <from>[:<to>[:inclusive|:exclusive]]")},
  });
  // An end that is written but empty is "", while one not written at all is none. The two must
  // stay apart, or "a::exclusive" could not be written back with both its colons.
  const auto range = change::read_effective("a::exclusive");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, (change::EffectiveRange{"a", "", change::RangeBound::Exclusive}));
  EXPECT_EQ(*change::read_effective("a"),
            (change::EffectiveRange{"a", std::nullopt, change::RangeBound::Unstated}));
}

// Keywords are matched with their case. The word both is a side in general but not for a ledger,
// which has a message of its own.
TEST(ChangeKeywords, SidesPeriodsRoundingsAndOnAbsent) {
  check_lines({
      {"map Left c t a=b", no("\u201cLeft\u201d is not a side: left, right or both")},
      {"balance m ledger=both period=day",
       no("\u201cboth\u201d is not a side: the ledger is left or right")},
      {"balance m ledger=left period=week",
       no("\u201cweek\u201d is not a period: day, month, quarter or year")},
      {"derive left c rounding=zz on-absent=reject = x", no("\u201czz\u201d is not a rounding")},
      {"derive left c on-absent=maybe = x", no("\u201cmaybe\u201d is not reject or bucket")},
  });
  // Runs over the program's own list, so a rounding added there is tested without a change here.
  // Each word must come back in the line exactly as given.
  for (std::string_view word : change::kRoundingWords) {
    SCOPED_TRACE(std::string(word));
    const std::string line =
        "derive left c rounding=" + std::string(word) + " on-absent=reject = x";
    EXPECT_EQ(outcome(line), ok(line));
  }
}

}  // namespace
}  // namespace pelcro
