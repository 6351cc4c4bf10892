// Fuzzes the change-command language: one input is a line; whatever the parser accepts must render
// to its canonical line, which parses back to the same change and renders to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "values/change.hpp"
#include "values/change_render.hpp"
#include "values/change_sentence.hpp"

namespace {

[[noreturn]] void fail(std::string_view why, std::string_view line) {
  std::fprintf(stderr, "fuzz_change_command: %.*s: %.*s\n", static_cast<int>(why.size()),
               why.data(), static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const pelcro::ParsedChange change = pelcro::parse_change(line);
  if (!change) return 0;
  (void)pelcro::describe_change(*change);
  const std::string canonical = pelcro::render_change(*change);
  const pelcro::ParsedChange again = pelcro::parse_change(canonical);
  if (!again) fail("the canonical line is refused (" + again.error() + ")", canonical);
  if (!(*again == *change)) fail("the canonical line reads as another change", canonical);
  if (pelcro::render_change(*again) != canonical)
    fail("the canonical line renders otherwise", canonical);
  return 0;
}
