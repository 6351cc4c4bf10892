// The whole tools/list answer against tools_list.json beside this file: every tool's name, title,
// description, annotations and schemas (argument descriptions, limits, required lists), in
// catalogue order. The file is the answer's "result" written with two-space indents; a change to
// any text of the catalogue must be made there too, by hand, from the texts it is taken from.
#include "byte_streams.hpp"
#include "common/compact_json.hpp"
#include "fake_service.hpp"
#include "mcp/protocol.hpp"
#include "support/file_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelcro::mcp {
namespace {

using nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string listed_text(const json& tools, std::size_t i) {
  return i < tools.size() ? tools[i].dump(2) : std::string("(no entry)");
}

// Which tools differ, and the first line that does with a little of what surrounds it.
std::string difference(const json& want, const json& got, const std::string& want_text,
                       const std::string& got_text) {
  std::ostringstream out;
  const json& want_tools = want.at("tools");
  const json& got_tools = got.at("tools");
  out << "tools/list differs from tools_list.json; entries that differ:";
  for (std::size_t i = 0; i < std::max(want_tools.size(), got_tools.size()); ++i) {
    if (listed_text(want_tools, i) == listed_text(got_tools, i)) continue;
    const json& named = i < got_tools.size() ? got_tools[i] : want_tools[i];
    out << " " << i + 1 << " (" << named.value("name", std::string("?")) << ")";
  }
  const auto want_lines = lines_of(want_text);
  const auto got_lines = lines_of(got_text);
  std::size_t first = 0;
  while (first < want_lines.size() && first < got_lines.size() &&
         want_lines[first] == got_lines[first])
    ++first;
  const auto show = [&](const char* label, const std::vector<std::string>& lines) {
    out << "\n" << label << " (lines " << first + 1 << " on):";
    for (std::size_t i = first; i < std::min(lines.size(), first + 3); ++i)
      out << "\n  " << lines[i];
    if (first >= lines.size()) out << "\n  (end of text)";
  };
  out << "\nfirst difference at line " << first + 1 << " of " << want_lines.size();
  show("tools_list.json", want_lines);
  show("tools/list", got_lines);
  return out.str();
}

TEST(ToolsList, IsTheCatalogueByteForByte) {
  const std::string want_text = pelcro::testing::file_bytes(PELCRO_TOOLS_LIST);
  ASSERT_FALSE(want_text.empty()) << PELCRO_TOOLS_LIST << " could not be read";
  fakes::FakeToolService service;
  const auto reply =
      handle_message(service, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"
                              "\n");
  ASSERT_TRUE(reply.has_value());
  const json& result = reply->at("result");
  const std::string got_text = result.dump(2) + "\n";
  if (got_text == want_text) return;
  const json want = json::parse(want_text, nullptr, false);
  ASSERT_FALSE(want.is_discarded()) << PELCRO_TOOLS_LIST << " is not JSON";
  const std::string kept = ::testing::TempDir() + "tools_list.actual.json";
  std::ofstream(kept, std::ios::binary) << got_text;
  ADD_FAILURE() << difference(want, result, want_text, got_text)
                << "\nthe whole answer as listed is in " << kept;
}

// The served line's tools are text written when the program was built: it is the reply's own
// compact form, whatever id it echoes.
TEST(ToolsList, ServedLineIsTheReplyWrittenCompactly) {
  for (const std::string id : {"1", "-7", R"("a\"b é\u0001")", R"("")"}) {
    SCOPED_TRACE(id);
    const std::string request = R"({"jsonrpc":"2.0","id":)" + id +
                                R"(,"method":"tools/list"})"
                                "\n";
    fakes::FakeToolService service;
    const auto reply = handle_message(service, request);
    ASSERT_TRUE(reply.has_value());
    fakes::PiecewiseSource source(request);
    fakes::RecordingSink sink;
    serve(service, source, sink);
    EXPECT_EQ(sink.written, compact_json(*reply) + "\n");
  }
}

}  // namespace
}  // namespace pelcro::mcp
