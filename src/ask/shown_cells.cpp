#include "ask/shown_cells.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace pelcro::ask {

bool ShownCells::fits(std::span<const std::optional<std::string_view>> row) const {
  std::size_t least = least_;
  for (const auto& cell : row) least += cell ? std::min(cell->size(), kCutMark.size()) : kNullCost;
  return least <= bound_;
}

void ShownCells::take(std::span<const std::optional<std::string_view>> row) {
  std::vector<Cell>& cells = rows_.emplace_back();
  cells.reserve(row.size());
  for (const auto& cell : row) {
    if (!cell) {
      cells.push_back({{}, true, false});
      least_ += kNullCost;
      continue;
    }
    const std::size_t length = cell->size();
    const std::size_t kept = std::min(length, cap_);
    cells.push_back({std::string(cell->substr(0, kept)), false, length > kept});
    held_ += kept;
    least_ += std::min(length, kCutMark.size());
    if (length >= cap_) {
      ++at_cap_;
    } else {
      below_.push(length);
      below_sum_ += length;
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

void ShownCells::cut_held() {
  held_ = 0;
  for (std::vector<Cell>& cells : rows_) {
    for (Cell& cell : cells) {
      if (cell.text.size() > cap_) {
        cell.text = std::string(cell.text, 0, cap_);
        cell.longer = true;
      }
      held_ += cell.text.size();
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
      } else if (cell.longer || cell.text.size() > cap_) {
        ++cut;
        const std::size_t room = cap_ > kCutMark.size() ? cap_ - kCutMark.size() : 0;
        std::string text(text::cut_bytes(cell.text, room));
        text += kCutMark;
        row.emplace_back(std::move(text));
      } else {
        row.emplace_back(std::move(cell.text));
      }
    }
    cells = {};
  }
  return out;
}

}  // namespace pelcro::ask
