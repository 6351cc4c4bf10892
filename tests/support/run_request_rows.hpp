#pragma once
// What a run keeps of how it was asked for, as the application writes it: the stored request
// in the run row's request column, and the configuration text it prepared (prep_config).
#include <optional>
#include <string>
#include <string_view>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// A stored request of every member: a staged input "bank" pinned at version 3 and a live one
// "fx", staging never, 1000 bytes of memory chosen by a person ("app"), 4 threads, two values.
inline constexpr const char* kStoredRequest =
    R"({"pins":[{"name":"bank","live":false,"version":3},{"name":"fx","live":true}],)"
    R"("stage":"never","sources":"sftp","memory_bytes":1000,"memory_source":"app",)"
    R"("threads":4,"replay_of":"run-0","run_date":"2024-01-31","reporting_date":"2024-02-01",)"
    R"("values":{"region":"emea","desk":"fx"}})";

// The stored request of a run given memory by the machine's default, reading "bank" staged.
inline constexpr const char* kDefaultMemoryRequest =
    R"({"pins":[{"name":"bank","live":false}],"stage":"always","memory_bytes":1000,)"
    R"("memory_source":"default"})";

// A prep_config row: the configuration text a run prepared, by its config_hash (NULL text when
// none is given).
void add_prepared_config(WorkspaceBuilder& builder, std::string_view hash,
                         std::optional<std::string> text);

}  // namespace pelcro::testing
