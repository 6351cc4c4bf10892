#pragma once
// Reading a stored file whole: the workspace's documents are small enough to hold in memory, and
// each reader parses them in one pass from the bytes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/errors.hpp"

namespace pelcro {

// The file's bytes, or the operating system's error of opening or reading it (ENOENT for a file
// that does not exist).
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The bytes of the regular file at `path` (symbolic links followed) when they are UTF-8 text;
// none when no regular file stands there or its status cannot be had. Reading it may still fail
// with the operating system's error, and text that is not UTF-8 gives the I/O error "stream did
// not contain valid UTF-8".
std::expected<std::optional<std::string>, IoError> read_regular_text_file(const std::filesystem::path& path);

}  // namespace pelcro
