#include "common/errors.hpp"

#include <fmt/format.h>

#include <cstring>

namespace pelcro {

std::string JsonError::text() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

IoError IoError::with_message(std::string m) { return IoError{std::move(m), 0}; }

IoError IoError::from_errno(int e) { return IoError{std::nullopt, e}; }

std::string IoError::text() const {
  if (message) return *message;
  return fmt::format("{} (os error {})", std::strerror(os_error), os_error);
}

}  // namespace pelcro
