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
// The most a reader holds of what it reads ahead while its caller is busy with a line: a
// message of the largest size and what follows it. Past it, the rest waits in the source.
inline constexpr std::size_t kMaxHeldBytes = 2 * kMaxMessageBytes;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most into.size() bytes: the count read, 0 at end of input, none when the read failed.
  virtual std::optional<std::size_t> read(std::span<char> into) = 0;
  // The descriptor that a wait can watch for input, -1 where there is none.
  virtual int descriptor() const { return -1; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte; false when the write failed.
  virtual bool write(std::string_view bytes) = 0;
  virtual bool flush() = 0;
  // True when a write of `bytes` would not wait for the reader; a sink that never waits says so.
  virtual bool takes_at_once(std::size_t bytes) const {
    (void)bytes;
    return true;
  }
  // The descriptor whose hang-up says the reader has gone, -1 where there is none.
  virtual int descriptor() const { return -1; }
};

// Reads a file descriptor it does not own (standard input); interrupted reads are retried.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::optional<std::size_t> read(std::span<char> into) override;
  int descriptor() const override { return fd_; }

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
  // Only a write the system takes whole (PIPE_BUF) into room the descriptor has now.
  bool takes_at_once(std::size_t bytes) const override;
  int descriptor() const override { return fd_; }

 private:
  int fd_;
};

enum class LineStatus {
  Line,     // a line, its newline included when it had one
  TooLong,  // a line longer than the limit was read to its end and dropped
  End,      // end of input or a read error, also while a long line was being dropped
};

// Splits a byte source into lines, never holding more than the limit and one byte of a line,
// besides what it was asked to read ahead (at most kMaxHeldBytes).
class LineReader {
 public:
  explicit LineReader(ByteSource& source, std::size_t max_bytes = kMaxMessageBytes);

  // On Line, `line` holds the line's bytes; otherwise it is left empty.
  LineStatus next(std::string& line);

  // Reads once from the source, keeping what it gives after what is held, for next() to hand
  // out in order later. The caller knows the source has input (or has ended), since the read
  // may wait. False at the end of input, when the read failed, or when kMaxHeldBytes are held.
  bool read_ahead();
  // True once a read_ahead found the end of input or failed, rather than the bound held.
  bool ended() const { return ended_; }
  // The complete lines held that have not been returned by next(), one at a time, from the
  // first of them after look_from_next(); none once no complete line is left to look at.
  // Their bounds are not checked here: next() checks them as it hands them out.
  void look_from_next();
  std::optional<std::string_view> next_held_line();
  // Overwrites a line next_held_line() just returned (before any read_ahead) with spaces, its
  // newline kept: next() hands it out blank, for a line that was dealt with already.
  void blank_held_line(std::string_view line);
  // The bytes held that next() has not handed out.
  std::size_t held() const { return end_ - begin_; }

 private:
  bool refill();
  LineStatus drop_rest();

  ByteSource& source_;
  std::size_t max_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // next_held_line: where the next line looked at starts, and how far a newline was sought.
  std::size_t looked_ = 0;
  std::size_t sought_ = 0;
  bool ended_ = false;
};

}  // namespace pelcro::mcp
