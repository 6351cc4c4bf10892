#pragma once
// list_breaks: a done run's breaks (match groups whose reason is neither matched nor
// excluded_by_filter) in portions from a cursor, each with its reasons explained, its lines a
// side, its key values and any note of a person's decision on it.
//
// The walk reads the run's groups upward from the cursor in windows of 4,096 ids, reading the
// run's next group id again before each window, and stops at the first break past a full
// portion: its id is next_cursor (null when none follows). Only the served breaks are compared.
#include <nlohmann/json.hpp>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"

namespace pelcro {

// Reads "run", "reason", "cursor" and "limit". Refuses, in this order: a limit beyond any this
// workspace holds (before the reason or the run are looked at), an unknown reason name (the
// thirteen break codes named), excluded_by_filter and matched, then the run refusals. The
// decisions' refusals pass on; the results' failures ("{} does not exist", DuckDB's) and a
// record that does not count the chosen reason ("every code is counted") fail it unrecorded.
ReadResult serve_list_breaks(AgentSession& session, const nlohmann::json& arguments, const QueryBudget& budget);

}  // namespace pelcro
