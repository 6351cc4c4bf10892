#pragma once
// Files of the workspace handed to a library that opens them itself (SQLite, DuckDB). Such a
// library may read a name as a URL or a URI ("file:", "md:", "s3://"), and blocks for good on a
// named pipe or a device, so a path is checked and written before it is passed on.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace pelcro {

// The path as no library reads it as a URL: an absolute path as it is, a relative one from
// "./".
std::string local_path_text(const std::filesystem::path& path);

// Which file a path named when it was looked at: a file replaced, rewritten or touched since
// compares unequal.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A DuckDB database file ready to be opened: `path` is a regular file (symbolic links followed)
// and its write-ahead log, the same name with ".wal", is absent or a regular file too. Gives the
// database file's identity, or a sentence naming the path that failed: "{} does not exist"
// when the path leads nowhere, "{} is not a regular file" for anything else (a folder, a named
// pipe, a device).
std::expected<FileIdentity, std::string> check_duckdb_file(const std::filesystem::path& path);

}  // namespace pelcro
