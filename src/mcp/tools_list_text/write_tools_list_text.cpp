// Writes the source of tools_list_text() (mcp/tools_list_text.hpp) to the file named: the
// catalogue's tools/list entries as compact JSON, built when the program is, so that no session
// builds or writes them to answer tools/list.
#include "common/compact_json.hpp"
#include "mcp/catalogue.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_tools_list_text <source file>\n", stderr);
    return 2;
  }
  const std::string text = pelcro::compact_json(pelcro::mcp::tool_list_entries());
  constexpr std::string_view kEnd = ")tools\"";
  if (text.find(kEnd) != std::string::npos) {
    std::fputs("write_tools_list_text: the catalogue's text holds the literal's end\n", stderr);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Written by write_tools_list_text from the catalogue (mcp/catalogue.cpp) as the "
         "program is built.\n"
         "#include \"mcp/tools_list_text.hpp\"\n\n"
         "namespace pelcro::mcp {\n\n"
         "std::string_view tools_list_text() {\n"
         "  return R\"tools("
      << text << kEnd
      << ";\n"
         "}\n\n"
         "}  // namespace pelcro::mcp\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_tools_list_text: %s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
