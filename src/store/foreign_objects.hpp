#pragma once
// What a control store's schema holds that schema 34 does not define and that would act through
// the server's own statements, found in one pass over sqlite_schema.
#include <cstddef>
#include <expected>
#include <string_view>

#include "store/control_store.hpp"
#include "store/workspace_error.hpp"

namespace pelcro {

// How many refused objects the sentence names, and how many characters of each name it shows.
inline constexpr std::size_t kObjectsNamed = 10;
inline constexpr std::size_t kObjectNameCharacters = 200;

// Refuses a schema holding a trigger, a view, an expression index, a partial index, a generated
// column, or a foreign key onto a ledger table (agent_investigation, agent_investigation_end,
// agent_served, agent_proposal, audit_event) with an ON DELETE or ON UPDATE action other than
// NO ACTION or RESTRICT: the Message "the control store holds what schema version 34 does not
// define ({objects}), so nothing is served from it", each object as “name” after its type, then
// "on" its table (a foreign key's name is its columns, and "onto" the table it refers to
// follows), by type then name, the first ten named and the rest counted (" and {n} more"); a
// name past 200 characters is shown as its first 200 and "…". Plain indexes and those of UNIQUE
// and PRIMARY KEY constraints are kept.
//
// sqlite_schema is read once. Only an object whose text could declare one of these (an index
// that is not a plain list of columns; a table whose text holds the word AS, or REFERENCES with
// DELETE or UPDATE and a ledger table's name) is then asked of SQLite, by its pragmas: a sound
// schema costs one statement.
std::expected<void, WorkspaceError> refuse_foreign_objects(ControlStore& store);

// refuse_foreign_objects once "PRAGMA schema_version" is not the version `store` last passed it
// at (ControlStore::passed_schema_version), which it then keeps: a schema changed since is
// judged again, and one that failed is judged again at every later look, so an object removed
// again is served from. A schema SQLite cannot load fails as named_if_damaged names `file`.
std::expected<void, WorkspaceError> refuse_foreign_objects_since(ControlStore& store,
                                                                 std::string_view file);

}  // namespace pelcro
