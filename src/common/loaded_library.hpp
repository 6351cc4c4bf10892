#pragma once
// A shared library loaded at its first use (DuckDB, ICU), so that start-up pays for none.
#include <exception>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pelcro {

// The first of the candidates (a path or a file name for the system's search) that loads, kept
// for the life of the process, its symbols kept to itself (RTLD_LOCAL); or each candidate's
// failure, joined by "; ".
std::expected<void*, std::string> load_first_library(std::span<const char* const> candidates);

// "the {library} library could not be loaded: it is looked for first {first}; {failures}", the
// failures as load_first_library gives them, so that the place to put it is named before what
// the loader said of each place.
std::string unloaded_library(std::string_view library, std::string_view first,
                             std::string_view failures);

// A library that cannot be loaded where a caller with no error of its own to give needs it (ICU,
// for a character beyond ASCII): thrown there and caught where the work it ends began (a call,
// a request), which fails with its sentence while the session goes on.
class LibraryUnavailable : public std::exception {
 public:
  explicit LibraryUnavailable(std::string sentence) : sentence_(std::move(sentence)) {}
  const std::string& sentence() const { return sentence_; }
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

// The path of `relative` taken from the folder of this process's own executable (so that an
// installed tree moved as a whole still finds its libraries); empty where that folder is unknown.
std::string beside_executable(std::string_view relative);

// Whether this process's own executable lies inside `folder` (at any depth), links resolved in
// both; false where either is unknown.
bool executable_inside(std::string_view folder);

// Whether `path` lies inside `folder`, both absolute with links resolved, compared by whole
// components (build-sanitize/ is not inside build/).
bool path_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace pelcro
