#pragma once
// What the subsystems below the tool service read a workspace through: its folder, the
// read-only control store (inside the caller's read transaction), the clock and what the
// session has already checked of its files. They never
// see the agent session, so nothing below the tool service can touch the ledger.
#include <filesystem>

#include "common/local_file.hpp"
#include "common/open_trial.hpp"
#include "store/control_store.hpp"
#include "values/time.hpp"

namespace pelcro {

namespace run {
class RunRecords;
}

struct WorkspaceContext {
  // The --workspace folder exactly as typed.
  const std::filesystem::path& folder;
  ControlStore& store;
  const Clock& clock;
  // The results files this session found free of views and macros (none: each call checks).
  CatalogChecks* catalog_checks = nullptr;
  // Where a results file is first opened so that the open can be stopped (none: opened only
  // in this process).
  OpenTrier* open_trier = nullptr;
  // The run records this session has read (none: each call reads them).
  run::RunRecords* run_records = nullptr;
};

}  // namespace pelcro
