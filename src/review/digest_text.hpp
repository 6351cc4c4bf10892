#pragma once
// The text a narration payload's digest is taken over, written by hand so that its bytes never
// depend on a JSON library: compact, object members in ascending byte order of their names,
// strings escaped as JSON requires and no further (a quote, a backslash, \b \f \n \r \t, every
// other character below U+0020 as \u00xx with lowercase digits; DEL, "/" and every byte from
// 0x80 up written as they are).
//
//   {"template_version":2,"fields":{"evidence":[...],"reason":{...},"sides":["BANK","GL"]}}
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace pelcro::review {

// Appends one value: null, a boolean, an integer in decimal, another number in its shortest
// round-trip form, a string, or an array or object of these.
void write_digest_value(const nlohmann::json& value, std::string& out);

// "{", "template_version", ":", the version, ",", "fields", ":", the fields object, "}".
std::string digest_text(std::uint32_t template_version, const nlohmann::json& fields);

}  // namespace pelcro::review
