#include "server_for_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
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
  fs::remove_all(folder_, ignored);
}

}  // namespace pelcro::testing
