// Whether a program lies inside a folder decides whether it looks for DuckDB where the build
// found it: only a program of the build tree does, never an install.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/loaded_library.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

namespace fs = std::filesystem;

TEST(PathInside, ComparesWholeComponents) {
  struct Case {
    const char* name;
    const char* folder;
    const char* path;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{
           {"a program of the tree", "/src/pelcro/build", "/src/pelcro/build/src/pelcro-mcp", true},
           {"deep inside", "/src/pelcro/build", "/src/pelcro/build/tests/e2e/test_e2e", true},
           {"the root holds all", "/", "/opt/pelcro-mcp/bin/pelcro-mcp", true},
           {"a sibling named alike", "/src/pelcro/build",
            "/src/pelcro/build-sanitize/src/pelcro-mcp", false},
           {"an install elsewhere", "/src/pelcro/build", "/opt/pelcro-mcp/bin/pelcro-mcp", false},
           {"the folder's parent", "/src/pelcro/build", "/src/pelcro", false},
       }) {
    EXPECT_EQ(path_inside(c.folder, c.path), c.inside) << c.name;
  }
}

TEST(ExecutableInside, FindsThisProgramInItsOwnFolderOnly) {
  const fs::path folder = fs::path(beside_executable("program")).parent_path();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(executable_inside(folder.string()));
  // A link to the folder is the folder.
  const testing::WorkspaceBuilder elsewhere;
  const fs::path link = elsewhere.folder() / "tree";
  fs::create_directory_symlink(folder, link);
  EXPECT_TRUE(executable_inside(link.string()));
  EXPECT_FALSE(executable_inside(elsewhere.folder().string()));
  EXPECT_FALSE(executable_inside((elsewhere.folder() / "absent").string()));
}

}  // namespace
}  // namespace pelcro
