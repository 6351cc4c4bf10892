#pragma once
// The cells an answer shows, held within a bound of text while they are read. The text is
// counted as the answer writes it (common/compact_json.hpp: a control character takes six
// bytes, a quote or backslash two), so the bound holds for the bytes stored and sent. The
// bound is shared by one common cap: the largest number of written bytes such that the cells,
// each taken whole up to the cap, total at most the bound. A cell within the cap stays whole;
// a longer one is cut to the cap by cut_with_mark (common/compact_json.hpp), as every cut text
// is: between characters, an escape whole or not at all, ending in the mark. The cap only falls as
// cells arrive, so a cell is copied only up to the cap of its time and the cells already held are
// cut down as it falls: at most a quarter more than the bound, and one cell, are ever held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/compact_json.hpp"

namespace pelcro::ask {

// The most cell text an answer holds, as written: 1 MiB.
inline constexpr std::size_t kCellTextBound = 1'048'576;
// What a null cell costs an answer, which writes it as null.
inline constexpr std::size_t kNullCost = 4;

class ShownCells {
 public:
  explicit ShownCells(std::size_t bound = kCellTextBound) : bound_(bound), cap_(bound) {}

  // True when this row can still be taken: with every cell held and every cell of the row cut
  // to no less than its mark, and each null counted as the four bytes an answer writes for it,
  // the written text stays within the bound. Only a result thousands of columns wide meets a row
  // that does not fit.
  bool fits(std::span<const std::optional<std::string_view>> row) const;
  // Takes a row that fits (null cells as none), each cell copied up to the cap.
  void take(std::span<const std::optional<std::string_view>> row);

  std::size_t rows() const { return rows_.size(); }
  // The rows taken, each cell longer than the cap cut to it, ending in the mark; and how many
  // cells were cut.
  std::vector<std::vector<std::optional<std::string>>> finish(std::uint64_t& cut) &&;

 private:
  struct Cell {
    std::string text{};       // up to the cap of its time
    std::size_t written = 0;  // what `text` takes written
    bool null = false;
    bool longer = false;  // the cell holds more than `text`
  };

  void lower_cap();
  void cut_held();

  std::size_t bound_;
  std::size_t cap_;
  std::vector<std::vector<Cell>> rows_;
  // The cells under the cap by their lengths, largest first, with their sum; every other cell
  // is at the cap. Their text in the bound is below_sum_ + at_cap_ * cap_.
  std::priority_queue<std::size_t> below_;
  std::size_t below_sum_ = 0;
  std::size_t at_cap_ = 0;
  // The written bytes held, the cells at the cap possibly still longer than it.
  std::size_t held_ = 0;
  // The text the cells would need with each cut to its mark at most, and each null as "null".
  std::size_t least_ = 0;
};

}  // namespace pelcro::ask
