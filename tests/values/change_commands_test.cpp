// How a line is cut into words, which command it names, and the refusal of every shape a command
// does not accept.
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

// Each line must come out in canonical form, where one plain space stands between words whatever
// separated them in the input. The outcome helper also parses that canonical line again, so a
// separator left stuck to a word would show up either in the text or in the second reading.
TEST(ChangeWords, WhiteSpaceIsUnicodeWhiteSpace) {
  // Every White_Space character separates words, alone or in runs, before, between and after.
  const std::vector<std::string> separators{
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
      "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", " \t\u3000 "};
  for (const std::string& s : separators) {
    // The separator goes into the trace because every pass of the loop would otherwise fail at the
    // same place with nothing to tell the passes apart.
    SCOPED_TRACE(s);
    EXPECT_EQ(outcome(s + "unkey" + s + "x" + s), ok("unkey x"));
    // Restate is tried as well because it keeps its last part as written instead of cutting it
    // into words. The separator after b must still be dropped, or the canonical line would end in
    // it.
    EXPECT_EQ(outcome(s + "restate" + s + "a" + s + "b" + s), ok("restate a b"));
  }
}

// An empty line and a line of nothing but white space both yield no words and share one refusal.
// The command word must match whole and in lower case: KEY is refused, and so is restated,
// although it begins with restate. Quotes do not group, so unkey "x y" is three words and fails on
// its word count, which unkey reports by quoting only the command word.
TEST(ChangeWords, LinesAndCommandWords) {
  check_lines({
      {"", no("an empty change")},
      {"  \t \t", no("an empty change")},
      {"  key   a\tb", ok("key a b")},
      // A zero-width space is not white space: the line is one word.
      {"unkey\u200bx", no("\u201cunkey\u200bx\u201d is not a change")},
      {"KEY a b", no("\u201cKEY\u201d is not a change")},
      {"restated x y", no("\u201crestated\u201d is not a change")},
      {"frobnicate", no("\u201cfrobnicate\u201d is not a change")},
      // Quote characters are ordinary characters of a word.
      {"unkey \u201cx\u201d", ok("unkey \u201cx\u201d")},
      {"unkey \"x y\"", no("\u201cunkey\u201d is not a change")},
      {"  restate a b", ok("restate a b")},
      {"restate", no("usage: restate <address> <statement>")},
  });
}

// A wrong word count is answered in one of two ways, and callers see the difference. Some
// commands, such as key and carry, give their usage text; others, such as window and path, give
// the same refusal as an unknown command. Unit and sign do both: alone they are not a change, but
// with a name and no rule they give the usage.
TEST(ChangeShapes, EachCommandRefusesTheShapesItDoesNotAccept) {
  // Derive, stamp, journals and rates have two usage texts, picked by how far the line got:
  // "derive left" gets the short one and "derive left c" the long one. Keywords are compared with
  // their case, so Left and Net are refused, and carry does not take both as a side.
  check_lines({
      {"key", no("usage: key <left> <right> [as <name>] [confirm-zero]")},
      {"key a", no("usage: key <left> <right> [as <name>] [confirm-zero]")},
      {"unkey", no("\u201cunkey\u201d is not a change")},
      {"unkey a b", no("\u201cunkey\u201d is not a change")},
      {"window w", no("\u201cwindow\u201d is not a change")},
      {"window w 5 6", no("\u201cwindow\u201d is not a change")},
      {"transform left c", no("\u201ctransform\u201d is not a change")},
      {"compare a", no("\u201ccompare\u201d is not a change")},
      {"uncompare", no("\u201cuncompare\u201d is not a change")},
      {"uncompare a b", no("\u201cuncompare\u201d is not a change")},
      {"carry both c", no("usage: carry left|right <column>")},
      {"carry left", no("usage: carry left|right <column>")},
      {"uncarry left c d", no("usage: uncarry left|right <column>")},
      {"uncarry Left c", no("usage: uncarry left|right <column>")},
      {"carry-all", no("usage: carry-all left|right")},
      {"carry-all both", no("usage: carry-all left|right")},
      {"carry-all left x", no("usage: carry-all left|right")},
      {"unit", no("\u201cunit\u201d is not a change")},
      {"unit m",
       no("usage: unit <name> single|column:<c>|fixed:<u>|left=\u2026 right=\u2026|none")},
      {"unit m a b c",
       no("usage: unit <name> single|column:<c>|fixed:<u>|left=\u2026 right=\u2026|none")},
      {"sign", no("\u201csign\u201d is not a change")},
      {"sign m",
       no("usage: sign <name> value|column:<c>:<neg>/<pos>|left=\u2026 right=\u2026|none")},
      {"tolerance m", no("\u201ctolerance\u201d is not a change")},
      {"map left c t", no("\u201cmap\u201d is not a change")},
      {"map left c t a=b x", no("\u201cmap\u201d is not a change")},
      {"path a b c d", no("\u201cpath\u201d is not a change")},
      {"path a b c d e f", no("\u201cpath\u201d is not a change")},
      {"fanout a", no("\u201cfanout\u201d is not a change")},
      {"quarantine", no("usage: quarantine stop|warn|proceed")},
      {"quarantine halt", no("usage: quarantine stop|warn|proceed")},
      {"quarantine stop now", no("usage: quarantine stop|warn|proceed")},
      {"lifecycle in", no("usage: lifecycle <input> net|raw")},
      {"lifecycle in Net", no("usage: lifecycle <input> net|raw")},
      {"restate ab", no("usage: restate <address> <statement>")},
      {"balance", no("usage: balance <measure> ledger=left|right period=day|month|quarter|year")},
      {"balance m", no("usage: balance <measure> ledger=left|right period=day|month|quarter|year")},
      {"balance m ledger=left",
       no("usage: balance <measure> ledger=left|right period=day|month|quarter|year")},
      {"grouping", no("usage: grouping left|right by=<c>,\u2026 [measure=<c> unit=\u2026 "
                      "sign=\u2026]\u2026 | none")},
      {"normalise left c", no("usage: normalise <side> <column> <step>\u2026 [as <id>] | none")},
      {"derive left", no("usage: derive <side> <column> \u2026 = <expression> | none")},
      {"derive left c",
       no("usage: derive <side> <column> [scale=<n>] [rounding=<r>] on-absent=reject|bucket "
          "[bucket=<name>] [as <id>] = <expression> | none")},
      {"stamp left", no("usage: stamp <side> <table> on=\u2026 add=\u2026 [effective=\u2026] "
                        "[bucket=\u2026] [as <id>]")},
      {"stamp left t",
       no("usage: stamp <side> <table> on=<column>:<table column>,\u2026 add=<column>,\u2026 "
          "[effective=<from>[:<to>[:inclusive|:exclusive]]] [prefix=<p>] [bucket=<name>] [as "
          "<id>]")},
      {"unstamp", no("usage: unstamp <rule name, or its table when unnamed>")},
      {"unstamp a b", no("usage: unstamp <rule name, or its table when unnamed>")},
      {"journals", no("usage: journals <input> \u2026 | none")},
      {"journals in",
       no("usage: journals <input> id=<c> date=<c> [period=<c>] amount=<c> | debit=<c> credit=<c> "
          "segments=<segment>:<column>,\u2026 | none")},
      {"rates", no("usage: rates <input> \u2026 | none")},
      {"rates in", no("usage: rates <input> currency=<c> rate=<c> date=<c> to=<ISO 4217> | none")},
  });
}

