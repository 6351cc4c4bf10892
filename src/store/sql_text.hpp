#pragma once
// Statement texts assembled at compile time from fixed pieces (a template and a column list
// several statements share), so that every statement stays a literal of this program and
// nothing read at run time can reach its text.
//
//   inline constexpr char kColumns[] = "id, name";
//   inline constexpr auto kSelect = sql_join("SELECT ", kColumns, " FROM recon");
//   store.query_list(kSelect.view(), {}, map);
#include <array>
#include <cstddef>
#include <string_view>

namespace pelcro {

template <std::size_t N>
struct SqlText {
  std::array<char, N> chars{};  // the text and its terminating NUL
  constexpr std::string_view view() const { return {chars.data(), N - 1}; }
};

template <std::size_t... N>
consteval SqlText<(N + ...) - sizeof...(N) + 1> sql_join(const char (&... parts)[N]) {
  SqlText<(N + ...) - sizeof...(N) + 1> out;
  std::size_t at = 0;
  auto append = [&](const char* part, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) out.chars[at++] = part[i];
  };
  (append(parts, N), ...);
  out.chars[at] = '\0';
  return out;
}

}  // namespace pelcro
