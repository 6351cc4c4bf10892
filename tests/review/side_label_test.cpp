/*
 * Checks the short labels made from the names of the two sides. side_label makes one label from
 * one name; side_labels makes both and replaces the pair when it could not tell the sides apart.
 */
#include "review/side_label.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_name.hpp"

namespace pelcro::review {
namespace {

using testing::CaseName;

struct LabelCase {
  std::string name;
  std::string input;
  std::string label;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class SideLabelTest : public ::testing::TestWithParam<LabelCase> {};

// Leading separators are skipped, the first word is cut to four code points, and only then is it
// upper-cased.
TEST_P(SideLabelTest, TakesFourCapitalsOfTheFirstWord) {
  EXPECT_EQ(side_label(GetParam().input), GetParam().label);
}

// The order of cutting and upper-casing shows in the ß cases: "straße" is cut to "stra" and gives
// STRA, while "maße" fits within four and grows to MASSE, five letters. So a label can be longer
// than four. A name made just of separators comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, SideLabelTest,
    ::testing::Values(
        LabelCase{"underscore", "bank_statement", "BANK"}, LabelCase{"hyphen", "gl-2024", "GL"},
        LabelCase{"separators_first", "  .x", "X"}, LabelCase{"empty", "", ""},
        LabelCase{"only_separators", "_-. ", "_-. "}, LabelCase{"full_stop", "cards.eu", "CARD"},
        LabelCase{"shorter_than_four", "ar", "AR"},
        // Upper-casing may turn one character into several, after the cut.
        LabelCase{"sharp_s", "straße", "STRA"}, LabelCase{"sharp_s_in_the_four", "maße", "MASSE"},
        LabelCase{"ligature", "ﬁle", "FILE"},
        // The root locale: no Turkish dotted capital.
        LabelCase{"dotless_rule", "istanbul", "ISTA"},
        // Four code points, not four bytes.
        LabelCase{"accented", "ééééé", "ÉÉÉÉ"},
        // Only the four ASCII separators split; others stay inside the word.
        LabelCase{"em_dash_joins", "a—b", "A—B"},
        LabelCase{"no_break_space_joins", "ab\u00a0cd", "AB\u00a0C"},
        LabelCase{"slash_joins", "ap/ar", "AP/A"}),
    CaseName{});

struct PairCase {
  std::string name;
  std::string left;
  std::string right;
  // Left label first, then right.
  std::array<std::string, 2> labels;
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class SideLabelsTest : public ::testing::TestWithParam<PairCase> {};

// Both labels are replaced together, never one alone: an empty name on either side gives L and R,
// even if the other has a good label.
TEST_P(SideLabelsTest, FallBackToLAndRWhenTheyCannotTellTheSidesApart) {
  EXPECT_EQ(side_labels(GetParam().left, GetParam().right), GetParam().labels);
}

// The labels are compared, not the names: "bank_statement" and "bank-ledger" differ but both give
// BANK, so they become L and R.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SideLabelsTest,
    ::testing::Values(PairCase{"distinct", "bank_statement", "gl-2024", {"BANK", "GL"}},
                      PairCase{"equal", "bank_statement", "bank-ledger", {"L", "R"}},
                      PairCase{"right_empty", "ledger", "", {"L", "R"}},
                      PairCase{"left_empty", "", "ledger", {"L", "R"}},
                      PairCase{"equal_after_upper_casing", "Bank", "bank", {"L", "R"}}),
    CaseName{});

}  // namespace
}  // namespace pelcro::review
