// The DuckDB library is taken only when it is the release this program is built for, and one
// that cannot be loaded is named by the place looked in first.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/duckdb_api.hpp"

namespace pelcro {
namespace {

constexpr const char* kLibrary[] = {PELCRO_DUCKDB_LIBRARY};
constexpr const char* kFirst = "at the build's library";

TEST(DuckDbRelease, TheReleaseTheBuildExpectsIsTaken) {
  const auto loaded = load_duckdb_api_from(kLibrary, kDuckDbRelease, kFirst);
  ASSERT_TRUE(std::holds_alternative<DuckDbApi>(loaded)) << std::get<DuckDbError>(loaded).message;
  EXPECT_EQ(std::get<DuckDbApi>(loaded).library_version(), kDuckDbRelease);
}

TEST(DuckDbRelease, AnotherReleaseIsRefusedWithASentence) {
  const auto loaded = load_duckdb_api_from(kLibrary, "v1.4.4", kFirst);
  ASSERT_TRUE(std::holds_alternative<DuckDbError>(loaded));
  EXPECT_EQ(std::get<DuckDbError>(loaded).message,
            "the DuckDB library loaded is release " + std::string(kDuckDbRelease) +
                ", not v1.4.4, the release this program was built for");
}

// The loader's own words follow for each place (the system's, not fixed here), the first place
// first.
TEST(DuckDbRelease, ALibraryFoundNowhereNamesTheFirstPlaceLookedIn) {
  constexpr const char* kNowhere[] = {"/nonexistent/lib/pelcro-mcp/libduckdb.so",
                                      "libduckdb-nonexistent.so"};
  const auto loaded = load_duckdb_api_from(
      kNowhere, kDuckDbRelease,
      "beside the program, at /nonexistent/lib/pelcro-mcp/libduckdb.so, where an install puts it");
  ASSERT_TRUE(std::holds_alternative<DuckDbError>(loaded));
  const std::string& message = std::get<DuckDbError>(loaded).message;
  EXPECT_TRUE(message.starts_with(
      "the DuckDB library could not be loaded: it is looked for first beside the program, at "
      "/nonexistent/lib/pelcro-mcp/libduckdb.so, where an install puts it; "
      "/nonexistent/lib/pelcro-mcp/libduckdb.so"))
      << message;
  EXPECT_NE(message.find("; libduckdb-nonexistent.so"), std::string::npos) << message;
}

}  // namespace
}  // namespace pelcro
