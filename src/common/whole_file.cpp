#include "common/whole_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/text.hpp"

namespace pelcro {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(IoError::from_errno(errno));
  // The size, when the system tells it, lets the text be read in one piece; the loop still reads
  // to the end, since a file may grow between the two calls.
  std::string text;
  struct stat status {};
  std::size_t chunk = std::size_t{1} << 16;
  if (::fstat(::fileno(file.get()), &status) == 0 && status.st_size > 0) {
    chunk = static_cast<std::size_t>(status.st_size) + 1;
  }
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + chunk);
    const std::size_t got = std::fread(text.data() + had, 1, chunk, file.get());
    text.resize(had + got);
    if (got < chunk) {
      if (std::ferror(file.get())) return std::unexpected(IoError::from_errno(errno != 0 ? errno : EIO));
      break;
    }
    chunk = std::size_t{1} << 16;
  }
  return text;
}

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (text && !text::is_utf8(*text)) {
    return std::unexpected(IoError::with_message("stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace pelcro
