/*
 * Supplies complete rows of fixed sample values for a staged dataset and its versions, in which
 * only the identifying cells and the times vary. The rows are returned, not inserted, so a caller
 * can still replace cells.
 */
#include "support/staging_rows.hpp"

#include <string>

namespace pelcro::testing {

std::vector<Cell> staged_dataset_row(std::string_view id, std::string_view name,
                                     std::int64_t created_at) {
  return {{"id", id},
          {"name", name},
          {"kind", "csv"},
          {"definition", "{}"},
          {"base", {}},
          {"key", {}},
          {"shape", {}},
          {"basis", {}},
          {"fingerprint", "fp"},
          {"created_at", created_at}};
}

// The staging time follows the version, so version 2 gets 5,002 and a later version has a later
// time.
std::vector<Cell> staged_version_row(std::string_view dataset_id, std::int64_t version) {
  return {{"dataset_id", dataset_id},
          {"version", version},
          {"mode", "initial"},
          {"coordinate", R"({"shape":"snapshot","id":"s1"})"},
          {"staged_at", 5'000 + version},
          {"rows", 10},
          {"bytes", 100},
          {"digest", "dg"},
          {"schema", "[]"},
          {"attestations", "[]"},
          {"change", {}},
          {"fingerprint_reset", 0},
          {"removed_at", {}},
          {"removed_by", {}}};
}

}  // namespace pelcro::testing
