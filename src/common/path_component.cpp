/*
 * Judges a name by its bytes alone, without looking at the disk.
 */
#include "common/path_component.hpp"

namespace pelcro {

bool is_safe_path_component(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  // The length of 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace pelcro
