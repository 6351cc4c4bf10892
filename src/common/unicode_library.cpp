#include "common/unicode_library.hpp"

#include "common/loaded_library.hpp"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace pelcro::text {
namespace {

// ICU's names carry its version (u_charType is u_charType_72): the macro gives the name the
// headers declare.
#define PELCRO_ICU_QUOTE(x) #x
#define PELCRO_ICU_NAME(x) PELCRO_ICU_QUOTE(x)

// The library by its versioned name first (what the system's loader finds), then the file the
// build was configured with.
constexpr const char* kLibraryCandidates[] = {
#ifdef __APPLE__
    "libicuuc." PELCRO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM) ".dylib",
#else
    "libicuuc.so." PELCRO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM),
#endif
#ifdef PELCRO_ICU_UC_LIBRARY
    PELCRO_ICU_UC_LIBRARY,
#endif
};

// Keeps the name of the first function the library lacks.
template <typename F>
void resolve(void* library, F& function, const char* name, std::string& missing) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (function == nullptr && missing.empty()) missing = name;
}

}  // namespace

std::expected<UnicodeLibrary, std::string> load_unicode_library_from(
    std::span<const char* const> candidates) {
  const auto loaded = load_first_library(candidates);
  if (!loaded) {
    const std::string_view front = candidates.front();
    const std::string first = front.find('/') == std::string_view::npos
                                  ? fmt::format("as {}, in the system's library folders", front)
                                  : fmt::format("at {}", front);
    return std::unexpected(unloaded_library("ICU", first, loaded.error()));
  }
  void* library = *loaded;
  UnicodeLibrary functions{};
  std::string missing;
  resolve(library, functions.is_white_space, PELCRO_ICU_NAME(u_isUWhiteSpace), missing);
  resolve(library, functions.char_type, PELCRO_ICU_NAME(u_charType), missing);
  resolve(library, functions.has_binary_property, PELCRO_ICU_NAME(u_hasBinaryProperty), missing);
  resolve(library, functions.to_upper, PELCRO_ICU_NAME(u_strToUpper), missing);
  resolve(library, functions.to_lower, PELCRO_ICU_NAME(u_strToLower), missing);
  if (!missing.empty()) return std::unexpected("the ICU library has no function " + missing);
  return functions;
}

const UnicodeLibrary& unicode_library() {
  // A failure is not kept: the next text that needs the library looks for it again.
  static const UnicodeLibrary loaded = [] {
    auto library = load_unicode_library_from(kLibraryCandidates);
    if (!library) throw LibraryUnavailable(std::move(library.error()));
    return *library;
  }();
  return loaded;
}

}  // namespace pelcro::text
