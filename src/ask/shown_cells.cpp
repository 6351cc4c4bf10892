#include "ask/shown_cells.hpp"

#include <algorithm>

#include "common/compact_json.hpp"

namespace pelcro::ask {

namespace {

// What a cell takes at least once cut: itself when its written form is no longer than the
// mark, else the mark.
std::size_t least_written(std::string_view cell) {
  const WrittenPrefix prefix = written_prefix(cell, kTextCutMark.size());
  return prefix.bytes == cell.size() ? prefix.written : kTextCutMark.size();
}

}  // namespace

bool ShownCells::fits(std::span<const std::optional<std::string_view>> row) const {
  std::size_t least = least_;
  for (const auto& cell : row) least += cell ? least_written(*cell) : kNullCost;
  return least <= bound_;
}

void ShownCells::take(std::span<const std::optional<std::string_view>> row) {
  std::vector<Cell>& cells = rows_.emplace_back();
  cells.reserve(row.size());
  for (const auto& cell : row) {
    if (!cell) {
      cells.push_back({.null = true});
      least_ += kNullCost;
      continue;
    }
    // Read only up to the cap: a cell longer than it is at the cap, whatever its length. What is
    // held is a prefix, not yet cut: finish cuts it, with its mark.
    const WrittenPrefix kept = written_prefix(*cell, cap_);
    const bool longer = kept.bytes < cell->size();
    cells.push_back({std::string(cell->substr(0, kept.bytes)), kept.written, false, longer});
    held_ += kept.written;
    least_ += least_written(*cell);
    if (longer || kept.written >= cap_) {
      ++at_cap_;
    } else {
      below_.push(kept.written);
      below_sum_ += kept.written;
    }
    if (below_sum_ + at_cap_ * cap_ > bound_) lower_cap();
  }
}

void ShownCells::lower_cap() {
  // The cap falls to the largest that holds every cell at the cap within what the cells under
  // it leave, and a cell under the cap that is longer than that joins the cells at the cap.
  while (true) {
    const std::size_t largest = below_.empty() ? 0 : below_.top();
    if (at_cap_ > 0 && below_sum_ <= bound_) {
      const std::size_t cap = (bound_ - below_sum_) / at_cap_;
      if (cap >= largest) {
        cap_ = std::min(cap_, cap);
        break;
      }
    }
    below_.pop();
    below_sum_ -= largest;
    ++at_cap_;
  }
  // Cut the held cells down only once they pass the bound by a quarter, so that a cap falling
  // cell by cell does not rewrite every cell each time.
  if (held_ > bound_ + bound_ / 4) cut_held();
}

// The held cells shortened to the cap: prefixes still, which finish cuts with the mark.
void ShownCells::cut_held() {
  held_ = 0;
  for (std::vector<Cell>& cells : rows_) {
    for (Cell& cell : cells) {
      if (cell.written > cap_) {
        const WrittenPrefix kept = written_prefix(cell.text, cap_);
        cell.text = std::string(cell.text, 0, kept.bytes);
        cell.written = kept.written;
        cell.longer = true;
      }
      held_ += cell.written;
    }
  }
}

std::vector<std::vector<std::optional<std::string>>> ShownCells::finish(std::uint64_t& cut) && {
  cut = 0;
  std::vector<std::vector<std::optional<std::string>>> out;
  out.reserve(rows_.size());
  for (std::vector<Cell>& cells : rows_) {
    std::vector<std::optional<std::string>>& row = out.emplace_back();
    row.reserve(cells.size());
    for (Cell& cell : cells) {
      if (cell.null) {
        row.emplace_back();
      } else if (cell.longer || cell.written > cap_) {
        ++cut;
        row.emplace_back(cut_with_mark(cell.text, cap_));
      } else {
        row.emplace_back(std::move(cell.text));
      }
    }
    cells = {};
  }
  return out;
}

}  // namespace pelcro::ask
