#include "common/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// Never blocks on opening: a named pipe standing where a document should be is not waited on.
int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The rest of the open file, sized by its status (it may still grow or shrink). A regular file
// gives fewer bytes than asked for only at its end, which saves asking once more.
std::expected<std::string, IoError> read_all(int fd, const struct stat& status) {
  const bool regular = S_ISREG(status.st_mode);
  std::string text(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) text.resize(text.size() * 2);
    const std::size_t asked = text.size() - have;
    const ::ssize_t got = ::read(fd, text.data() + have, asked);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    have += static_cast<std::size_t>(got);
    if (got == 0 || (regular && static_cast<std::size_t>(got) < asked)) break;
  }
  text.resize(have);
  return text;
}

}  // namespace

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(open_for_reading(path));
  if (file.get() < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(IoError::from_errno(errno));
  return read_all(file.get(), status);
}

std::expected<std::optional<std::string>, IoError> read_regular_text_file(const std::filesystem::path& path) {
  FileDescriptor file(open_for_reading(path));
  struct stat status {};
  if (file.get() < 0) {
    // Whether there is a regular file to read decides between none and the failure to open it;
    // a path that leads nowhere has none.
    const int open_error = errno;
    if (open_error == ENOENT || open_error == ENOTDIR) return std::optional<std::string>();
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::optional<std::string>();
    return std::unexpected(IoError::from_errno(open_error));
  }
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::optional<std::string>();
  auto text = read_all(file.get(), status);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!text::is_utf8(*text)) return std::unexpected(IoError::with_message("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace pelcro
