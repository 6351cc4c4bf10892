/*
 * Hashes the bytes in one pass with BLAKE3, then spells the raw digest through the nibble-to-digit
 * routine that arbitrary bytes also use.
 */
#include "common/digest.hpp"

#include <blake3.h>

#include <array>
#include <cstdint>

namespace pelcro {

std::string digest_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string hex_text(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed; uncast, 0xe2 would be negative and its shift would index before kDigits.
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace pelcro
