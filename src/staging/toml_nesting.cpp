#include "staging/toml_nesting.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

namespace pelcro::staging {

namespace {

class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t bound) : text_(text), bound_(bound) {}

  std::optional<JsonError> run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        skip_string(c);
        continue;
      }
      if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        continue;
      }
      if (c == '\n') {
        ++at_;
        line_ += 1;
        line_start_ = at_;
        // A statement ends with its line; only an array's values run on.
        if (open_.empty()) mode_ = Mode::statement;
        continue;
      }
      if (!step(c)) return fault();
      ++at_;
    }
    return std::nullopt;
  }

 private:
  enum class Mode : std::uint8_t { statement, header, key, value };
  // An inline array or table, and the depth its node stands at.
  struct Open {
    bool table;
    std::size_t depth;
  };

  // One byte outside strings and comments; false once the depth passes the bound.
  bool step(char c) {
    switch (mode_) {
      case Mode::statement:
        if (c == ' ' || c == '\t' || c == '\r') return true;
        if (c == '[') {
          mode_ = Mode::header;
          // "[[" heads an array of tables, one level more than its key's parts.
          depth_ = at_ + 1 < text_.size() && text_[at_ + 1] == '[' ? 2 : 1;
          if (depth_ == 2) ++at_;
          return within();
        }
        mode_ = Mode::key;
        depth_ = header_ + 1;
        return within() && step(c);
      case Mode::header:
        if (c == '.') return deeper();
        if (c == ']') {
          header_ = depth_;
          // Nothing but "]", white space or a comment may follow on the line.
          mode_ = Mode::value;
        }
        return true;
      case Mode::key:
        if (c == '.') return deeper();
        if (c == '=') mode_ = Mode::value;
        return true;
      case Mode::value: return value(c);
    }
    return true;
  }

  bool value(char c) {
    if (c == '[' || c == '{') {
      open_.push_back({c == '{', depth_});
      if (c == '{') mode_ = Mode::key;
      return deeper();
    }
    if (open_.empty()) return true;
    if (c == ']' || c == '}') {
      depth_ = open_.back().depth;
      open_.pop_back();
      return true;
    }
    if (c == ',') {
      depth_ = open_.back().depth + 1;
      if (open_.back().table) mode_ = Mode::key;
    }
    return true;
  }

  bool deeper() {
    ++depth_;
    return within();
  }
  bool within() const { return depth_ <= bound_; }

  // A basic or literal string, on one line or (tripled quotes) on many; an unclosed one runs to
  // the end of its line or of the text, which the parser refuses anyway.
  void skip_string(char quote) {
    const bool escapes = quote == '"';
    const std::string_view three = escapes ? R"(""")" : "'''";
    const bool tripled = text_.substr(at_, 3) == three;
    at_ += tripled ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (escapes && c == '\\') {
        at_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!tripled) return;
        line_ += 1;
        line_start_ = at_ + 1;
      }
      if (c == quote && (!tripled || text_.substr(at_, 3) == three)) {
        at_ += tripled ? 3 : 1;
        // A tripled string may end in one or two quotes of its own before its closing three.
        for (int extra = 0; tripled && extra < 2 && at_ < text_.size() && text_[at_] == quote;
             ++extra)
          ++at_;
        return;
      }
      ++at_;
    }
  }

  JsonError fault() const {
    // Columns count characters, as the parser's do.
    std::uint64_t column = 1;
    for (std::size_t i = line_start_; i < at_; ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return JsonError{fmt::format("keys and values nested more than {} deep", bound_), line_,
                     column};
  }

  std::string_view text_;
  std::size_t bound_;
  std::size_t at_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
  Mode mode_ = Mode::statement;
  std::size_t header_ = 0;  // the depth of the table the last header named
  std::size_t depth_ = 0;   // the depth of the node being read
  std::vector<Open> open_;
};

}  // namespace

std::optional<JsonError> toml_nesting_fault(std::string_view text, std::size_t bound) {
  return NestingScan(text, bound).run();
}

}  // namespace pelcro::staging
