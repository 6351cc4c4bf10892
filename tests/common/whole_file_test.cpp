// The one opener of the workspace's files: only a regular file is read, never blocking, and
// never more than its bound whatever the file's size says.
#include "common/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

namespace fs = std::filesystem;
using Found = WorkspaceFile::Found;

// Puts real files, links, pipes and folders into the folder of a WorkspaceBuilder and checks what
// the two readers make of each. Every test passes a path with a byte bound, then looks first at
// whether the result holds a value and only then at what that value says. A path that is absent,
// unreachable or of another kind is an ordinary value, while too many bytes or invalid UTF-8 is an
// error. Each test gets a new fixture, so names such as "f" and "pipe" can be used again.
class WorkspaceFileRead : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = ws.folder() / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the bytes are in the file before a reader is given the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path path(const std::string& name) const { return ws.folder() / name; }

  testing::WorkspaceBuilder ws;
};

TEST_F(WorkspaceFileRead, ARegularFileUpToItsBoundIsReadWhole) {
  const std::string bytes(5000, 'x');
  // The bound is inclusive: 5000 bytes pass a bound of 5000, and below 0 bytes pass a bound of 0.
  auto file = read_workspace_file(write("f", bytes), 5000);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->found, Found::regular);
  EXPECT_EQ(file->bytes, bytes);
  auto empty = read_workspace_file(write("e", ""), 0);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->found, Found::regular);
  EXPECT_EQ(empty->bytes, "");
}

TEST_F(WorkspaceFileRead, OneBytePastTheBoundIsAnIoError) {
  const fs::path f = write("f", std::string(5001, 'x'));
  auto file = read_workspace_file(f, 5000);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), f.string() + " holds more than 5000 bytes; it was not read");
}

// 40 GB that take no room: the size alone refuses it, before anything is allocated or read.
TEST_F(WorkspaceFileRead, AHugeSparseFileIsRefusedByItsSize) {
  const fs::path f = write("sparse", "");
  fs::resize_file(f, 40'000'000'000ULL);
  auto file = read_workspace_file(f, kMebibyte);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), f.string() + " holds more than 1048576 bytes; it was not read");
}

// A file may grow between its status and its reading, and some system files say 0 bytes:
// what is read is bounded, not what the status said.
TEST_F(WorkspaceFileRead, AFileHoldingMoreThanItsStatusSaysIsBoundedWhenRead) {
  const fs::path maps = "/proc/self/maps";
  struct stat status {};
  // The case means something only where the status really says 0 bytes; elsewhere it is skipped,
  // not failed.
  if (::stat(maps.c_str(), &status) != 0 || status.st_size != 0)
    GTEST_SKIP() << "no /proc file of size 0 here";
  auto file = read_workspace_file(maps, 64);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "/proc/self/maps holds more than 64 bytes; it was not read");
  // The same file under a larger bound reads past its stated size of 0. Only a minimum is checked,
  // since a process's mappings change while it runs.
  auto whole = read_workspace_file(maps, kMebibyte);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_GT(whole->bytes.size(), 64u);
}

TEST_F(WorkspaceFileRead, NothingButARegularFileIsOpened) {
  // No program writes to this pipe, so a plain blocking open for reading would wait here without
  // end.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_symlink("/dev/stdin", path("stdin"));
  fs::create_directory(path("folder"));
  for (const char* name : {"pipe", "zero", "stdin", "folder"}) {
    auto file = read_workspace_file(path(name), kMebibyte);
    ASSERT_TRUE(file) << name << ": " << file.error().text();
    EXPECT_EQ(file->found, Found::other) << name;
    EXPECT_EQ(file->bytes, "") << name;
  }
}

TEST_F(WorkspaceFileRead, APathLeadingNowhereIsAbsent) {
  fs::create_symlink(path("nowhere"), path("dangling"));
  write("plain", "x");
  // The second path is a link whose target is missing; the third goes through a regular file as if
  // it were a folder, which stat reports as ENOTDIR, not ENOENT. Both count as absent.
  for (const fs::path& p : {path("missing"), path("dangling"), path("plain") / "below"}) {
    auto file = read_workspace_file(p, kMebibyte);
    ASSERT_TRUE(file) << p << ": " << file.error().text();
    EXPECT_EQ(file->found, Found::absent) << p;
  }
}

TEST_F(WorkspaceFileRead, AStatusThatCannotBeHadIsUnreachable) {
  // A link to itself never resolves, so stat fails with ELOOP. That says nothing of whether a file
  // exists, hence a result apart from absent, carrying the errno.
  fs::create_symlink(path("loop"), path("loop"));
  auto file = read_workspace_file(path("loop"), kMebibyte);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->found, Found::unreachable);
  EXPECT_EQ(file->status_error, ELOOP);
}

TEST_F(WorkspaceFileRead, ALinkToARegularFileIsReadThroughIt) {
  write("target", "through");
  fs::create_symlink(path("target"), path("link"));
  auto file = read_workspace_file(path("link"), kMebibyte);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->found, Found::regular);
  EXPECT_EQ(file->bytes, "through");
}

TEST_F(WorkspaceFileRead, TextIsUtf8OrAnIoError) {
  auto text = read_regular_text_file(write("t", "caf\xc3\xa9"), kMebibyte);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, std::optional<std::string>("caf\xc3\xa9"));
  // In UTF-8 the byte e9 opens a sequence of three bytes, and here the text ends after it; c3 a9
  // above is a complete pair.
  auto bad = read_regular_text_file(write("b", "caf\xe9"), kMebibyte);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "stream did not contain valid UTF-8");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  auto none = read_regular_text_file(path("pipe"), kMebibyte);
  ASSERT_TRUE(none) << none.error().text();
  // Two layers: the call succeeded, and the optional inside it is empty because a pipe is no
  // regular file.
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace pelcro
