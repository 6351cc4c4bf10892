#pragma once
// Failure values shared below the control store: JSON reading/writing and I/O.
#include <cstdint>
#include <optional>
#include <string>

namespace pelcro {

// A fault met reading or writing JSON; line 0 means the fault has no position.
struct JsonError {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // "{description}" or "{description} at line {line} column {column}".
  std::string text() const;
};

// A failed file-system operation: either a message of our own or the OS error number.
struct IoError {
  std::optional<std::string> message;
  int os_error = 0;

  static IoError with_message(std::string message);
  static IoError from_errno(int os_error);

  // The message when there is one, else "{strerror} (os error {n})".
  std::string text() const;
};

}  // namespace pelcro
