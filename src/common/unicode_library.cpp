#include "common/unicode_library.hpp"

#include "common/loaded_library.hpp"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

[[noreturn]] void cannot_load(const std::string& why) {
  const std::string line = "pelcro-mcp: the ICU library could not be loaded: " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

template <typename F>
void resolve(void* library, F& function, const char* name) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (function == nullptr) cannot_load(std::string("the library has no function ") + name);
}

UnicodeLibrary load() {
  const auto loaded = load_first_library(kLibraryCandidates);
  if (!loaded) cannot_load(loaded.error());
  void* library = *loaded;
  UnicodeLibrary functions{};
  resolve(library, functions.is_white_space, PELCRO_ICU_NAME(u_isUWhiteSpace));
  resolve(library, functions.char_type, PELCRO_ICU_NAME(u_charType));
  resolve(library, functions.has_binary_property, PELCRO_ICU_NAME(u_hasBinaryProperty));
  resolve(library, functions.to_upper, PELCRO_ICU_NAME(u_strToUpper));
  resolve(library, functions.to_lower, PELCRO_ICU_NAME(u_strToLower));
  return functions;
}

}  // namespace

const UnicodeLibrary& unicode_library() {
  static const UnicodeLibrary loaded = load();
  return loaded;
}

}  // namespace pelcro::text
