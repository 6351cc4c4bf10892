#pragma once
// Files of a workspace made hostile, for the tests of reading them safely: what stands at a
// path that should hold a database or a document, and a decoy outside the workspace that no
// read may touch. Setup failures throw std::runtime_error.
#include <cstdint>
#include <filesystem>
#include <string>

namespace pelcro::testing {

// A named pipe at `path` (its folder created), nothing written to it.
void make_fifo(const std::filesystem::path& path);
// A symbolic link at `path` to `target`.
void make_link(const std::filesystem::path& path, const std::filesystem::path& target);
// A regular file of `bytes` bytes that holds nothing but a hole, so it costs no disk.
void make_sparse(const std::filesystem::path& path, std::uint64_t bytes);
// An SQLite database with one table, which DuckDB would read only through its sqlite extension.
void make_sqlite(const std::filesystem::path& path);

// The results file at `results` (written before) with prepared_left turned into a view that
// shows the text of `outside` as every line's "reference".
void view_reading_outside(const std::filesystem::path& results,
                          const std::filesystem::path& outside);

// A file outside every workspace, with a text no fixture holds. Its access time is set long
// before its modification time, so on a file system that keeps access times (even lazily,
// "relatime") any read of it moves the access time.
class OutsideFile {
 public:
  OutsideFile();
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;
  ~OutsideFile();

  const std::filesystem::path& path() const { return path_; }
  const std::string& content() const { return content_; }
  // True when the access time moved since the file was made.
  bool was_read() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::string content_;
};

// A folder's entries, names only, sorted, for checking that nothing appeared in it.
std::string folder_listing(const std::filesystem::path& folder);

}  // namespace pelcro::testing
