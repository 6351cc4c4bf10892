// The DuckDB library is taken only when it is the release this program is built for.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/duckdb_api.hpp"

namespace pelcro {
namespace {

constexpr const char* kLibrary[] = {PELCRO_DUCKDB_LIBRARY};

TEST(DuckDbRelease, TheReleaseTheBuildExpectsIsTaken) {
  const auto loaded = load_duckdb_api_from(kLibrary, kDuckDbRelease);
  ASSERT_TRUE(std::holds_alternative<DuckDbApi>(loaded)) << std::get<DuckDbError>(loaded).message;
  EXPECT_EQ(std::get<DuckDbApi>(loaded).library_version(), kDuckDbRelease);
}

TEST(DuckDbRelease, AnotherReleaseIsRefusedWithASentence) {
  const auto loaded = load_duckdb_api_from(kLibrary, "v1.4.4");
  ASSERT_TRUE(std::holds_alternative<DuckDbError>(loaded));
  EXPECT_EQ(std::get<DuckDbError>(loaded).message,
            "the DuckDB library loaded is release " + std::string(kDuckDbRelease) +
                ", not v1.4.4, the release this program was built for");
}

}  // namespace
}  // namespace pelcro
