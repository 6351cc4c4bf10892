#pragma once
// What the subsystems below the tool service read a workspace through: its folder, the
// read-only control store (inside the caller's read transaction) and the clock. They never
// see the agent session, so nothing below the tool service can touch the ledger.
#include <filesystem>

#include "store/control_store.hpp"
#include "values/time.hpp"

namespace pelcro {

struct WorkspaceContext {
  // The --workspace folder exactly as typed.
  const std::filesystem::path& folder;
  ControlStore& store;
  const Clock& clock;
};

}  // namespace pelcro
