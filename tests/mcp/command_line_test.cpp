/*
 * Runs read_command_line over a table of word lists and checks which alternative of the returned
 * variant comes back, with its contents. A row leads to ShowHelp, to a UsageError with its exact
 * message, or to ServeOptions with both values. A separate test pins the usage text word for word.
 */
#include "mcp/command_line.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <string>
#include <vector>

namespace pelcro::mcp {
namespace {

// The rows below fill these members by position, so a member added or moved here shifts the
// meaning of the values in the table.
struct Case {
  const char* name;
  std::vector<std::string> words;
  // Exactly one of these describes the outcome.
  bool help = false;
  // Empty means that no error is expected; with help false as well, the row is checked as
  // ServeOptions.
  std::string usage_error;
  std::string workspace;
  std::string connection;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<Case> {};

// The alternative is asserted before std::get, which would throw on the wrong one and hide what
// was expected.
TEST_P(CommandLineTest, ReadsWordsInOrder) {
  const Case& c = GetParam();
  const CommandLine got = read_command_line(c.words);
  if (c.help) {
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(got));
  } else if (!c.usage_error.empty()) {
    ASSERT_TRUE(std::holds_alternative<UsageError>(got));
    EXPECT_EQ(std::get<UsageError>(got).message, c.usage_error);
  } else {
    ASSERT_TRUE(std::holds_alternative<ServeOptions>(got));
    EXPECT_EQ(std::get<ServeOptions>(got).workspace, c.workspace);
    EXPECT_EQ(std::get<ServeOptions>(got).connection, c.connection);
  }
}

// An option takes the following word whatever it looks like, so "--workspace --help" names a
// folder. The last of repeated options wins: "a" then "b" gives "b". A final "--connection"
// without a value is an error although both values came earlier. Words are judged from left to
// right, so "serve" is refused before "--help" is seen.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineTest,
    ::testing::Values(
        Case{"both", {"--workspace", "w", "--connection", "c"}, false, "", "w", "c"},
        Case{"help_after_both",
             {"--workspace", "w", "--connection", "c", "--help"},
             true,
             "",
             "",
             ""},
        Case{"short_help", {"-h"}, true, "", "", ""},
        Case{"help_as_folder",
             {"--workspace", "--help", "--connection", "c"},
             false,
             "",
             "--help",
             "c"},
        Case{"repeated_workspace",
             {"--workspace", "a", "--workspace", "b", "--connection", "c"},
             false,
             "",
             "b",
             "c"},
        Case{"connection_last_word",
             {"--workspace", "w", "--connection", "c", "--connection"},
             false,
             "both --workspace and --connection are needed",
             "",
             ""},
        Case{"nothing", {}, false, "both --workspace and --connection are needed", "", ""},
        Case{"stray_word_before_help",
             {"serve", "--help"},
             false,
             "“serve” is not an argument",
             "",
             ""},
        Case{"empty_word", {""}, false, "“” is not an argument", "", ""},
        Case{"long_word_shown_cut_at_200_characters",
             {std::string(250, 'w')},
             false,
             "“" + std::string(200, 'w') + "” is not an argument",
             "",
             ""},
        Case{"equals_form", {"--workspace=w"}, false, "“--workspace=w” is not an argument", "", ""},
        Case{"case_sensitive",
             {"--Workspace", "w"},
             false,
             "“--Workspace” is not an argument",
             "",
             ""}),
    pelcro::testing::CaseName{});

// The blank line after the first counts as one of the four. The literal is split only for width: a
// line ends where it holds \n.
TEST(Usage, IsFourLines) {
  EXPECT_EQ(kUsage,
            "usage: pelcro-mcp --workspace <folder> --connection <id>\n\n"
            "The machine interface for your own agent, over standard input and output. A person "
            "enables a\nconnection in pelcro, under Agents, which gives this line.\n");
}

}  // namespace
}  // namespace pelcro::mcp
