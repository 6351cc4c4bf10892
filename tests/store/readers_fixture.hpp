#pragma once
// A temporary workspace with both connections of the control store open on it, for the tests
// of the run, reconciliation and ledger readers.
#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "support/open_store.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

class ReadersTest : public ::testing::Test {
 protected:
  WorkspaceBuilder ws;
  ControlStore ro = open_store(ws, OpenMode::ReadOnly);
  ControlStore rw = open_store(ws, OpenMode::ReadWrite);
};

// The text of a failed result ("(no error)" when it succeeded, so the comparison fails).
template <class T>
std::string error_text(const std::expected<T, CoreError>& result) {
  return result ? std::string("(no error)") : describe_error(result.error());
}

}  // namespace pelcro::testing
