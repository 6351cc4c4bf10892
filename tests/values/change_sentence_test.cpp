// The sentence that says what each proposed change line does.
#include "values/change_sentence.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pelcro {
namespace {

// One proposed line and the sentence expected for it; the test splits the two into parallel lists.
struct SentenceCase {
  std::string line;
  std::string sentence;
};

// Sentences that quote a command quote its canonical line and not the text given: `trim  upper`
// comes back with one space, and `period=year ledger=right` with the ledger first. The spacing
// inside a restated text is kept. A line with `none` gets its own wording for most commands, such
// as `Stop deriving c`, whereas `unit m none` is quoted like any other unit.
TEST(DescribeChanges, OneSentencePerCommand) {
  const std::vector<SentenceCase> cases{
      {"key a1 a2", "Match on a1 \u27f7 a2"},
      {"key a1 a2 as n confirm-zero", "Match on a1 \u27f7 a2, as n"},
      {"unkey n", "Stop matching on n"},
      {"window w none", "Require w to be equal"},
      {"window w +5", "Allow w to differ by up to 5 days either side"},
      {"transform left c trim  upper", "Transform c before matching: transform left c trim upper"},
      {"transform left c none", "Stop transforming c"},
      {"compare a b as n", "Compare a with b"},
      {"uncompare n", "Stop comparing n"},
      {"carry right c", "Show the right side's c in the result, as context that decides nothing"},
      {"uncarry left c", "Stop showing the left side's c in the result"},
      {"carry-all left",
       "Show every other column of the left side in the result, as context that decides nothing"},
      {"unit m none", "Set the unit of m: unit m none"},
      {"unit m left=column:a right=fixed:EUR",
       "Set the unit of m: unit m left=column:a right=fixed:EUR"},
      {"sign m value", "Set the sign of m: sign m value"},
      {"tolerance m none", "Compare m exactly, with no tolerance"},
      {"tolerance m abs=1,rel=2",
       "Absorb differences in m within a tolerance: tolerance m abs=1 rel=2"},
      {"map left c t a=b", "Spell c's codes as the other side's, into t"},
      {"path p a b c d", "Join through p"},
      {"fanout p x", "Accept that the join through p multiplies rows"},
      {"quarantine warn", "When a row is quarantined before matching: quarantine warn"},
      {"lifecycle in raw", "Match in's messages that modify one another: lifecycle in raw"},
      {"restate a1 a2 a3", "Read the statement at a1 as: a2 a3"},
      {"restate a1 a2\t  a3", "Read the statement at a1 as: a2\t  a3"},
      {"balance m period=year ledger=right",
       "Compare balances of m by segment: balance m ledger=right period=year"},
      {"grouping left measure=m by=a",
       "Sum a side into combinations: grouping left by=a measure=m"},
      {"grouping none", "Stop summing a side into combinations"},
      {"normalise left c trim as n", "Normalise c before it is used: normalise left c trim as n"},
      {"normalise left c none as n", "Stop normalising c"},
      {"derive left c on-absent=reject  =  a + b",
       "Derive c: derive left c on-absent=reject = a + b"},
      {"derive left c none", "Stop deriving c"},
      {"stamp left t on=a:b add=x,y", "Stamp rows from t with x, y"},
      {"stamp left t on=a:b add=", "Stamp rows from t with "},
      {"unstamp r", "Remove the mapping rule r"},
      {"journals in id=i date=d segments=s:c",
       "Explain variances by journals: journals in id=i date=d segments=s:c"},
      {"journals none", "Supply no journals"},
      {"rates in currency=c rate=r date=d to=EUR",
       "Convert totals by closing rates: rates in currency=c rate=r date=d to=EUR"},
      {"rates none", "Convert no totals"},
  };
  // The lines are passed in one call, so the order of the sentences is tested along with their
  // wording.
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  for (const SentenceCase& c : cases) {
    lines.push_back(c.line);
    expected.push_back(c.sentence);
  }
  // One refused line makes the whole call fail, so a mistake in a single case shows up here with
  // the parser's message and not as a wrong sentence.
  const auto sentences = describe_changes(lines);
  ASSERT_TRUE(sentences.has_value()) << sentences.error();
  // Has to hold before the loop, which indexes the sentences by the positions of the expected
  // ones.
  ASSERT_EQ(sentences->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*sentences)[i], expected[i]) << lines[i];
  }
}

// The good first line yields no partial result, and the error is that of `window w -5`, with
// nothing said about the line after it. The message quotes the refused word in curly quotation
// marks.
TEST(DescribeChanges, TheFirstRefusedLineEndsTheDescription) {
  const std::vector<std::string> lines{"key a b", "window w -5", "KEY a b"};
  const auto sentences = describe_changes(lines);
  ASSERT_FALSE(sentences.has_value());
  EXPECT_EQ(sentences.error(), "\u201c-5\u201d is not a number of days");
  // No lines is a success with no sentences, not an error.
  EXPECT_EQ(describe_changes(std::vector<std::string>{})->size(), 0u);
}

}  // namespace
}  // namespace pelcro
