// The functions a question's session has are the ones the check was judged against: DuckDB's
// own, listed in goldens/question_functions.txt. Another DuckDB release, or an extension
// loaded where none was, changes the list: its new functions are judged (ask/check.cpp) before
// the list is written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "ask/check.hpp"
#include "ask/session.hpp"
#include "ask_workspace.hpp"

namespace pelcro::ask {
namespace {

const std::string kGoldenDir = PELCRO_ASK_GOLDEN_DIR;

class QuestionFunctions : public pelcro::testing::AskWorkspace {
 protected:
  QuestionFunctions() {
    const std::vector<SessionRun> runs = {{"42", pelcro::testing::write_results(ws, "42", 5), {}}};
    auto opened = attach_ask_database(runs, {}, AskSettings{default_memory_limit(), 1, {}});
    EXPECT_TRUE(opened) << describe_error(opened.error());
    session_.emplace(std::move(*opened));
  }

  // The first column of every row, as text.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto prepared = session_->connection().prepare(sql);
    EXPECT_TRUE(prepared) << sql;
    if (!prepared) return out;
    auto result = prepared->execute();
    EXPECT_TRUE(result) << sql;
    if (!result) return out;
    while (true) {
      auto chunk = result->next_chunk();
      if (!chunk || !*chunk) break;
      for (std::uint64_t row = 0; row < (*chunk)->size(); ++row) {
        out.emplace_back((*chunk)->column(0).text(row));
      }
    }
    return out;
  }

  std::optional<AskSession> session_;
};

TEST_F(QuestionFunctions, AreTheOnesTheCheckWasJudgedAgainst) {
  std::ifstream in(kGoldenDir + "/question_functions.txt");
  ASSERT_TRUE(in) << "goldens/question_functions.txt";
  std::vector<std::string> judged;
  for (std::string line; std::getline(in, line);) judged.push_back(line);
  const std::vector<std::string> listed = texts(
      "SELECT DISTINCT function_type || ' ' || function_name FROM duckdb_functions() ORDER BY 1");
  std::vector<std::string> added;
  std::vector<std::string> gone;
  std::set_difference(listed.begin(), listed.end(), judged.begin(), judged.end(),
                      std::back_inserter(added));
  std::set_difference(judged.begin(), judged.end(), listed.begin(), listed.end(),
                      std::back_inserter(gone));
  EXPECT_TRUE(added.empty()) << "not judged: " << ::testing::PrintToString(added);
  EXPECT_TRUE(gone.empty()) << "no longer there: " << ::testing::PrintToString(gone);
  EXPECT_EQ(texts("SELECT version()"), std::vector<std::string>{"v1.5.6"});
}

// A built-in macro's body is planned where the check never looks: one that reads a relation
// or a table function is refused by its name.
TEST_F(QuestionFunctions, EveryMacroWhoseBodyReadsARelationIsRefused) {
  const std::vector<std::string> macros = texts(
      "SELECT DISTINCT function_name FROM duckdb_functions() WHERE function_type = 'macro' "
      "AND macro_definition ILIKE '%FROM%' ORDER BY 1");
  EXPECT_EQ(macros, (std::vector<std::string>{"format_type", "get_block_size",
                                              "pg_get_constraintdef", "pg_get_viewdef"}));
  for (const std::string& macro : macros) {
    auto checked = check_question("SELECT " + macro + "(1)", *session_);
    ASSERT_FALSE(checked) << macro;
    EXPECT_TRUE(std::holds_alternative<RefusedFunction>(checked.error())) << macro;
  }
}

}  // namespace
}  // namespace pelcro::ask
