#include "common/loaded_library.hpp"

#include <dlfcn.h>

namespace pelcro {

std::expected<void*, std::string> load_first_library(std::span<const char* const> candidates) {
  std::string failures;
  for (const char* candidate : candidates) {
    // Never closed: a library's threads may outlive any one handle.
    if (void* library = ::dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) return library;
    const char* why = ::dlerror();
    if (!failures.empty()) failures += "; ";
    failures += why != nullptr ? why : candidate;
  }
  return std::unexpected(failures);
}

}  // namespace pelcro
