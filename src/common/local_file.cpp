/*
 * Checks that a path leads to a regular file with no write-ahead log beside it, and keeps it open
 * through a descriptor that it closes exactly once. The file's identity (device, inode, size,
 * modification time) and its change time are read from that descriptor, so they describe the file
 * actually opened. Callers can keep the descriptor or take only the facts. CatalogChecks remembers
 * results under a key made from those facts, in short lists that drop their oldest entry when
 * full.
 */
#include "common/local_file.hpp"

#include "common/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace pelcro {

namespace {

FileIdentity identity_of(const struct stat& status) {
#if defined(__APPLE__)
  const auto& modified = status.st_mtimespec;
#else
  const auto& modified = status.st_mtim;
#endif
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}

std::int64_t changed_ns_of(const struct stat& status) {
#if defined(__APPLE__)
  const auto& changed = status.st_ctimespec;
#else
  const auto& changed = status.st_ctim;
#endif
  return static_cast<std::int64_t>(changed.tv_sec) * 1'000'000'000 + changed.tv_nsec;
}

}  // namespace

// The source is left with -1, so its destructor closes nothing. Without the self-assignment test
// the object would close its own descriptor and go on holding the dead number.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// The name leads to the file only while this descriptor is open, and only within this process.
std::string HeldFile::name() const {
#if defined(__linux__)
  return fmt::format("/proc/self/fd/{}", descriptor_);
#else
  return fmt::format("/dev/fd/{}", descriptor_);
#endif
}

// Asks the descriptor rather than a path, so renaming or replacing the path does not change which
// file is described. A moved-from object gives none.
std::optional<std::pair<FileIdentity, std::int64_t>> HeldFile::now() const {
  struct stat status {};
  if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) return std::nullopt;
  return std::pair{identity_of(status), changed_ns_of(status)};
}

// stat follows links, so a link to a regular file gets the stamp of its target; a missing path, a
// folder or a device gives none.
std::optional<FileStamp> stamp_of_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileStamp{identity_of(status), changed_ns_of(status)};
}

// A relative data.db becomes ./data.db, so a name such as :memory: comes out as a file path too.
std::string local_path_text(const std::filesystem::path& path) {
  if (path.is_absolute()) return path.string();
  return "./" + path.string();
}

// Runs the full check but keeps only the facts: the descriptor is closed when `held` goes out of
// scope here.
std::expected<DuckDbFile, std::string> check_duckdb_file(const std::filesystem::path& path) {
  auto held = hold_duckdb_file(path);
  if (!held) return std::unexpected(std::move(held.error()));
  return std::move(held->file);
}

// The steps go from name to file: resolve the links, open the result, then test the open
// descriptor, and look for logs last. An early return after the open still closes the descriptor,
// because `held` owns it by then.
std::expected<HeldDuckDbFile, std::string> hold_duckdb_file(const std::filesystem::path& path) {
  const auto not_regular = [](const std::filesystem::path& entry) {
    return std::unexpected(fmt::format("{} is not a regular file", entry.string()));
  };
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) {
    // A link into /proc may lead to something that has no name (the server's own input).
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return std::unexpected(fmt::format("{} does not exist", path.string()));
    }
    return not_regular(path);
  }
  DuckDbFile file{resolved.get(), {}};
  // Opened without waiting: a named pipe with no writer, or a device, answers at once.
  const int descriptor = ::open(resolved.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    // The file can disappear between realpath and open, so absence is tested again here.
    if (errno == ENOENT) return std::unexpected(fmt::format("{} does not exist", path.string()));
    return not_regular(path);
  }
  HeldFile held(descriptor);
  struct stat status {};
  // Testing the descriptor instead of the path leaves no gap in which another file could take the
  // name between the test and the open.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return not_regular(path);
  file.identity = identity_of(status);
  file.changed_ns = changed_ns_of(status);
  // The log beside the name given and beside the file it leads to (the same one without links).
  for (const std::filesystem::path& beside : {path, file.resolved}) {
    std::filesystem::path log = beside;
    // Appends to the file name without adding a component: /data/r.db gives /data/r.db.wal.
    log += ".wal";
    struct stat log_status {};
    // lstat sees a link itself, so a dangling link is not mistaken for a missing log. Only ENOENT
    // counts as no log; any other error refuses the file.
    if (::lstat(log.c_str(), &log_status) != 0) {
      if (errno == ENOENT) continue;
      return not_regular(log);
    }
    // A link is followed; one leading nowhere, or to anything but a file, is no log to apply.
    if (S_ISLNK(log_status.st_mode) && ::stat(log.c_str(), &log_status) != 0)
      return not_regular(log);
    if (!S_ISREG(log_status.st_mode)) return not_regular(log);
    return std::unexpected(fmt::format("{} cannot be read while its write-ahead log {} exists",
                                       path.string(), log.string()));
  }
  return HeldDuckDbFile{std::move(file), std::move(held)};
}

// Compares bytes 8 to 11 of the file with the marker; a file shorter than 12 bytes gives a short
// read and so false.
bool begins_as_duckdb(const DuckDbFile& file) {
  constexpr std::string_view kMagic = "DUCK";
  constexpr off_t kMagicAt = 8;
  const int descriptor =
      ::open(file.resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return false;
  char head[4] = {};
  const ssize_t read = ::pread(descriptor, head, sizeof head, kMagicAt);
  ::close(descriptor);
  return read == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == kMagic;
}

bool CatalogChecks::found(const std::vector<Checked>& files, const DuckDbFile& file) {
  return std::find(files.begin(), files.end(), key_of(file)) != files.end();
}

// A file already present keeps its place, so entries leave in the order they were first added, not
// by last use.
void CatalogChecks::keep(std::vector<Checked>& files, const DuckDbFile& file) {
  if (found(files, file)) return;
  if (files.size() >= kKept) files.erase(files.begin());
  files.push_back(key_of(file));
}

bool CatalogChecks::holds(const DuckDbFile& file) const { return found(checked_, file); }
void CatalogChecks::add(const DuckDbFile& file) { keep(checked_, file); }
bool CatalogChecks::holds_ids_once(const DuckDbFile& file) const { return found(ids_once_, file); }
void CatalogChecks::add_ids_once(const DuckDbFile& file) { keep(ids_once_, file); }

std::optional<std::chrono::nanoseconds> CatalogChecks::open_time(const DuckDbFile& file) const {
  const Checked key = key_of(file);
  for (const auto& [checked, took] : open_times_) {
    if (checked == key) return took;
  }
  return std::nullopt;
}

// The old time is removed first, so a file has one entry at most, and timing it again makes it the
// newest. Removing it before the size test also spares another file's entry from being dropped
// needlessly.
void CatalogChecks::add_open_time(const DuckDbFile& file, std::chrono::nanoseconds took) {
  const Checked key = key_of(file);
  std::erase_if(open_times_, [&](const auto& kept) { return kept.first == key; });
  if (open_times_.size() >= kKept) open_times_.erase(open_times_.begin());
  open_times_.emplace_back(key, took);
}

// The name comes from inside the file, so it goes through visible_text before it enters the
// message.
std::string view_or_macro_refusal(std::string_view file, std::string_view kind,
                                  std::string_view name) {
  return fmt::format("{} is not read: it holds the {} {}", file, kind, text::visible_text(name));
}

// In DuckDB a declared column named rowid hides the built-in row identifier of that name.
std::string rowid_column_refusal(std::string_view file, std::string_view table) {
  return fmt::format("{} is not read: its table {} declares a column named rowid", file,
                     text::visible_text(table));
}

}  // namespace pelcro
