/*
 * Opens a workspace's control store and turns a failure into an exception, so callers need no
 * check.
 */
#include "support/open_store.hpp"

#include <stdexcept>
#include <utility>

namespace pelcro::testing {

ControlStore open_store(const WorkspaceBuilder& ws, OpenMode mode) {
  auto store = open_control_store(ws.control_path(), mode);
  if (!store) throw std::runtime_error(store.error().text());
  return std::move(*store);
}

}  // namespace pelcro::testing
