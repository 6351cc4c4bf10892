#pragma once
// Helpers for the staging tests: reading one document value from text, the text of a result,
// and a temporary workspace with its read-only control store open.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "support/case_name.hpp"
#include "support/open_store.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::staging::testing {

// The whole text read as one T by its document reader, as a stored document is read.
template <class T>
std::expected<T, JsonError> read_text(std::string_view text) {
  return doc::read_document(text, [](doc::Reader& r) -> std::expected<T, JsonError> {
    T out{};
    using doc::read;
    if (auto s = read(r, out); !s) return std::unexpected(s.error());
    return out;
  });
}

// "ok" for a success, else the error's text with its position.
template <class T>
std::string outcome(const std::expected<T, JsonError>& result) {
  return result ? std::string("ok") : result.error().text();
}

template <class T>
std::string outcome(const std::expected<T, CoreError>& result) {
  return result ? std::string("ok") : describe_error(result.error());
}

// A case of a reader's table: the document, and "ok" or the whole error text expected.
struct DocCase {
  const char* name;
  std::string text;
  std::string expected;
};

inline void PrintTo(const DocCase& c, std::ostream* os) { *os << c.text; }

class WorkspaceTest : public ::testing::Test {
 protected:
  pelcro::testing::WorkspaceBuilder ws;
  ControlStore ro = pelcro::testing::open_store(ws, OpenMode::ReadOnly);
};

}  // namespace pelcro::staging::testing
