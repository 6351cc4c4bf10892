#pragma once
// Reading a file of the workspace whole: the one opener of the run records and the locations
// file. The workspace is the application's, and what stands at a file's name may be anything: a
// named pipe or a device that never ends, a sparse file of many gigabytes, a file still growing.
// So only a regular file is opened, never so that the open blocks, and never more than a bound
// its reader gives is read or allocated, whatever the file's size says.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/errors.hpp"

namespace pelcro {

inline constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// What stood at the path, and the bytes read when it was a regular file.
struct WorkspaceFile {
  enum class Found : std::uint8_t {
    regular,      // a regular file (symbolic links followed): `bytes` holds it
    absent,       // nothing: the path leads nowhere (ENOENT, ENOTDIR), a dangling link included
    unreachable,  // its status could not be had for another reason, `status_error` says which
    other,        // a folder, a named pipe, a device or a socket: neither opened nor read
  };
  Found found = Found::absent;
  std::string bytes;
  int status_error = 0;
};

// The file at `path` as the opener found it: its status is asked for (links followed) and only a
// regular file is opened, without blocking, looked at again once open (it may have been
// replaced) and read. At most `bound` bytes are taken: a file whose status gives more, or that
// holds more when read (it grew, or its status says 0 as some system files do), fails with the
// I/O error "{path} holds more than {bound} bytes; it was not read" before anything is
// allocated for it beyond the bound. Opening or reading fails with the operating system's error.
std::expected<WorkspaceFile, IoError> read_workspace_file(const std::filesystem::path& path,
                                                          std::size_t bound);

// The bytes of the regular file at `path`, read as read_workspace_file reads it, when they are
// UTF-8 text; none when no regular file stands there or its status cannot be had. Text that is
// not UTF-8 gives the I/O error "stream did not contain valid UTF-8".
std::expected<std::optional<std::string>, IoError> read_regular_text_file(
    const std::filesystem::path& path, std::size_t bound);

}  // namespace pelcro
