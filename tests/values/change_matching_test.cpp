// key, compare, window, tolerance, unit, sign, carry, map, path, fanout, quarantine, lifecycle and
// restate: their tails, checks in order and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "change_outcome.hpp"

namespace pelcro {
namespace {

using change_testing::check_lines;
using change_testing::LineCase;
using change_testing::no;
using change_testing::ok;
using change_testing::outcome;
using change_testing::parsed;

// A final confirm-zero is taken off first, and what is left must be empty or exactly "as <name>".
// In "confirm-zero as n" the flag is not last, so it stays in the tail and the whole tail is
// quoted in the refusal. Compare has no such flag and treats the word as a bad tail.
TEST(KeyAndCompare, NameTailAndConfirmZero) {
  check_lines({
      {"key a b confirm-zero", ok("key a b confirm-zero")},
      {"key a b as n confirm-zero", ok("key a b as n confirm-zero")},
      {"key a b confirm-zero as n", no("expected `as <name>`, got \u201cconfirm-zero as n\u201d")},
      {"key a b as confirm-zero confirm-zero", ok("key a b as confirm-zero confirm-zero")},
      {"key a b as", no("expected `as <name>`, got \u201cas\u201d")},
      {"key a b is n", no("expected `as <name>`, got \u201cis n\u201d")},
      {"key a b as n m", no("expected `as <name>`, got \u201cas n m\u201d")},
      {"key a b As n", no("expected `as <name>`, got \u201cAs n\u201d")},
      {"compare a b confirm-zero", no("expected `as <name>`, got \u201cconfirm-zero\u201d")},
      {"compare a b c d", no("expected `as <name>`, got \u201cc d\u201d")},
      {"compare a b as n", ok("compare a b as n")},
  });
  // The flag is looked for only past the third word.
  const auto key = parsed<change::Key>("key a confirm-zero");
  // This line has only three words, so its last one is the right-hand name and must not be
  // consumed as the flag.
  EXPECT_EQ(key.right, "confirm-zero");
  EXPECT_FALSE(key.confirm_zero);
  // The same word fills both roles: the last one is removed as the flag, which leaves "as
  // confirm-zero" to give the name.
  const auto named = parsed<change::Key>("key a b as confirm-zero confirm-zero");
  EXPECT_EQ(named.name, "confirm-zero");
  EXPECT_TRUE(named.confirm_zero);
}

TEST(Window, NoneOrDays) {
  // No window is held as an unset value and not as a number of days.
  EXPECT_EQ(parsed<change::Window>("window w none").days, std::nullopt);
  // The count is held as a number, so the plus sign is accepted but not kept.
  EXPECT_EQ(parsed<change::Window>("window w +5").days, 5u);
  EXPECT_EQ(outcome("window w -5"), no("\u201c-5\u201d is not a number of days"));
  EXPECT_EQ(outcome("window w None"), no("\u201cNone\u201d is not a number of days"));
}

// The text before a word's first colon names a unit; a word without a colon goes to the default
// band. Amounts are held as the text written, not as numbers.
TEST(Tolerance, DefaultAndUnitBands) {
  const auto t = parsed<change::Tolerance>("tolerance m abs=1 EUR:abs=2,rel=3 USD:rel=4");
  ASSERT_TRUE(t.tolerance.has_value());
  EXPECT_EQ(t.tolerance->default_band, (change::ToleranceBand{"1", std::nullopt}));
  ASSERT_EQ(t.tolerance->units.size(), 2u);
  EXPECT_EQ(t.tolerance->units.at("EUR"), (change::ToleranceBand{"2", "3"}));
  EXPECT_EQ(t.tolerance->units.at("USD"), (change::ToleranceBand{std::nullopt, "4"}));
  // A later word for a unit replaces that unit's whole band.
  const auto replaced = parsed<change::Tolerance>("tolerance m EUR:abs=1 EUR:rel=2");
  EXPECT_EQ(replaced.tolerance->units.at("EUR"), (change::ToleranceBand{std::nullopt, "2"}));
  // Default-band words add up, the later value of a name winning.
  const auto merged = parsed<change::Tolerance>("tolerance m abs=1 rel=2 abs=3");
  EXPECT_EQ(merged.tolerance->default_band, (change::ToleranceBand{"3", "2"}));
  // In "a:b:abs=1" the unit is a, and the rest, b:abs=1, is refused. An empty unit name is allowed
  // and stays distinct from the default band, so ":abs=1" keeps its colon when rendered. The text
  // after abs= is not checked here: "1:2" passes. None works only as the sole word.
  check_lines({
      {"tolerance m none", ok("tolerance m none")},
      {"tolerance m a:b:abs=1", no("\u201cb:abs=1\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m EUR:", no("\u201c\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m none x", no("\u201cnone\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m abs=1 none", no("\u201cnone\u201d is not abs=<n> or rel=<n>")},
      {"tolerance m :abs=1", ok("tolerance m :abs=1")},
      {"tolerance m EUR:abs=1:2", ok("tolerance m EUR:abs=1:2")},
  });
}

// The number of rule words decides the reading. One word is a rule for both sides; two words must
// be left= and then right=, in that order, so "single x" is refused for lacking left= and not for
// its x. Each side is cut at its first equals sign, which lets "left=column:a=b" name the column
// a=b.
TEST(UnitAndSign, RulesAndTheirRefusals) {
  check_lines({
      {"unit m left=column:a right=fixed:EUR", ok("unit m left=column:a right=fixed:EUR")},
      {"unit m right=fixed:EUR left=column:a", no("expected left=\u2026")},
      {"unit m left=column:a",
       no("usage: unit <name> single|column:<c>|fixed:<u>|left=\u2026 right=\u2026|none")},
      {"unit m single x", no("expected left=\u2026")},
      {"unit m left=column:a fixed:EUR", no("expected right=\u2026")},
      {"unit m left=col:a right=x", no("\u201ccol:a\u201d is not column:<name> or fixed:<unit>")},
      {"unit m left=column:a right=x", no("\u201cx\u201d is not column:<name> or fixed:<unit>")},
      {"unit m none", ok("unit m none")},
      {"unit m Single", no("\u201cSingle\u201d is not column:<name> or fixed:<unit>")},
      {"unit m fixed:", ok("unit m fixed:")},
      {"unit m left=column:a=b right=fixed:=", ok("unit m left=column:a=b right=fixed:=")},
      {"sign m value", ok("sign m value")},
      {"sign m none", ok("sign m none")},
      {"sign m single",
       no("\u201csingle\u201d is not value or column:<name>:<negative>/<positive>")},
      {"sign m left=value right=column:c:n/p", ok("sign m left=value right=column:c:n/p")},
      {"sign m column:c=d:n/p",
       no("usage: sign <name> value|column:<c>:<neg>/<pos>|left=\u2026 right=\u2026|none")},
      {"sign m right=value left=value", no("expected left=\u2026")},
      {"sign m left=value right=column:c",
       no("\u201ccolumn:c\u201d is not value or column:<name>:<negative>/<positive>")},
  });
  // The slash parts the negative codes, which come first, from the positive ones, and the bar
  // separates alternatives: "-|neg/+|pos" gives two codes on each side.
  const auto sign = parsed<change::Sign>("sign m column:c:-|neg/+|pos");
  const change::SignColumn expected{"c", {"-", "neg"}, {"+", "pos"}};
  EXPECT_EQ(sign.rule, change::SignRule(change::SignFrom(expected)));
  const auto unit = parsed<change::Unit>("unit m left=column:a right=fixed:EUR");
  EXPECT_EQ(unit.rule, change::UnitRule(
                           change::UnitPerSide{change::UnitColumn{"a"}, change::UnitFixed{"EUR"}}));
}

// Pairs are separated by commas and each is cut at its first equals sign, so a lone "=" is a pair
// of two empty texts. A trailing comma leaves an empty piece and is refused, unlike in the by= of
// a grouping. Repeated codes are all kept in their written order: a==b and a=b stand side by side.
TEST(MapPathFanout, HeldAsWritten) {
  check_lines({
      {"map left c t a=b,", no("\u201c\u201d is not <from>=<to>")},
      {"map left c t =", ok("map left c t =")},
      {"map both c t a=b", ok("map both c t a=b")},
      {"map both c t a==b,x=y,a=b", ok("map both c t a==b,x=y,a=b")},
      // The side is read before the codes.
      {"map x c t ab", no("\u201cx\u201d is not a side: left, right or both")},
      {"map left c t ab", no("\u201cab\u201d is not <from>=<to>")},
      {"path p a:b c=d , |", ok("path p a:b c=d , |")},
      {"fanout p none", ok("fanout p none")},
  });
  const auto map = parsed<change::Map>("map left c t a==b");
  ASSERT_EQ(map.codes.size(), 1u);
  EXPECT_EQ(map.codes[0], (change::CodePair{"a", "=b"}));
}

TEST(QuarantineAndLifecycle, Keywords) {
  EXPECT_EQ(parsed<change::Quarantine>("quarantine proceed").mode, change::QuarantineMode::Proceed);
  EXPECT_TRUE(parsed<change::Lifecycle>("lifecycle in raw").raw);
  // A refused line makes the parsed helper record a failure of its own, so this check cannot pass
  // unnoticed on a default value.
  EXPECT_FALSE(parsed<change::Lifecycle>("lifecycle in net").raw);
}

// The address is the first word and the statement is everything after the gap, trimmed at both
// ends but otherwise untouched. Splitting it into words and joining them again would turn "b    c"
// into "b c" and change what the user wrote.
TEST(Restate, KeepsTheStatementAsWritten) {
  const auto r = parsed<change::Restate>("restate a b    c");
  EXPECT_EQ(r.address, "a");
  EXPECT_EQ(r.statement, "b    c");
  const auto tabbed = parsed<change::Restate>("restate \t a\t\u00a0b\tc = d \u3000");
  EXPECT_EQ(tabbed.address, "a");
  EXPECT_EQ(tabbed.statement, "b\tc = d");
  check_lines({
      {"restate a b    c", ok("restate a b    c")},
      {"restate ab", no("usage: restate <address> <statement>")},
      {"restate    ", no("usage: restate <address> <statement>")},
      {"restate\u00a0a\u00a0b", ok("restate a b")},
  });
}

}  // namespace
}  // namespace pelcro
