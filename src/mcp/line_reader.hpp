#pragma once
// Bounded reading of protocol lines and unbuffered writing of replies, over file descriptors or
// any other byte source and sink.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelcro::mcp {

// The most a message may hold, its newline not counted.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most into.size() bytes: the count read, 0 at end of input, none when the read failed.
  virtual std::optional<std::size_t> read(std::span<char> into) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte; false when the write failed.
  virtual bool write(std::string_view bytes) = 0;
  virtual bool flush() = 0;
};

// Reads a file descriptor it does not own (standard input); interrupted reads are retried.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::optional<std::size_t> read(std::span<char> into) override;

 private:
  int fd_;
};

// Writes a file descriptor it does not own (standard output) with no buffer of its own, so a
// written reply has already left when write returns.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override;
  bool flush() override { return true; }

 private:
  int fd_;
};

enum class LineStatus {
  Line,     // a line, its newline included when it had one
  TooLong,  // a line longer than the limit was read to its end and dropped
  End,      // end of input or a read error, also while a long line was being dropped
};

// Splits a byte source into lines, never holding more than the limit and one byte of a line.
class LineReader {
 public:
  explicit LineReader(ByteSource& source, std::size_t max_bytes = kMaxMessageBytes);

  // On Line, `line` holds the line's bytes; otherwise it is left empty.
  LineStatus next(std::string& line);

 private:
  bool refill();
  LineStatus drop_rest();

  ByteSource& source_;
  std::size_t max_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace pelcro::mcp
