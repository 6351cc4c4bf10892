#pragma once
// A shared library loaded at its first use (DuckDB, ICU), so that start-up pays for none.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pelcro {

// The first of the candidates (a path or a file name for the system's search) that loads, kept
// for the life of the process, its symbols kept to itself (RTLD_LOCAL); or each candidate's
// failure, joined by "; ".
std::expected<void*, std::string> load_first_library(std::span<const char* const> candidates);

// The path of `relative` taken from the folder of this process's own executable (so that an
// installed tree moved as a whole still finds its libraries); empty where that folder is unknown.
std::string beside_executable(std::string_view relative);

}  // namespace pelcro
