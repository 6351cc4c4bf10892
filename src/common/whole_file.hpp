#pragma once
// Reading a stored file whole: the workspace's documents are small enough to hold in memory, and
// each reader parses them in one pass from the bytes.
#include <expected>
#include <filesystem>
#include <string>

#include "common/errors.hpp"

namespace pelcro {

// The file's bytes, or the operating system's error of opening or reading it (ENOENT for a file
// that does not exist).
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The file's bytes when they are UTF-8 text; text that is not gives the I/O error "stream did
// not contain valid UTF-8".
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

}  // namespace pelcro
