#include "common/whole_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/expected.hpp"
#include "common/text.hpp"

namespace pelcro {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

IoError too_large(const std::filesystem::path& path, std::size_t bound) {
  return IoError::with_message(
      fmt::format("{} holds more than {} bytes; it was not read", path.string(), bound));
}

// The rest of the open file, one byte past the bound at most: the status only sizes the first
// allocation, since the file may grow or shrink while it is read, and a short read is not taken
// for its end (files of /proc give a page at a time).
std::expected<std::string, IoError> read_bounded(int fd, const struct stat& status,
                                                 const std::filesystem::path& path,
                                                 std::size_t bound) {
  const std::size_t most = bound + 1;
  const auto stated =
      status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : std::size_t{0};
  std::string text(std::min(std::max<std::size_t>(stated + 1, 4096), most), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() == most) break;
      text.resize(std::min(text.size() * 2, most));
    }
    const ::ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > bound) return std::unexpected(too_large(path, bound));
  text.resize(have);
  return text;
}

}  // namespace

std::expected<WorkspaceFile, IoError> read_workspace_file(const std::filesystem::path& path,
                                                          std::size_t bound) {
  WorkspaceFile file;
  struct stat status {};
  // Looked at before it is opened: opening a device may already do something.
  if (::stat(path.c_str(), &status) != 0) {
    file.status_error = errno;
    file.found = file.status_error == ENOENT || file.status_error == ENOTDIR
                     ? WorkspaceFile::Found::absent
                     : WorkspaceFile::Found::unreachable;
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    file.found = WorkspaceFile::Found::other;
    return file;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > bound)
    return std::unexpected(too_large(path, bound));
  // Never blocks on opening: a named pipe put in the file's place meanwhile is not waited on.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(status.st_mode)) {
    file.found = WorkspaceFile::Found::other;
    return file;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > bound)
    return std::unexpected(too_large(path, bound));
  auto bytes = read_bounded(fd.get(), status, path, bound);
  if (!bytes) return forward_error(bytes);
  file.found = WorkspaceFile::Found::regular;
  file.bytes = std::move(*bytes);
  return file;
}

std::expected<std::optional<std::string>, IoError> read_regular_text_file(
    const std::filesystem::path& path, std::size_t bound) {
  auto file = read_workspace_file(path, bound);
  if (!file) return forward_error(file);
  if (file->found != WorkspaceFile::Found::regular) return std::optional<std::string>();
  if (!text::is_utf8(file->bytes))
    return std::unexpected(IoError::with_message("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(file->bytes));
}

}  // namespace pelcro
