/*
 * Checks how text from an agent is accepted, trimmed or refused, and the exact wording of each
 * refusal. A table drives check_agent_text through its length limit and its refused characters,
 * each with near misses that must pass. Separate tests cover the one-line form, which words its
 * refusals differently, and the query form, which lets line breaks and tabs through. The expected
 * sentences are written out in full, so a change of wording has to be made here too.
 */
#include "agent/agent_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.hpp"
#include "common/text.hpp"
#include "support/case_name.hpp"

namespace pelcro {
namespace {

using testing::repeat;

// One row of the table. The refused member decides how expected is read, since an accepted text
// may itself be empty.
struct TextCase {
  const char* name;
  std::string text;
  bool required;
  std::string expected;  // the text given back, or the refusal's sentence
  bool refused;
};

// GoogleTest finds this by argument lookup and prints the short name instead of the whole row,
// some of which hold thousands of characters.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class AgentTextCheck : public ::testing::TestWithParam<TextCase> {};

TEST_P(AgentTextCheck, GivesTheTrimmedTextOrTheSentence) {
  const TextCase& c = GetParam();
  auto checked = check_agent_text("the note", c.text, c.required);
  if (c.refused) {
    // ASSERT leaves the test here, so error() is not read from a result that holds a text.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().is_refusal());
    EXPECT_EQ(checked.error().sentence(), c.expected) << c.name;
  } else {
    ASSERT_TRUE(checked) << c.name << ": " << checked.error().sentence();
    EXPECT_EQ(*checked, c.expected) << c.name;
  }
}

// The limit counts characters after trimming: 2,000 euro signs are 6,000 bytes and pass, and so do
// 2,000 letters with blanks around them. With two refused characters the first in the text is
// named, U+200E before U+0007. Rows of neighbours such as U+200D and U+202F pin the edges of the
// refused ranges. The literal after \x7f is split because a hex escape would otherwise take the
// following b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, AgentTextCheck,
    ::testing::Values(
        TextCase{"blanks only, required", " \u3000 ", true, "the note is required", true},
        TextCase{"empty, not required", "", false, "", false},
        TextCase{"2,000 characters", repeat("a", 2000), true, repeat("a", 2000), false},
        TextCase{"2,000 three-byte characters", repeat("€", 2000), true, repeat("€", 2000), false},
        TextCase{"2,001 characters", repeat("a", 2001), true,
                 "the note is longer than 2000 characters", true},
        TextCase{"length after trimming", "  " + repeat("a", 2000) + "\n ", true, repeat("a", 2000),
                 false},
        TextCase{"embedded line feed", "one\ntwo", true,
                 "the note contains the character U+000A, which is refused: an agent's text is "
                 "shown as it is written, and that character could change how it reads",
                 true},
        TextCase{"leading white space and line feed trimmed", "  \n words here", true, "words here",
                 false},
        TextCase{"the first refused character decides", "a\u200Eb\u0007", true,
                 "the note contains the character U+200E, which is refused: an agent's text is "
                 "shown as it is written, and that character could change how it reads",
                 true},
        TextCase{"C1 control", "a\u0085b", true,
                 "the note contains the character U+0085, which is refused: an agent's text is "
                 "shown as it is written, and that character could change how it reads",
                 true},
        TextCase{"isolate", "a\u2069b", true,
                 "the note contains the character U+2069, which is refused: an agent's text is "
                 "shown as it is written, and that character could change how it reads",
                 true},
        TextCase{"arabic letter mark", "a\u061Cb", true,
                 "the note contains the character U+061C, which is refused: an agent's text is "
                 "shown as it is written, and that character could change how it reads",
                 true},
        TextCase{"delete",
                 "a\x7f"
                 "b",
                 true,
                 "the note contains the character U+007F, which is refused: an agent's text is "
                 "shown as it is written, and that character could change how it reads",
                 true},
        TextCase{"marks next to the refused ranges pass", "a\u200Db\u202Fc\u2065d\u00A0e", true,
                 "a\u200Db\u202Fc\u2065d\u00A0e", false},
        TextCase{"letters beside the arabic letter mark pass", "a\u061Bb\u061Dc", true,
                 "a\u061Bb\u061Dc", false}),
    testing::CaseName{});

TEST(AgentLine, TrimsAndRequires) {
  auto trimmed = check_agent_line("run", "  r7\t");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, "r7");
  auto blank = check_agent_line("run", "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().sentence(), "run is required");
}

// The limit is 200 characters, not bytes: 200 of these two-byte letters pass and 201 do not. The
// refusal quotes the long text uncut.
TEST(AgentLine, CountsCharactersAndShowsALongTextWhole) {
  EXPECT_TRUE(check_agent_line("name", repeat("é", 200)));
  std::string long_name = repeat("é", 201);
  auto refused = check_agent_line("name", long_name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "“" + long_name + "” is not a name");
}

TEST(AgentLine, ShowsRefusedCharactersVisibly) {
  auto refused = check_agent_line("value", "a\tb\nc\u200Fd\u0001e");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "“a b⏎c�d�e” is not a value");
}

// A query keeps its line breaks and tabs for its own reader; every other control, and every
// direction mark, is refused with the sentence every text gets.
TEST(QueryCharacters, AreRefusedButLineBreaksAndTabs) {
  EXPECT_TRUE(check_query_characters("the query", "SELECT\t1\r\n-- \u200D\u202F\u00A0"));
  // Code points are listed as numbers rather than in strings, so U+0000 can be among them without
  // ending a literal early.
  for (const char32_t refused :
       {U'\u0000', U'\u0007', U'\u001B', U'\u007F', U'\u0085', U'\u009F', U'\u061C', U'\u200E',
        U'\u200F', U'\u202A', U'\u202E', U'\u2066', U'\u2067', U'\u2069'}) {
    // The character sits inside a quoted SQL string, in the middle of the query, so neither
    // trimming nor quoting can hide it from the check.
    std::string text = "SELECT 'a";
    text::append_utf8(text, refused);
    text += "' AS b";
    auto checked = check_query_characters("the query", text);
    ASSERT_FALSE(checked) << static_cast<std::uint32_t>(refused);
    EXPECT_TRUE(checked.error().is_refusal());
    // The code is padded to four upper-case hex digits, so 7 reads U+0007.
    EXPECT_EQ(checked.error().sentence(),
              fmt::format("the query contains the character U+{:04X}, which is refused: an "
                          "agent's text is shown as it is written, and that character could "
                          "change how it reads",
                          static_cast<std::uint32_t>(refused)));
  }
}

}  // namespace
}  // namespace pelcro
