#pragma once
// The SQL that creates a control database as this program reads it, at schema version 34.
#include <string_view>

namespace pelcro::testing {

// Every table and column the program reads or writes. The storage class each reader requires
// is noted in a comment rather than declared, so SQLite keeps every value in the class it was
// stored with: the builder stores the right ones, and a test can store a wrong one (a number
// in a text column) to see a reader refuse it. No more than a store of this version is sure to
// hold: only the integer ids the program reads or the database assigns are INTEGER PRIMARY
// KEY, and there is no other key, index, foreign key or column (agent_served, agent_decision and
// audit_event have no id; their rows are ordered by rowid). Few constraints, so NULLs and
// out-of-range values can be stored too; resolution_entry and tracked_fold are ordinary rowid
// tables, since readers order them by rowid.
// Ends with "PRAGMA user_version = 34".
std::string_view control_schema_sql();

}  // namespace pelcro::testing
