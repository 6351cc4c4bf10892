/*
 * Checks how a raw DuckDB error becomes what the asker of a question sees. read_duckdb_failure
 * splits the error into a message and an optional position, question_message trims a message to
 * the sentence about the question, and question_excerpt draws the line at a byte offset with a
 * caret beneath it. The tests call the three separately on literal text, with no database, so a
 * change in one shows up alone.
 */
#include "ask/duckdb_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace pelcro::ask {
namespace {

// The message is rebuilt as the type, the word Error and the inner message. The position arrives
// as a quoted string and comes out as a number, and the extra name field is passed over.
TEST(ReadDuckDbFailure, TakesTheJsonFormApart) {
  const DuckDbFailure bound = read_duckdb_failure(
      R"({"exception_type":"Binder","exception_message":"Referenced column \"nope\" not found!",)"
      R"("position":"136","name":"nope"})");
  EXPECT_EQ(bound.message, "Binder Error: Referenced column \"nope\" not found!");
  EXPECT_EQ(bound.position, 136u);
  // The splitting of statements puts DuckDB's kind before it.
  const DuckDbFailure parsed = read_duckdb_failure(
      R"(Parser Error: {"exception_type":"Parser","exception_message":"syntax error at or near )"
      R"(\"WHERE\"","position":"12"})");
  EXPECT_EQ(parsed.message, "Parser Error: syntax error at or near \"WHERE\"");
  EXPECT_EQ(parsed.position, 12u);
  // Without a position field the optional stays empty, which differs from 0, the place of a text's
  // first character.
  const DuckDbFailure placeless =
      read_duckdb_failure(R"({"exception_type":"Invalid Input","exception_message":"boom"})");
  EXPECT_EQ(placeless.message, "Invalid Input Error: boom");
  EXPECT_FALSE(placeless.position);
}

TEST(ReadDuckDbFailure, TakesAnyOtherTextAsItStands) {
  // Each text misses the JSON form in its own way: no brace, a brace that opens no JSON, an object
  // without a message, an object without a type after other text, and nothing at all.
  for (const std::string text :
       {"an unexpected column type was returned", "Binder Error: {not json} here",
        R"({"exception_type":"Binder"})", "Catalog Error: x\n{\"exception_message\":\"y\"}", ""}) {
    const DuckDbFailure failure = read_duckdb_failure(text);
    EXPECT_EQ(failure.message, text);
    EXPECT_FALSE(failure.position) << text;
  }
}

struct MessageCase {
  std::string name;
  std::string message;
  std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class QuestionMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(QuestionMessage, KeepsOnlyWhatConcernsTheQuestion) {
  EXPECT_EQ(question_message(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, QuestionMessage,
    ::testing::Values(
        MessageCase{"a binder error ends without its exclamation mark",
                    "Binder Error: Referenced column \"nope\" not found in FROM clause!\n"
                    "Candidate bindings: \"item\"",
                    "Binder Error: Referenced column \"nope\" not found in FROM clause"},
        MessageCase{"candidates below a blank line",
                    "Catalog Error: unrecognized configuration parameter \"nosuch\"\n\nDid you "
                    "mean: \"produce_arrow_string_view\"",
                    "Catalog Error: unrecognized configuration parameter \"nosuch\""},
        MessageCase{"advice after the sentence",
                    "Parser Error: Max expression depth limit of 1000 exceeded. Use \"SET "
                    "max_expression_depth TO x\" to increase the maximum expression depth.",
                    "Parser Error: Max expression depth limit of 1000 exceeded"},
        MessageCase{"advice on a line of its own",
                    "Invalid Input Error: More than one row returned by a subquery used as an "
                    "expression - scalar subqueries can only return a single row.\n\nUse \"SET "
                    "scalar_subquery_error_on_multiple_rows=false\" to revert to previous "
                    "behavior of returning a random row.",
                    "Invalid Input Error: More than one row returned by a subquery used as an "
                    "expression - scalar subqueries can only return a single row"},
        MessageCase{"advice as a bullet",
                    "Binder Error: ORDER BY non-integer literal has no effect.\n* SET "
                    "order_by_non_integer_literal=true to allow this behavior.",
                    "Binder Error: ORDER BY non-integer literal has no effect"},
        MessageCase{"out of memory keeps its first line",
                    "Out of Memory Error: failed to allocate data of size 16.0 MiB (17.4 MiB/32.1 "
                    "MiB used)\n\nPossible solutions:\n* Reducing the number of threads (SET "
                    "threads=X)",
                    "Out of Memory Error: failed to allocate data of size 16.0 MiB (17.4 MiB/32.1 "
                    "MiB used)"},
        MessageCase{"a first sentence naming a statement stays",
                    "Binder Error: Type mismatch for SET OPERATION",
                    "Binder Error: Type mismatch for SET OPERATION"},
        MessageCase{"the question's own words stay",
                    "Conversion Error: Could not convert string 'SET x. PRAGMA y. SET z' to INT32",
                    "Conversion Error: Could not convert string 'SET x. PRAGMA y. SET z' to INT32"},
        MessageCase{"several periods and line breaks at the end",
                    "Invalid Input Error: boom..\n \n", "Invalid Input Error: boom"}),
    pelcro::testing::CaseName{});

struct ExcerptCase {
  std::string name;
  std::string text;
  // A byte offset from 0 into the whole text, not into the line that is shown.
  std::size_t at = 0;
  std::string excerpt;
};

void PrintTo(const ExcerptCase& c, std::ostream* out) { *out << c.name; }

class QuestionExcerpt : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(QuestionExcerpt, ShowsTheLineWithACaretUnderThePlace) {
  EXPECT_EQ(question_excerpt(GetParam().text, GetParam().at), GetParam().excerpt);
}

// 130 characters, with the first b at offset 7 + 60 + 3 = 70, the place its case points at.
const std::string kLong = "SELECT " + std::string(60, 'a') + " + " + std::string(60, 'b');

INSTANTIATE_TEST_SUITE_P(
    Excerpts, QuestionExcerpt,
    ::testing::Values(ExcerptCase{"the first line", "SELECT nope FROM items", 7,
                                  "LINE 1: SELECT nope FROM items\n               ^"},
                      ExcerptCase{"at its first character", "nope", 0, "LINE 1: nope\n        ^"},
                      ExcerptCase{"a later line, alone", "SELECT item,\n  nope\nFROM items", 15,
                                  "LINE 2:   nope\n          ^"},
                      ExcerptCase{"characters, not bytes, before the caret", "SELECT 'é€', nöpe",
                                  16, "LINE 1: SELECT 'é€', nöpe\n" + std::string(21, ' ') + "^"},
                      ExcerptCase{"a tab shown as a space", "SELECT\tnope", 7,
                                  "LINE 1: SELECT nope\n               ^"},
                      ExcerptCase{"a long line cut around the place", kLong, 70,
                                  "LINE 1: ..." + std::string(37, 'a') + " + " +
                                      std::string(40, 'b') + "...\n" + std::string(51, ' ') + "^"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::ask
