// derive, stamp, unstamp, rates, journals, balance and grouping: their shapes, checks in order,
// and what they hold.
#include <gtest/gtest.h>

#include <vector>

#include "change_outcome.hpp"

namespace pelcro {
namespace {

using namespace change;
using change_testing::check_lines;
using change_testing::LineCase;
using change_testing::no;
using change_testing::ok;
using change_testing::outcome;
using change_testing::parsed;

// Expected for derive lines that have enough words to be looked at but lack a needed part, such as
// the " = " cut, the column, on-absent= or the expression. The shorter usage belongs to lines like
// "derive left".
const std::string kDeriveLong =
    "usage: derive <side> <column> [scale=<n>] [rounding=<r>] on-absent=reject|bucket "
    "[bucket=<name>] [as <id>] = <expression> | none";
// Expected when on= or add= is missing. The usage for a stamp line without a table is a different,
// shorter text.
const std::string kStampLong =
    "usage: stamp <side> <table> on=<column>:<table column>,\u2026 add=<column>,\u2026 "
    "[effective=<from>[:<to>[:inclusive|:exclusive]]] [prefix=<p>] [bucket=<name>] [as <id>]";
// The leading space joins this to the quoted word put before it. It has to be a std::string, since
// the quoted word is a plain literal and two literals cannot be joined with +.
const std::string kSide = " is not a side: left, right or both";

// The line is cut at its first " = " before anything else. With a cut, the words before it are
// options, so in "derive left c none = z" the word none is a bad option and not the none form.
// Without one, only the exact none form passes, and that shape is checked before the side: "derive
// x y z none" gets the usage, not a complaint about x.
TEST(Derive, ShapesAndOrderOfChecks) {
  // The cut needs a plain space on both sides of the equals sign; a tab or no-break space before
  // it does not count. An "as <id>" is taken only from the end of the options: in "as d as e" the
  // last pair is removed, and the remaining as is then refused as an option. Options may come in
  // any order but only once each, and are rendered in a fixed order, with scale=+3 written as 3.
  check_lines({
      {"derive left c none", ok("derive left c none")},
      {"derive x c none", no("\u201cx\u201d" + kSide)},
      {"derive left c none x", no(kDeriveLong)},
      {"derive x y z none", no(kDeriveLong)},
      {"derive left c none = z", no("\u201cnone\u201d is not <name>=<value> in derive")},
      {"derive left c on-absent=reject = a + b", ok("derive left c on-absent=reject = a + b")},
      {"derive left c on-absent=reject  =  a", ok("derive left c on-absent=reject = a")},
      {"derive left c on-absent=reject =a", no(kDeriveLong)},
      {"derive left c on-absent=reject\t= a", no(kDeriveLong)},
      {"derive left c on-absent=reject\u00a0= a", no(kDeriveLong)},
      {"derive left c on-absent=reject = ", no(kDeriveLong)},
      {"derive left c on-absent=reject = \t ", no(kDeriveLong)},
      {"derive left = x", no(kDeriveLong)},
      // The missing on-absent= is found before the side is read, the side before the values.
      {"derive x c rounding=zz = e", no(kDeriveLong)},
      {"derive x c scale=abc on-absent=maybe = e", no("\u201cx\u201d" + kSide)},
      {"derive left c scale=abc rounding=zz on-absent=maybe = e",
       no("\u201cabc\u201d is not a scale")},
      {"derive left c rounding=zz on-absent=maybe = e", no("\u201czz\u201d is not a rounding")},
      {"derive left c on-absent=reject as d as e = x",
       no("\u201cas\u201d is not <name>=<value> in derive")},
      {"derive left c on-absent=reject on-absent=bucket = x",
       no("\u201con-absent\u201d is given twice in derive")},
      {"derive left c bucket=b as d on-absent=bucket scale=+3 rounding=floor = x",
       no("\u201cas\u201d is not <name>=<value> in derive")},
      {"derive left c bucket=b on-absent=bucket scale=+3 rounding=floor as d = x",
       ok("derive left c scale=3 rounding=floor on-absent=bucket bucket=b as d = x")},
      {"derive left c as d on-absent=reject = x",
       no("\u201cas\u201d is not <name>=<value> in derive")},
  });
  // White space is trimmed from the ends of the expression only, so the double spaces and the tab
  // inside it must survive.
  const auto d = parsed<Derive>("derive both c on-absent=reject as id = a  =  b\tc ");
  ASSERT_TRUE(d.definition.has_value());
  EXPECT_EQ(d.side, ChangeSide::Both);
  EXPECT_EQ(d.definition->expression, "a  =  b\tc");  // only the first " = " cuts
  EXPECT_EQ(d.definition->id, "id");
  // A scale that was not written stays unset, so it can be told apart from a scale of 0.
  EXPECT_EQ(d.definition->scale, std::nullopt);
  EXPECT_EQ(outcome("derive both c on-absent=reject as id = a  =  b\tc "),
            ok("derive both c on-absent=reject as id = a  =  b\tc"));
}

// The on= pairs are read before the side, and the side before effective=. So "stamp x t on=ab
// add=x" complains about ab, while a bad effective= next to side x complains about x. What counts
// for add= is that it is present: an empty "add=" is accepted, a missing one is not. Effective=
// takes at most three parts, so a:b:c:d is refused.
TEST(StampAndUnstamp, ShapesAndOrderOfChecks) {
  check_lines({
      {"stamp left t", no(kStampLong)},
      {"stamp left t on=a:b", no(kStampLong)},
      {"stamp left t add=x", no(kStampLong)},
      {"stamp left t on=a:b add=", ok("stamp left t on=a:b add=")},
      {"stamp left t add=x on=a:b", ok("stamp left t on=a:b add=x")},
      {"stamp x t on=ab add=x", no("\u201cab\u201d is not <column>:<table column>")},
      {"stamp x t on=a:b add=x effective=a:b:c:d", no("\u201cx\u201d" + kSide)},
      {"stamp left t on=a:b add=x effective=a:b:c:d",
       no("\u201ca:b:c:d\u201d is not <from>[:<to>[:inclusive|:exclusive]]")},
      {"stamp left t on=a:b add=x as", no("\u201cas\u201d is not <name>=<value> in stamp")},
      {"stamp left t bucket=k as r prefix=p effective=e on=a:b add=x",
       no("\u201cas\u201d is not <name>=<value> in stamp")},
      {"stamp left t bucket=k prefix=p effective=e on=a:b add=x as r",
       ok("stamp left t on=a:b add=x effective=e prefix=p bucket=k as r")},
      {"unstamp r", ok("unstamp r")},
  });
  const auto s = parsed<Stamp>(
      "stamp right t on=a:b,c:d add=x,y effective=2024-01-01:2024-12-31 prefix= as r");
  EXPECT_EQ(s.side, ChangeSide::Right);
  EXPECT_EQ(s.on, (std::vector<OnPair>{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(s.add, (std::vector<std::string>{"x", "y"}));
  // With only two parts given, the bound is held as unstated and not turned into inclusive or
  // exclusive, so the canonical line does not add a word the input never had.
  EXPECT_EQ(s.effective, (EffectiveRange{"2024-01-01", "2024-12-31", RangeBound::Unstated}));
  // An option written with nothing after its equals sign is held as empty text, while bucket=,
  // which was not written at all, stays unset.
  EXPECT_EQ(s.prefix, "");
  EXPECT_EQ(s.bucket, std::nullopt);
  EXPECT_EQ(s.id, "r");
}

// The word none clears only when it stands alone after rates or journals. In "rates x none" it is
// read as an option and refused, and in "rates none currency=c ..." it is simply the input's name.
// An empty segments= still yields one empty piece, which is refused because it has no colon.
TEST(RatesAndJournals, NoneFormsAndOptions) {
  check_lines({
      {"rates none", ok("rates none")},
      {"rates x none", no("\u201cnone\u201d is not <name>=<value> in rates")},
      {"rates in to=EUR date=d rate=r currency=c", ok("rates in currency=c rate=r date=d to=EUR")},
      {"rates in to=EUR date=d rate=r",
       no("usage: rates <input> currency=<c> rate=<c> date=<c> to=<ISO 4217> | none")},
      {"rates none currency=c rate=r date=d to=x", ok("rates none currency=c rate=r date=d to=x")},
      {"journals none", ok("journals none")},
      {"journals in id=i date=d segments=s:c", ok("journals in id=i date=d segments=s:c")},
      {"journals in segments=s:c credit=cr debit=db amount=a period=p date=d id=i",
       ok("journals in id=i date=d period=p amount=a debit=db credit=cr segments=s:c")},
      {"journals in id=i date=d",
       no("usage: journals <input> id=<c> date=<c> [period=<c>] amount=<c> | debit=<c> credit=<c> "
          "segments=<segment>:<column>,\u2026 | none")},
      {"journals in id=i date=d segments=", no("\u201c\u201d is not <segment>:<column>")},
  });
  // Segments are keyed by name: s2 appears twice and the later c3 replaces c2. The piece ":e" is
  // accepted with an empty segment name. Being held in a map, they lose their written order,
  // unlike the on= pairs of a stamp.
  const auto j = parsed<Journals>("journals in id=i date=d segments=s2:c2,s1:c1,s2:c3,:e");
  ASSERT_TRUE(j.journals.has_value());
  const std::map<std::string, std::string> segments{{"", "e"}, {"s1", "c1"}, {"s2", "c3"}};
  EXPECT_EQ(j.journals->segments, segments);
  EXPECT_EQ(j.journals->amount, std::nullopt);
}

// When both options are bad, the ledger is the one reported. It takes left or right but not both,
// hence its own refusal text. The measure is taken as written, so a=b and none are ordinary names
// here.
TEST(Balance, OptionsInAnyOrderLedgerReadFirst) {
  check_lines({
      {"balance m period=year ledger=right", ok("balance m ledger=right period=year")},
      {"balance m ledger=both period=week",
       no("\u201cboth\u201d is not a side: the ledger is left or right")},
      {"balance a=b ledger=left period=quarter", ok("balance a=b ledger=left period=quarter")},
      {"balance none ledger=left period=month", ok("balance none ledger=left period=month")},
  });
}

// Order matters for some options: measure= opens a new entry, and each unit= or sign= belongs to
// the latest one, so either of them before the first measure= is refused. By= may stand before or
// after the measures but only once.
TEST(Grouping, ByAndMeasures) {
  const std::string misplaced_by =
      "grouping has no \u201cby\u201d here: by=, then measure= unit= sign=";
  // Empty pieces of by= are dropped: "a,,b" holds a and b, while ",," holds nothing and is refused
  // as if by= were missing. A column unit and a fixed unit can both be held, as can the two kinds
  // of sign, and they are rendered in a fixed order. Repeating measure= adds another entry even
  // when the names are equal.
  check_lines({
      {"grouping none", ok("grouping none")},
      {"grouping none x", no("\u201cnone\u201d" + kSide)},
      {"grouping left", no("grouping needs by=<column>,\u2026: the columns a balance belongs to")},
      {"grouping left by=,,",
       no("grouping needs by=<column>,\u2026: the columns a balance belongs to")},
      {"grouping left measure=m by=a", ok("grouping left by=a measure=m")},
      {"grouping both by=a,,b", ok("grouping both by=a,b")},
      {"grouping left by=a by=b", no(misplaced_by)},
      {"grouping left by=a total=x",
       no("grouping has no \u201ctotal\u201d here: by=, then measure= unit= sign=")},
      {"grouping left by=a unit=column:u",
       no("\u201cunit=column:u\u201d comes after the measure= it is of")},
      {"grouping left sign=value by=a",
       no("\u201csign=value\u201d comes after the measure= it is of")},
      {"grouping left by=a measure=m unit=col:u",
       no("\u201ccol:u\u201d is not column:<name> or fixed:<unit>")},
      {"grouping left by=a measure=m sign=x",
       no("\u201cx\u201d is not value or column:<name>:<negative>/<positive>")},
      {"grouping left by=a measure", no("\u201cmeasure\u201d is not <name>=<value> in grouping")},
      {"grouping left by=a measure=m unit=fixed:EUR unit=column:u",
       ok("grouping left by=a measure=m unit=column:u unit=fixed:EUR")},
      {"grouping left by=a measure=m sign=column:s:neg/pos sign=value",
       ok("grouping left by=a measure=m sign=value sign=column:s:neg/pos")},
      {"grouping left measure= measure= by=a", ok("grouping left by=a measure= measure=")},
  });
  const auto g = parsed<Grouping>(
      "grouping right measure=m unit=fixed:EUR unit=fixed:USD sign=column:s:n/p by=a,b measure=k "
      "sign=value sign=column:t:x/y");
  ASSERT_TRUE(g.grouping.has_value());
  EXPECT_EQ(g.grouping->by, (std::vector<std::string>{"a", "b"}));
  // The count must stop the test when wrong, because the entries are indexed below.
  ASSERT_EQ(g.grouping->measures.size(), 2u);
  const GroupingMeasure& m = g.grouping->measures[0];
  // A second unit of the same kind replaces the first, so USD wins over EUR. The by= that follows
  // does not close this measure or affect it.
  EXPECT_EQ(m.fixed_unit, "USD");
  EXPECT_EQ(m.unit_column, std::nullopt);
  EXPECT_EQ(m.sign_column, (SignColumn{"s", {"n"}, {"p"}}));
  EXPECT_FALSE(m.sign_from_value);
  const GroupingMeasure& k = g.grouping->measures[1];
  EXPECT_TRUE(k.sign_from_value);  // a column rule after value does not clear the flag
  EXPECT_EQ(k.sign_column, (SignColumn{"t", {"x"}, {"y"}}));
}

}  // namespace
}  // namespace pelcro