// Every line here is already canonical, so the expected text repeats the input. A change in how a
// command is rendered breaks this table even when parsing is unaffected.
TEST(ChangeShapes, TheAcceptedShapeOfEachCommand) {
  // Several rows sit right beside refused lengths in the table above. Path takes exactly five
  // words after the command: "path p a b c d" passes, while four or six words are refused. Window
  // takes exactly two, so "window w 3" passes between "window w" and "window w 5 6".
  check_lines({
      {"key a b", ok("key a b")},
      {"unkey n", ok("unkey n")},
      {"window w 3", ok("window w 3")},
      {"transform left c trim", ok("transform left c trim")},
      {"compare a b", ok("compare a b")},
      {"uncompare n", ok("uncompare n")},
      {"carry left c", ok("carry left c")},
      {"uncarry right c", ok("uncarry right c")},
      {"carry-all right", ok("carry-all right")},
      {"unit m single", ok("unit m single")},
      {"sign m value", ok("sign m value")},
      {"tolerance m abs=1", ok("tolerance m abs=1")},
      {"map right c t a=b", ok("map right c t a=b")},
      {"path p a b c d", ok("path p a b c d")},
      {"fanout p x", ok("fanout p x")},
      {"quarantine warn", ok("quarantine warn")},
      {"lifecycle in raw", ok("lifecycle in raw")},
      {"restate a b", ok("restate a b")},
      {"balance m ledger=left period=day", ok("balance m ledger=left period=day")},
      {"grouping left by=a", ok("grouping left by=a")},
      {"normalise both c upper", ok("normalise both c upper")},
      {"derive left c on-absent=bucket = x", ok("derive left c on-absent=bucket = x")},
      {"stamp left t on=a:b add=c", ok("stamp left t on=a:b add=c")},
      {"unstamp r", ok("unstamp r")},
      {"journals in id=i date=d segments=s:c", ok("journals in id=i date=d segments=s:c")},
      {"rates in currency=c rate=r date=d to=EUR", ok("rates in currency=c rate=r date=d to=EUR")},
  });
}

// A parsed change must stay valid after the line it came from is gone, so its texts have to be
// copies and not views into that line.
TEST(ChangeShapes, ChangesOwnTheirTexts) {
  ParsedChange change;
  {
    std::string line = "key left_col right_col as n";
    change = parse_change(line);
    // Overwriting with the same length lets the string reuse its buffer, so a view into it would
    // read "xxxxxxxx" in place of "left_col". Without this step, a stale view might still happen
    // to find the old text after the string is destroyed.
    line.assign(line.size(), 'x');
  }
  ASSERT_TRUE(change.has_value());
  // The local variable named change does not hide the namespace here, because a name before :: is
  // looked up only among namespaces and types.
  const auto& key = std::get<change::Key>(*change);
  EXPECT_EQ(key.left, "left_col");
  EXPECT_EQ(key.right, "right_col");
  EXPECT_EQ(key.name, "n");
  EXPECT_EQ(command_word(*change), "key");
}

}  // namespace
}  // namespace pelcro
