#include "server_for_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "server_binary.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;

// Whether `user` (and the group of the same number) may run the file at `path`, every folder
// on the way to it included: asked of the system as that user, in a child made for it.
bool runnable_by(std::uint32_t user, const fs::path& path) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
    ::_exit(became && ::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of a sanitizer's options with its log_path, if it has one, put in `folder`: the
// folder the options named, or none.
std::optional<fs::path> moved_log_path(std::string& options, const fs::path& folder) {
  constexpr std::string_view kKey = "log_path=";
  std::size_t at = options.find(kKey);
  while (at != std::string::npos && at != 0 && options[at - 1] != ':') {
    at = options.find(kKey, at + 1);
  }
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + kKey.size();
  const std::size_t end = std::min(options.find(':', begin), options.size());
  const fs::path prefix = options.substr(begin, end - begin);
  options.replace(begin, end - begin, (folder / prefix.filename()).string());
  return prefix.parent_path();
}

void copy_readable(const fs::path& from, const fs::path& to, fs::perms modes) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, modes);
}

}  // namespace

ServerForUser::ServerForUser(std::uint32_t user) {
  std::string pattern = (fs::temp_directory_path() / "pelcro-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = pattern;
  const fs::path server = folder_ / "bin" / fs::path(kBinary).filename();
  const fs::path library = (server.parent_path() / PELCRO_DUCKDB_BESIDE_BINARY).lexically_normal();
  constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
  copy_readable(kBinary, server, kRunnable);
  copy_readable(PELCRO_DUCKDB_LIBRARY_FILE, library, kRunnable);
  // Every folder of the copy, as mkdtemp and the mask left them, opened to the user too.
  fs::permissions(folder_, kRunnable);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_)) {
    if (entry.is_directory()) fs::permissions(entry.path(), kRunnable);
  }
  reports_ = folder_ / "reports";
  fs::create_directory(reports_);
  fs::permissions(reports_, fs::perms::all);
  for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* set = std::getenv(variable);
    if (set == nullptr) continue;
    std::string options = set;
    if (auto folder = moved_log_path(options, reports_)) {
      reports_for_ = *folder;
      environment_.push_back(std::string(variable) + "=" + options);
    }
  }
  if (runnable_by(user, server)) {
    binary_ = server.string();
  } else {
    unreachable_ = "user " + std::to_string(user) + " cannot run a copy of the server in " +
                   folder_.parent_path().string() +
                   ", the system's temporary folder (TMPDIR), which the test needs that user to "
                   "reach";
  }
}

ServerForUser::~ServerForUser() {
  std::error_code ignored;
  if (!reports_for_.empty()) {
    for (const fs::directory_entry& report : fs::directory_iterator(reports_, ignored)) {
      fs::copy_file(report.path(), reports_for_ / report.path().filename(), ignored);
    }
  }
  fs::remove_all(folder_, ignored);
}

}  // namespace pelcro::testing
