#pragma once
// The control store of a built workspace, opened as the server opens it.
#include "store/control_store.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// Throws std::runtime_error with the store's error text when it does not open, as the builder's
// own failures do: a broken fixture stops the test at once.
ControlStore open_store(const WorkspaceBuilder& ws, OpenMode mode);

}  // namespace pelcro::testing
