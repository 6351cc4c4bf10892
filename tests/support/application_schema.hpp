#pragma once
// A control database as the application itself might declare it: more than a store of schema
// version 34 is sure to hold, never less. Every table gets an id (an INTEGER PRIMARY KEY where it
// had none, a PRIMARY KEY on a text id), declared column types, two columns of the
// application's own, foreign keys along the joins the program's statements rely on, and indexes
// on what they filter and join by. Every row keeps its values and its rowid, so its order.
#include <sqlite3.h>

namespace pelcro::testing {

// Redeclares every table of the database `db` holds so, in one transaction.
void redeclare_as_application(sqlite3* db);

}  // namespace pelcro::testing
