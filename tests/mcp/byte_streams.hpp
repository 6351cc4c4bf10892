#pragma once
// Byte sources and sinks for feeding the protocol exact bytes in chosen pieces.
#include "mcp/line_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace pelcro::mcp::fakes {

// Hands out its bytes at most `piece` at a time, then either ends or fails.
class PiecewiseSource : public ByteSource {
 public:
  explicit PiecewiseSource(std::string bytes, std::size_t piece = 1 << 20, bool fail_at_end = false)
      : bytes_(std::move(bytes)), piece_(piece), fail_at_end_(fail_at_end) {}

  std::optional<std::size_t> read(std::span<char> into) override {
    ++reads;
    if (at_ == bytes_.size()) return fail_at_end_ ? std::nullopt : std::optional<std::size_t>(0);
    const std::size_t n = std::min({into.size(), piece_, bytes_.size() - at_});
    std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

  std::size_t reads = 0;

 private:
  std::string bytes_;
  std::size_t piece_;
  bool fail_at_end_;
  std::size_t at_ = 0;
};

// A line of `length` bytes of one character produced as it is read, never held whole, then `rest`.
class LongLineSource : public ByteSource {
 public:
  LongLineSource(std::size_t length, std::string rest) : length_(length), rest_(std::move(rest)) {}

  std::optional<std::size_t> read(std::span<char> into) override {
    if (produced_ < length_) {
      const std::size_t n = std::min(into.size(), length_ - produced_);
      std::memset(into.data(), '[', n);
      produced_ += n;
      return n;
    }
    const std::size_t n = std::min(into.size(), rest_.size() - rest_at_);
    std::memcpy(into.data(), rest_.data() + rest_at_, n);
    rest_at_ += n;
    return n;
  }

 private:
  std::size_t length_;
  std::string rest_;
  std::size_t produced_ = 0;
  std::size_t rest_at_ = 0;
};

// Keeps what is written; can be told to fail from a given write on.
class RecordingSink : public ByteSink {
 public:
  bool write(std::string_view bytes) override {
    ++writes;
    if (fail_from != 0 && writes >= fail_from) return false;
    written.append(bytes);
    largest = std::max(largest, bytes.size());
    return true;
  }
  bool flush() override {
    ++flushes;
    return true;
  }

  std::string written;
  std::size_t writes = 0;
  std::size_t largest = 0;  // the most bytes one write handed over
  std::size_t flushes = 0;
  std::size_t fail_from = 0;  // 0: never fails
};

}  // namespace pelcro::mcp::fakes
