/*
 * Builds the awkward files that reading tests need: pipes, links, sparse files, foreign databases
 * and a view that reaches outside. OutsideFile is the decoy: it backdates its own access time when
 * made, and was_read later looks whether that time has become recent.
 */
#include "support/hostile_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/duckdb_files.hpp"

namespace pelcro::testing {

namespace fs = std::filesystem;

namespace {

// Reads errno, so call it straight after the system call that failed.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::runtime_error(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno)));
}

void make_folder(const fs::path& path) { fs::create_directories(path.parent_path()); }

// Asking through stat does not count as a read, so the check leaves the access time as it was.
struct timespec access_time(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) fail("stat", path);
#if defined(__APPLE__)
  return status.st_atimespec;
#else
  return status.st_atim;
#endif
}

}  // namespace

void make_fifo(const fs::path& path) {
  make_folder(path);
  if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo", path);
}

void make_link(const fs::path& path, const fs::path& target) {
  make_folder(path);
  fs::create_symlink(target, path);
}

void make_sparse(const fs::path& path, std::uint64_t bytes) {
  make_folder(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("open", path);
  const int sized = ::ftruncate(fd, static_cast<off_t>(bytes));
  ::close(fd);
  if (sized != 0) fail("ftruncate", path);
}

void make_sqlite(const fs::path& path) {
  make_folder(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it still needs closing.
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + path.string());
  }
  const int made = sqlite3_exec(
      db, "CREATE TABLE match_group (group_id INTEGER); INSERT INTO match_group VALUES (1)",
      nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (made != SQLITE_OK) throw std::runtime_error("cannot write " + path.string());
}

// The real rows move to kept_left and the view takes their name. read_text gives one row for the
// one file, so the cross join keeps the number of lines and only reference changes. The path is
// pasted between single quotes, so it must not contain one.
void view_reading_outside(const fs::path& results, const fs::path& outside) {
  write_duckdb(
      results,
      fmt::format("ALTER TABLE prepared_left RENAME TO kept_left;"
                  "CREATE VIEW prepared_left AS SELECT k.* REPLACE (t.content AS reference)"
                  " FROM kept_left k, read_text('{}') t;",
                  outside.string()));
}

OutsideFile::OutsideFile() {
  // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / "pelcro-outside-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("could not create a folder outside");
  folder_ = pattern;
  path_ = folder_ / "secret.txt";
  // The folder's random name is part of the text, which sets it apart from other instances' texts.
  content_ = "the outside file's own words, " + folder_.filename().string();
  {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("open", path_);
    const auto written = ::write(fd, content_.data(), content_.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content_.size())) fail("write", path_);
  }
  // Read an hour before it was written: a lazy file system then records the next read.
  struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {0, UTIME_NOW}};
  if (::utimensat(AT_FDCWD, path_.c_str(), times, 0) != 0) fail("utimensat", path_);
}

OutsideFile::~OutsideFile() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool OutsideFile::was_read() const {
  const struct timespec now = access_time(path_);
  // Untouched, the access time lies at least 3600 seconds back, beyond the 3000 allowed, so this
  // is false. A read moves it to the present, and the answer then stays true for about 3000
  // seconds.
  return now.tv_sec > ::time(nullptr) - 3000;
}

std::string folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // An error ends the walk without throwing, so a folder that does not exist lists as "".
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory order is unspecified; sorting lets two listings be compared as strings.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

}  // namespace pelcro::testing
