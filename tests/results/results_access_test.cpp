#include "results/results_access.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "results_fixture.hpp"

namespace pelcro::results {
namespace {

namespace fs = std::filesystem;
using testing::WrittenRun;

TEST(ResultsAccess, ThePathIsTheRunsResultsFile) {
  EXPECT_EQ(results_path("/w", "run-7"), fs::path("/w/runs/run-7/results.duckdb"));
}

TEST(ResultsAccess, AMissingFileDoesNotExistAndIsNotCreated) {
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  auto opened = open_results(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(describe_error(opened.error()), path.string() + " does not exist");
  EXPECT_TRUE(testing::is_results_message(opened.error()));
  EXPECT_FALSE(opened.error().is_refusal());
  EXPECT_FALSE(fs::exists(path));
  auto next = next_group_id(path);
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), path.string() + " does not exist");
}

struct BadFileCase {
  std::string name;
  std::function<void(const fs::path&)> make;
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class ABadResultsFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ABadResultsFile, FailsWithDuckDbsText) {
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  fs::create_directories(path.parent_path());
  GetParam().make(path);
  auto next = next_group_id(path);
  ASSERT_FALSE(next);
  EXPECT_TRUE(testing::is_duckdb_failure(next.error())) << describe_error(next.error());
  EXPECT_FALSE(describe_error(next.error()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ABadResultsFile,
    ::testing::Values(BadFileCase{"Empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary).flush(); }},
                      BadFileCase{"Garbage",
                                  [](const fs::path& p) {
                                    std::ofstream out(p, std::ios::binary);
                                    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(i * 7));
                                  }},
                      BadFileCase{"WithoutMatchGroup",
                                  [](const fs::path& p) {
                                    pelcro::testing::write_results_file(p, testing::matched_run(1), {},
                                                                        {.omit = {"match_group"}});
                                  }}),
    pelcro::testing::CaseName{});

// What stands at the path is not opened at all unless it is a regular file.
TEST(ResultsAccess, AFolderIsNotARegularFile) {
  pelcro::testing::WorkspaceBuilder ws;
  const fs::path path = results_path(ws.folder(), "run-1");
  fs::create_directories(path);
  auto next = next_group_id(path);
  ASSERT_FALSE(next);
  EXPECT_EQ(describe_error(next.error()), path.string() + " is not a regular file");
}

TEST(ResultsAccess, NextGroupIdIsOnePastTheLargest) {
  WrittenRun empty(testing::matched_run(0));
  EXPECT_EQ(next_group_id(empty.path).value(), 0);
  WrittenRun holed(testing::matched_run(2), {.match_group = {{.group_id = 9}}});
  EXPECT_EQ(next_group_id(holed.path).value(), 10);
}

TEST(ResultsAccess, ReadingLeavesTheFileAsItWas) {
  WrittenRun run(testing::matched_run(3));
  const auto size = fs::file_size(run.path);
  const auto written = fs::last_write_time(run.path);
  EXPECT_EQ(run.walk({}).size(), 3u);
  EXPECT_EQ(fs::file_size(run.path), size);
  EXPECT_EQ(fs::last_write_time(run.path), written);
  EXPECT_FALSE(fs::exists(fs::path(run.path.string() + ".wal")));
}

}  // namespace
}  // namespace pelcro::results
