#pragma once
// Counting the distinct ids of a stream of 64-bit integers without sorting or holding them:
// each id is one bit in a block of 1,024 neighbouring ids, so that the ids of a run (dense,
// mostly in order) cost about a bit each and a lookup per block. Ids far apart cost a block
// each: past its memory bound the counter stops, and the caller counts another way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace pelcro::ask {

// What the counter may hold: well inside the margin a question's process has beyond DuckDB's
// own memory limit, which this memory is not counted against.
inline constexpr std::size_t kDistinctIdsBound = std::size_t{64} << 20;

class DistinctIds {
 public:
  explicit DistinctIds(std::size_t memory_bound = kDistinctIdsBound) : bound_(memory_bound) {}

  // Marks the id; false (and nothing more is counted) once the blocks would pass the bound.
  bool add(std::int64_t id) {
    const std::int64_t key = id >> kBlockBits;
    if (current_ == nullptr || key != current_key_) {
      if (!enter(key)) return false;
    }
    const auto offset = static_cast<std::uint64_t>(id) & (kBlockIds - 1);
    std::uint64_t& word = (*current_)[offset / 64];
    const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
    count_ += (word & bit) == 0 ? 1 : 0;
    word |= bit;
    return true;
  }

  std::uint64_t count() const { return count_; }

  static constexpr int kBlockBits = 10;
  static constexpr std::uint64_t kBlockIds = std::uint64_t{1} << kBlockBits;
  using Block = std::array<std::uint64_t, kBlockIds / 64>;
  // What a block costs at most: its bits, its key and link, the allocator's header, and its
  // share of the buckets while they are rebuilt larger.
  static constexpr std::size_t kBlockBytes = sizeof(Block) + 64;

 private:
  // Makes the block of `key` current, opening it when it is new.
  bool enter(std::int64_t key);

  std::size_t bound_;
  // By the ids' bits above the block's; a block stays where it is as the map grows.
  std::unordered_map<std::int64_t, Block> blocks_;
  Block* current_ = nullptr;
  std::int64_t current_key_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace pelcro::ask
