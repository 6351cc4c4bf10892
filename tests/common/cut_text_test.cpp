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

// A results cell a writer appends to an answer's text itself is written as its cut text is,
// within the bound or past it, after what the text already holds.
TEST(CutText, ACellAppendedAsJsonIsItsCutTextWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t bound;
  };
  for (const Case& c : std::vector<Case>{
           {"within the bound", "a \"b\" \u00e9", 16},
           {"past the bound", std::string(40, 'a'), 16},
           {"escapes past the bound", std::string(20, '\n') + "abc", 16},
           {"invalid UTF-8 past the bound", std::string(30, '\xff'), 16},
           {"past a value's bound", std::string(kValueTextBound + 1, 'a'), kValueTextBound},
       }) {
    SCOPED_TRACE(c.name);
    std::string out = "[1,";
    append_cut_json_string(c.text, out, c.bound);
    EXPECT_EQ(out, "[1," + compact_json_string(cut_text(c.text, c.bound)));
  }
}

// What an answer past its bound names: the part holding most of it, followed down while one
// part holds most of what holds it; a written part counts as the bytes it stands for.
TEST(LargestPart, NamesThePartThatHoldsMostOfTheAnswer) {
  const std::string big(1000, 'x');
  struct Case {
    const char* name;
    json answer;
    std::size_t part_size;
    std::string path;
    std::size_t bytes;
  };
  const std::vector<Case> cases{
      {"one long text", {{"configuration", big}, {"version", 3}}, 0, "configuration", 1002},
      {"a text deep in a document",
       {{"proposal", {{"evidence", {{"note", big}, {"n", 1}}}, {"id", 7}}}, {"workspace", "w"}},
       0,
       "proposal.evidence.note",
       1002},
      {"an element of a list",
       {{"comments", json::array({{{"body", "a"}}, {{"body", big}}})}},
       0,
       "comments[1].body",
       1002},
      // Many texts alike: the list holds most of the answer, none of them most of the list.
      {"many texts alike",
       {{"comments", json::array({big, big, big})}, {"run", "r"}},
       0,
       "comments",
       3 * 1002 + 4},
      {"a part written apart",
       {{"members", written_part_mark()}, {"run", big}},
       5000,
       "members",
       5000},
      // An escape counts as it is written.
      {"escapes as written",
       {{"a", std::string(10, '\n')}, {"b", std::string(15, 'x')}},
       0,
       "a",
       22},
      {"a long key shown short", {{std::string(300, 'k'), big}}, 0, std::string(200, 'k'), 1002},
      {"nothing to name", json::object(), 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LargestPart largest = largest_part(c.answer, c.part_size);
    EXPECT_EQ(largest.path, c.path);
    EXPECT_EQ(largest.bytes, c.bytes);
  }
  // The bytes named are what the part takes written.
  const json answer = {{"configuration", "a\"b\u00e9"}};
  EXPECT_EQ(largest_part(answer).bytes, compact_json(answer["configuration"]).size());
}

}  // namespace
}  // namespace pelcro
