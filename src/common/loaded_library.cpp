/*
 * Loads shared libraries from a list of candidates and works out paths relative to the running
 * executable. Both path questions start from the executable's own location, and an empty path
 * stands for one that could not be found.
 */
#include "common/loaded_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace pelcro {

std::expected<void*, std::string> load_first_library(std::span<const char* const> candidates) {
  std::string failures;
  for (const char* candidate : candidates) {
    // Never closed: a library's threads may outlive any one handle.
    if (void* library = ::dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) return library;
    // dlerror describes the latest failure and clears it, so it is read once, before the next
    // candidate is tried.
    const char* why = ::dlerror();
    if (!failures.empty()) failures += "; ";
    failures += why != nullptr ? why : candidate;
  }
  return std::unexpected(failures);
}

std::string unloaded_library(std::string_view library, std::string_view first,
                             std::string_view failures) {
  return fmt::format("the {} library could not be loaded: it is looked for first {}; {}", library,
                     first, failures);
}

namespace {

std::filesystem::path own_executable() {
  std::error_code failed;
#ifdef __APPLE__
  // The call with size 0 fails on purpose and stores the length needed for the buffer.
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  auto path = std::filesystem::canonical(buffer.data(), failed);
#else
  auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
#endif
  return failed ? std::filesystem::path{} : path;
}

}  // namespace

std::string beside_executable(std::string_view relative) {
  const std::filesystem::path executable = own_executable();
  if (executable.empty()) return {};
  // Normalising works on the text alone: ../lib/a.so beside /opt/x/bin/tool gives /opt/x/lib/a.so,
  // whether or not it exists.
  return (executable.parent_path() / relative).lexically_normal().string();
}

bool executable_inside(std::string_view folder) {
  const std::filesystem::path executable = own_executable();
  std::error_code failed;
  // canonical fails for a folder that does not exist, which makes the answer false.
  const std::filesystem::path inside = std::filesystem::canonical(folder, failed);
  if (executable.empty() || failed) return false;
  // By whole components: build-sanitize/ is not inside build/.
  return path_inside(inside, executable);
}

// True when the comparison uses up every component of `folder`, so a folder also counts as inside
// itself.
bool path_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

}  // namespace pelcro
