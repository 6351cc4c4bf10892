#pragma once
// The workspace file "locations.toml": the places deliveries are collected from, how each is
// reached and judged complete, and for some the delivery expected of it. This server only
// reads it (the close looks up each expecting location's events by its name); every key and
// word is checked strictly, and one fault refuses the whole file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/core_error.hpp"

namespace pelcro::staging {

enum class LocationType : std::uint8_t { Sftp, Share, Object };
enum class ObjectProvider : std::uint8_t { S3, Azure };
enum class SignInKind : std::uint8_t { Password, Key, AccessKey };
enum class Expansion : std::uint8_t { Zip };

// The alternatives of AfterCollect and Completeness, defined apart so that each is complete
// where its variant is declared.
namespace location_parts {

struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};
struct Delete {
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct Move {
  std::string to{};
  friend bool operator==(const Move&, const Move&) = default;
};

struct Stable {
  std::uint32_t value = 0;
  friend bool operator==(const Stable&, const Stable&) = default;
};
struct Marker {
  std::string text{};
  friend bool operator==(const Marker&, const Marker&) = default;
};
struct Checksum {
  std::string text{};
  friend bool operator==(const Checksum&, const Checksum&) = default;
};

}  // namespace location_parts

// "leave", "delete", or {move = "..."}.
struct AfterCollect {
  using Leave = location_parts::Leave;
  using Delete = location_parts::Delete;
  using Move = location_parts::Move;
  std::variant<Leave, Delete, Move> value{};
  friend bool operator==(const AfterCollect&, const AfterCollect&) = default;
};

// {stable = n}, {marker = "..."} or {checksum = "..."}.
struct Completeness {
  using Stable = location_parts::Stable;
  using Marker = location_parts::Marker;
  using Checksum = location_parts::Checksum;
  std::variant<Stable, Marker, Checksum> value{};
  friend bool operator==(const Completeness&, const Completeness&) = default;
};

struct Expect {
  std::string frequency{};
  std::string by{};
  std::string zone{};
  std::uint32_t count = 1;
  friend bool operator==(const Expect&, const Expect&) = default;
};

struct LocationSpec {
  std::string name{};
  LocationType type = LocationType::Sftp;
  std::string address{};
  std::optional<ObjectProvider> provider{};
  std::optional<std::string> bucket{};
  std::optional<std::string> region{};
  std::string directory{};
  std::string pattern{};
  std::optional<SignInKind> sign_in{};
  std::optional<std::string> account{};
  std::optional<std::string> host_identity{};
  std::optional<std::string> host_accepted_at{};
  std::optional<Completeness> completeness{};
  std::optional<AfterCollect> after{};
  std::optional<Expansion> expand{};
  std::optional<std::string> members{};
  std::optional<Expect> expect{};
  friend bool operator==(const LocationSpec&, const LocationSpec&) = default;
};

// The locations of <workspace>/locations.toml in file order, read afresh on every call. An
// absent file gives none. A file that cannot be read, is no regular file ("{path} is not a
// regular file": a named pipe or a device is never read), holds more than 1 MiB, is not UTF-8,
// nests deeper than kMaxTomlNesting, is not TOML or does not have the layout fails with a
// finished message naming the fault and, where known, its line and column; nothing of the file
// is kept then.
std::expected<std::vector<LocationSpec>, CoreError> read_locations(
    const std::filesystem::path& workspace);

// The same decoding over the file's text (the nesting measured before the text is parsed).
std::expected<std::vector<LocationSpec>, CoreError> parse_locations(std::string_view text);

}  // namespace pelcro::staging
