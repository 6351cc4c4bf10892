/*
 * Cuts a byte stream into lines of bounded length and writes replies straight to a descriptor.
 * LineReader keeps unread bytes between begin_ and end_ of one buffer: next() consumes from the
 * front, read_ahead() appends at the back, and next_held_line() looks through the same bytes
 * without consuming them. Its views point into that buffer, so they must be used before the next
 * read moves or replaces the bytes.
 */
#include "mcp/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <climits>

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
  // A descriptor may take only part of the bytes; the loop then sends the remainder.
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

bool FdSink::takes_at_once(std::size_t bytes) const {
  // POLLOUT promises room for PIPE_BUF bytes at most, so a larger write might wait.
  if (bytes > PIPE_BUF) return false;
  struct pollfd ready = {fd_, POLLOUT, 0};
  int polled = 0;
  do {
    polled = ::poll(&ready, 1, 0);
  } while (polled < 0 && errno == EINTR);
  return polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

LineReader::LineReader(ByteSource& source, std::size_t max_bytes)
    : source_(source), max_bytes_(max_bytes), buffer_(kReadChunk) {}

bool LineReader::refill() {
  // A buffer grown to read ahead is given back once all it held was handed out.
  if (buffer_.size() > kReadChunk) buffer_ = std::vector<char>(kReadChunk);
  const auto n = source_.read(buffer_);
  // Reset even when the read fails, so that the buffer counts as empty.
  begin_ = end_ = 0;
  if (!n || *n == 0) return false;
  end_ = *n;
  return true;
}

bool LineReader::read_ahead() {
  if (end_ == buffer_.size()) {
    // What was handed out makes room first; then the buffer grows, up to the bound.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    // The look marks move with the bytes, stopping at 0: with begin_ 100, a mark at 150 becomes 50
    // and one at 60 becomes 0.
    looked_ -= std::min(looked_, begin_);
    sought_ -= std::min(sought_, begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buffer_.size()) {
      // ended_ stays false, since input may remain. Reading into no room would return 0 and pass
      // for the end.
      if (buffer_.size() >= kMaxHeldBytes) return false;
      buffer_.resize(std::min(kMaxHeldBytes, 2 * buffer_.size()));
    }
  }
  const auto n = source_.read(std::span<char>(buffer_).subspan(end_));
  if (!n || *n == 0) {
    ended_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

void LineReader::look_from_next() { looked_ = sought_ = begin_; }

std::optional<std::string_view> LineReader::next_held_line() {
  // next() may have moved begin_ past these marks.
  looked_ = std::clamp(looked_, begin_, end_);
  sought_ = std::clamp(sought_, looked_, end_);
  const char* start = buffer_.data() + sought_;
  const void* nl = std::memchr(start, '\n', end_ - sought_);
  if (nl == nullptr) {
    // The next call searches only bytes that arrive later.
    sought_ = end_;
    return std::nullopt;
  }
  const std::size_t line_end =
      sought_ + static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
  const std::string_view line(buffer_.data() + looked_, line_end - looked_);
  looked_ = sought_ = line_end;
  return line;
}

void LineReader::blank_held_line(std::string_view line) {
  const char* const held = buffer_.data();
  if (line.empty() || line.data() < held + begin_ || line.data() + line.size() > held + end_)
    return;
  const auto at = static_cast<std::size_t>(line.data() - held);
  const std::size_t blanked = line.ends_with('\n') ? line.size() - 1 : line.size();
  std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at), blanked, ' ');
}

LineStatus LineReader::next(std::string& line) {
  line.clear();
  // A line may take the limit and one byte more only when that byte is its newline.
  const std::size_t held_at_most = max_bytes_ + 1;
  for (;;) {
    // A last line without a newline is still handed out.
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
    // With a limit of 4, "abcd" and its newline returned above; "abcde" arrives here and is
    // dropped.
    if (line.size() == held_at_most) {
      line.clear();
      return drop_rest();
    }
  }
}

// Skips to the newline without storing anything, so the following next() starts on a fresh line.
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
