#pragma once
// BLAKE3 digests as the program writes them: 64 lowercase hexadecimal digits; and bytes written
// in those digits.
#include <string>
#include <string_view>

namespace pelcro {

// The plain (unkeyed) 32-byte BLAKE3 digest of the bytes, two digits per byte, high nibble
// first.
std::string digest_hex(std::string_view bytes);

// The bytes as lowercase hexadecimal digits, two per byte, high nibble first.
std::string hex_text(std::string_view bytes);

}  // namespace pelcro
