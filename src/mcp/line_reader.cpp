#include "mcp/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelcro::mcp {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

std::optional<std::size_t> FdSource::read(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LineReader::LineReader(ByteSource& source, std::size_t max_bytes)
    : source_(source), max_bytes_(max_bytes), buffer_(kReadChunk) {}

bool LineReader::refill() {
  const auto n = source_.read(buffer_);
  if (!n || *n == 0) return false;
  begin_ = 0;
  end_ = *n;
  return true;
}

LineStatus LineReader::next(std::string& line) {
  line.clear();
  // A line may take the limit and one byte more only when that byte is its newline.
  const std::size_t held_at_most = max_bytes_ + 1;
  for (;;) {
    if (begin_ == end_ && !refill()) return line.empty() ? LineStatus::End : LineStatus::Line;
    const std::size_t take = std::min(end_ - begin_, held_at_most - line.size());
    const char* start = buffer_.data() + begin_;
    // Grow no further than the most a line may hold.
    if (line.capacity() < line.size() + take)
      line.reserve(std::min(held_at_most, std::max(2 * line.capacity(), line.size() + take)));
    if (const void* nl = std::memchr(start, '\n', take)) {
      const auto upto = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      line.append(start, upto);
      begin_ += upto;
      return LineStatus::Line;
    }
    line.append(start, take);
    begin_ += take;
    if (line.size() == held_at_most) {
      line.clear();
      return drop_rest();
    }
  }
}

LineStatus LineReader::drop_rest() {
  for (;;) {
    if (begin_ == end_ && !refill()) return LineStatus::End;
    const char* start = buffer_.data() + begin_;
    if (const void* nl = std::memchr(start, '\n', end_ - begin_)) {
      begin_ += static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      return LineStatus::TooLong;
    }
    begin_ = end_;
  }
}

}  // namespace pelcro::mcp
