#pragma once
// The one way the program writes JSON as text: compact, object keys in sorted order,
// strings escaped only where JSON requires it (control characters as \b \t \n \f \r or
// \u00xx with lowercase digits), every other character as itself, and invalid UTF-8 replaced
// rather than thrown on (text read from databases is not always valid). An integer beyond 64 bits
// read from a stored document (common/json_value.hpp) is written as its digits. Tool results,
// protocol replies, fingerprints, digests and the ledger's columns are written in this form.
#include <nlohmann/json.hpp>
#include <string>

namespace pelcro {

std::string compact_json(const nlohmann::json& value);

}  // namespace pelcro
