#pragma once
// A file's bytes, read whole ("" when it cannot be read): through the stream's buffer, not a
// character at a time, since tests read DuckDB files of mebibytes this way.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pelcro::testing {

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace pelcro::testing
