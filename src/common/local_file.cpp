#include "common/local_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace pelcro {

namespace {

FileIdentity identity_of(const struct stat& status) {
#if defined(__APPLE__)
  const auto& modified = status.st_mtimespec;
#else
  const auto& modified = status.st_mtim;
#endif
  return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}

}  // namespace

std::string local_path_text(const std::filesystem::path& path) {
  if (path.is_absolute()) return path.string();
  return "./" + path.string();
}

std::expected<FileIdentity, std::string> check_duckdb_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::unexpected(fmt::format("{} does not exist", path.string()));
    }
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  }
  const FileIdentity identity = identity_of(status);
  std::filesystem::path log = path;
  log += ".wal";
  struct stat log_status {};
  if (::stat(log.c_str(), &log_status) == 0) {
    if (!S_ISREG(log_status.st_mode)) {
      return std::unexpected(fmt::format("{} is not a regular file", log.string()));
    }
  } else if (errno != ENOENT) {
    // A dangling link, or a log that cannot be looked at: DuckDB would stumble on it too.
    return std::unexpected(fmt::format("{} is not a regular file", log.string()));
  }
  return identity;
}

}  // namespace pelcro
