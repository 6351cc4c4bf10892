#pragma once
// Files of the workspace handed to a library that opens them itself (SQLite, DuckDB). Such a
// library may read a name as a URL or a URI ("file:", "md:", "s3://"), and blocks for good on a
// named pipe or a device, so a path is checked and written before it is passed on.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A regular file as a stat of its path (links followed) found it: its identity and when its
// status last changed, which any write, rename or change of its mode moves. A file whose stamp
// is unchanged holds what it held when the stamp was taken.
struct FileStamp {
  FileIdentity identity;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at `path`; none for anything else or where there is nothing.
std::optional<FileStamp> stamp_of_regular_file(const std::filesystem::path& path);

// A DuckDB database file ready to be opened, as it was found: its path with every link
// resolved, which is the name to hand DuckDB (DuckDB resolves links itself and looks for the
// log beside the file it reaches), and its identity.
struct DuckDbFile {
  std::filesystem::path resolved;
  FileIdentity identity;
  // When its status last changed: any write, rename or change of its mode moves it, and no
  // call can set it back.
  std::int64_t changed_ns = 0;
};

// A file held open by its descriptor, so that a library opening files by name opens this very
// file, whatever its path has come to name since it was looked at.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(int descriptor) : descriptor_(descriptor) {}
  HeldFile(HeldFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  bool held() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  // The name under which this process opens the file the descriptor holds: "/proc/self/fd/N"
  // on Linux, "/dev/fd/N" elsewhere.
  std::string name() const;
  // The file as it is now, by its descriptor (its identity and change time); none when it
  // cannot be looked at.
  std::optional<std::pair<FileIdentity, std::int64_t>> now() const;

 private:
  int descriptor_ = -1;
};

// Looks at what stands at `path` without ever blocking: the links are resolved, the file is
// opened without waiting and looked at through that descriptor, so a named pipe or a device
// there is seen, not waited on. Gives the file, or a sentence naming the path that failed: "{}
// does not exist" when the path leads nowhere, "{} is not a regular file" for anything else (a
// folder, a named pipe, a device) at the path or at its write-ahead log (the same name with
// ".wal", beside the path or beside the file it leads to), and "{} cannot be read while its
// write-ahead log {} exists" for a log that is a file: DuckDB would apply a log to what it
// reads, or pass over one that is not beside the file it reached, so a file is read only once
// the application has checkpointed it.
std::expected<DuckDbFile, std::string> check_duckdb_file(const std::filesystem::path& path);

// check_duckdb_file, keeping the descriptor the file was looked at through: the file found is
// the one held, and DuckDB given the held file's name opens it and no other.
struct HeldDuckDbFile {
  DuckDbFile file;
  HeldFile held;
};
std::expected<HeldDuckDbFile, std::string> hold_duckdb_file(const std::filesystem::path& path);

// True when the file found begins as a DuckDB database does ("DUCK" after its first 8 bytes);
// false for a shorter file, any other, or one that cannot be read. DuckDB takes another kind
// of database (a SQLite file) for one it would read through an extension, and says only that
// extensions may not be loaded.
bool begins_as_duckdb(const DuckDbFile& file);

// A view or a macro in a database file of the workspace, which is refused before any table of
// the file is read: DuckDB plans a view, or a macro a statement calls, where nothing interrupts
// it, a file's own macro stands before DuckDB's function of the same name, and a view over
// the settings shows paths of this machine. The application writes only tables. The
// statement gives at most one row (kind "view" or "macro", then the name) over every database
// open but DuckDB's own, and lists the catalog without planning what it lists.
inline constexpr std::string_view kViewOrMacroSql =
    "SELECT kind, name FROM (SELECT 'view' AS kind, view_name AS name FROM duckdb_views() "
    "WHERE NOT internal AND database_name NOT IN ('system', 'temp') UNION ALL SELECT 'macro', "
    "function_name FROM duckdb_functions() WHERE NOT internal AND function_type IN ('macro', "
    "'table_macro') AND database_name NOT IN ('system', 'temp')) ORDER BY kind DESC, name LIMIT 1";
// The files of one session found to hold no view and no macro, by identity and status change
// time: DuckDB's listing of its own functions makes the check cost tens of milliseconds
// whatever the file, and a file whose identity and change time are both unchanged is the file
// that was checked. Held by whoever serves the session's calls; never shared between sessions.
class CatalogChecks {
 public:
  bool holds(const DuckDbFile& file) const;
  void add(const DuckDbFile& file);
  // The results files found to store each group id of match_group once, kept alike: telling
  // so takes a pass over every id.
  bool holds_ids_once(const DuckDbFile& file) const;
  void add_ids_once(const DuckDbFile& file);
  // How long the file's open took where it could be stopped (open_trial.hpp), kept alike.
  std::optional<std::chrono::nanoseconds> open_time(const DuckDbFile& file) const;
  void add_open_time(const DuckDbFile& file, std::chrono::nanoseconds took);

 private:
  struct Checked {
    FileIdentity identity;
    std::int64_t changed_ns = 0;
    friend bool operator==(const Checked&, const Checked&) = default;
  };
  // A session reads a few runs' files; the oldest are forgotten past this many, to be checked
  // again if read again.
  static constexpr std::size_t kKept = 1024;
  static Checked key_of(const DuckDbFile& file) { return {file.identity, file.changed_ns}; }
  static bool found(const std::vector<Checked>& files, const DuckDbFile& file);
  static void keep(std::vector<Checked>& files, const DuckDbFile& file);
  std::vector<Checked> checked_;
  std::vector<Checked> ids_once_;
  std::vector<std::pair<Checked, std::chrono::nanoseconds>> open_times_;
};

// "{} is not read: it holds the {} {}": the file as the caller names it, the kind and the name.
std::string view_or_macro_refusal(std::string_view file, std::string_view kind,
                                  std::string_view name);

// A results file whose match_group declares a column named rowid (in any case): the name then
// stands for that column instead of DuckDB's row number, which is the order the file stores its
// rows in and so which of a group's rows is its last. The application writes no such column.
// "{} is not read: its table {} declares a column named rowid": the file, the table's name.
std::string rowid_column_refusal(std::string_view file, std::string_view table);

}  // namespace pelcro
