// Normalise steps and the normalise and transform commands.
#include "values/change_normalise.hpp"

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

// One refusal covers an unknown name, wrong case and a wrong number of parts, and it quotes the
// whole word, arguments included. A bad value in a step of the right shape gets a text of its own
// instead.
std::string not_a_step(std::string_view word) {
  return "\u201c" + std::string(word) + "\u201d is not a step discovery proposes";
}

// Steps cut their colons differently. Split takes the number after the last colon, so
// "split:a:b:3" has the separator "a:b" and "split::::0" has "::". Date cuts its text at bars and
// keeps empty formats: "date:" holds one and "date:||" three. In decimal, an empty grouping mark
// becomes unset, while an empty decimal mark stays as empty text, and a missing rounding is left
// unset.
TEST(NormaliseStepWords, ReadIntoTheirKinds) {
  struct Case {
    std::string_view word;
    NormaliseStep step;
  };
  const std::vector<Case> cases{
      {"trim", TrimStep{}},
      {"collapse_spaces", CollapseSpacesStep{}},
      {"pad:10:0:middle", PadStep{10, "0", PadSide::Right}},
      {"pad:10::left", PadStep{10, "", PadSide::Left}},
      {"pad:+03:ab:right", PadStep{3, "ab", PadSide::Right}},
      {"split:a:b:3", SplitStep{"a:b", 3}},
      {"split::1", SplitStep{"", 1}},
      {"split::::0", SplitStep{"::", 0}},
      {"date:%Y|%d.%m.%Y", DateStep{{"%Y", "%d.%m.%Y"}}},
      {"date:", DateStep{{""}}},
      {"date:||", DateStep{{"", "", ""}}},
      {"decimal:2:.::trailing",
       DecimalStep{2, ".", std::nullopt, SignPlacement::Trailing, std::nullopt}},
      {"decimal:2:.:,:parentheses:half_up",
       DecimalStep{2, ".", ",", SignPlacement::Parentheses, RoundingMode::HalfUp}},
      {"decimal:+2::'':unsigned:ceiling",
       DecimalStep{2, "", "''", SignPlacement::Unsigned, RoundingMode::Ceiling}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    const auto step = read_step(c.word);
    // Stops before the step is dereferenced and prints the refusal, which would otherwise be lost.
    ASSERT_TRUE(step.has_value()) << step.error();
    EXPECT_EQ(*step, c.step);
  }
}

// The number of parts is checked before the values, and the values from left to right: in
// "decimal:x:.:,:leading:nearest" the scale is reported although the rounding is bad too. Steps
// without arguments refuse even an empty one, so "upper:" fails. A date format cannot contain a
// colon.
TEST(NormaliseStepWords, Refusals) {
  struct Case {
    std::string_view word;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"pad:10:0", not_a_step("pad:10:0")},
      {"pad::0:left", "\u201c\u201d is not a width"},
      {"pad:1:0:left:x", not_a_step("pad:1:0:left:x")},
      {"split:-", not_a_step("split:-")},
      {"split:-:x", "\u201cx\u201d is not a segment number"},
      {"date:a:b", not_a_step("date:a:b")},
      {"date", not_a_step("date")},
      {"decimal:2:.:,", not_a_step("decimal:2:.:,")},
      {"decimal:2:.:,:leading:up:x", not_a_step("decimal:2:.:,:leading:up:x")},
      {"decimal:x:.:,:leading:nearest", "\u201cx\u201d is not a scale"},
      {"decimal:2:.:,:minus",
       "\u201cminus\u201d is not leading, trailing, parentheses or unsigned"},
      {"decimal:2:.:,:leading:nearest", "\u201cnearest\u201d is not a rounding"},
      {"decimal:256:.:,:leading", "\u201c256\u201d is not a scale"},
      {"Trim", not_a_step("Trim")},
      {"trim:x", not_a_step("trim:x")},
      {"upper:", not_a_step("upper:")},
      {"none", not_a_step("none")},
      {"as", not_a_step("as")},
      {"slice", not_a_step("slice")},
      {"absent_if:x", not_a_step("absent_if:x")},
      {"remove_prefix", not_a_step("remove_prefix")},
      {"crosswalk:a:b:c", not_a_step("crosswalk:a:b:c")},
      {"", not_a_step("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    const auto step = read_step(c.word);
    // Reading the error of a step that was accepted is not allowed, so the test must stop here in
    // that case.
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(), c.refusal);
  }
}

// Normalise takes "as <id>" from the end and needs at least one step before it. So "as as" leaves
// no steps and gives the usage, while "as as as" leaves one as, which is refused as a step. The
// side is read before that check: "normalise x c as n" complains about x. None counts only as the
// single step, though normalise lets an id follow it. Transform has no id, so its as is just an
// unknown step.
TEST(NormaliseAndTransform, Lines) {
  const std::vector<LineCase> cases{
      {"normalise left c trim upper lower collapse_spaces",
       ok("normalise left c trim upper lower collapse_spaces")},
      {"normalise left c trim as n", ok("normalise left c trim as n")},
      {"normalise left c none as n", ok("normalise left c none as n")},
      {"normalise left c none", ok("normalise left c none")},
      {"normalise left c as n",
       no("usage: normalise <side> <column> <step>\u2026 [as <id>] | none")},
      {"normalise left c trim none", no(not_a_step("none"))},
      {"normalise left c as as",
       no("usage: normalise <side> <column> <step>\u2026 [as <id>] | none")},
      {"normalise left c as as as", no(not_a_step("as"))},
      {"normalise left c trim as x as y", no(not_a_step("as"))},
      {"normalise left c Trim", no(not_a_step("Trim"))},
      {"normalise x c trim", no("\u201cx\u201d is not a side: left, right or both")},
      {"normalise x c as n", no("\u201cx\u201d is not a side: left, right or both")},
      {"normalise left c bogus pad:x:1:left", no(not_a_step("bogus"))},
      {"normalise left c pad:x:1:left bogus", no("\u201cx\u201d is not a width")},
      {"transform left c none", ok("transform left c none")},
      {"transform left c none trim", no(not_a_step("none"))},
      {"transform left c trim as n", no(not_a_step("as"))},
      {"transform both c date:%Y split:/:2", ok("transform both c date:%Y split:/:2")},
      {"transform x c trim", no("\u201cx\u201d is not a side: left, right or both")},
  };
  check_lines(cases);
  const auto normalise = parse_change("normalise right c trim upper as n");
  ASSERT_TRUE(normalise.has_value());
  const auto& n = std::get<Normalise>(*normalise);
  EXPECT_EQ(n.side, ChangeSide::Right);
  // Steps keep the order they were written in, and the trailing "as n" must not appear among them.
  EXPECT_EQ(n.steps, (std::vector<NormaliseStep>{TrimStep{}, UpperStep{}}));
  EXPECT_EQ(n.id, "n");
}

}  // namespace
}  // namespace pelcro
