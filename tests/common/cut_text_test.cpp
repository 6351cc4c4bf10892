// A text read from a workspace file, held to the bound of one value as an answer writes it:
// whole within it, else cut between two characters and ended by "…", the whole at most the
// bound written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/compact_json.hpp"

namespace pelcro {
namespace {

using nlohmann::json;

// What the text takes written, without its quotes.
std::size_t written(const std::string& text) { return compact_json_string(text).size() - 2; }

TEST(CutText, IsWholeWithinTheBoundAndCutBetweenCharactersPastIt) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t bound;
    std::string cut;
  };
  const std::string mark(kTextCutMark);
  for (const Case& c : std::vector<Case>{
           {"short", "abc", 16, "abc"},
           {"exactly the bound", std::string(16, 'a'), 16, std::string(16, 'a')},
           {"one byte past", std::string(17, 'a'), 16, std::string(13, 'a') + mark},
           // "é" takes two bytes: it is never split, so a byte of room is left empty.
           {"a character is not split", "a" + std::string(7, 'x') + "\u00e9\u00e9\u00e9", 12,
            "axxxxxxx" + mark},
           // A control character takes six bytes written, a quote two: counted as written.
           {"escapes count as written", std::string(3, '\x01') + "abc", 16,
            std::string(2, '\x01') + mark},
           {"quotes count as written", std::string(8, '"') + "a", 16, std::string(6, '"') + mark},
           {"nothing but the mark fits", std::string(10, '\x01'), 4, mark},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_text(c.text, c.bound), c.cut);
    EXPECT_LE(written(cut_text(c.text, c.bound)), std::max<std::size_t>(c.bound, mark.size()));
    EXPECT_EQ(text_within(c.text, c.bound), c.cut == c.text);
  }
}

// A prefix held of a longer text (as a query's cells are held) is cut as the whole text would be.
TEST(CutText, APrefixOfALongerTextIsCutAsTheTextItself) {
  const std::string mark(kTextCutMark);
  const std::string text = std::string(20, 'a') + "\u00e9" + std::string(20, 'b');
  for (std::size_t bound : {4, 16, 22, 24, 40}) {
    SCOPED_TRACE(bound);
    EXPECT_EQ(cut_with_mark(text.substr(0, bound), bound), cut_text(text, bound));
  }
  EXPECT_EQ(cut_with_mark("abc", 2), mark);
}

}  // namespace
}  // namespace pelcro
