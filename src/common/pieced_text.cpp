/*
 * Bytes are copied into pieces of kPiece, each filled to its end before the next is made, so only
 * the last can be partly full and last_ says how full it is. Copying, appending and joining all
 * rely on that rule. Joining empties the list from the back, so the pieces shrink while the string
 * fills.
 */
#include "common/pieced_text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace pelcro {

// The flag travels with the pointer because heap and mapped memory are given back by different
// calls, and munmap needs the full length that was mapped.
void PiecedText::Release::operator()(char* piece) const {
  if (mapped) {
    munmap(piece, kPiece);
  } else {
    std::free(piece);
  }
}

// Owned before the list of pieces grows, so that a growth that fails lets it go.
PiecedText::Piece PiecedText::new_piece(bool first) {
  if (first) {
    Piece held(static_cast<char*>(std::malloc(kPiece)), Release{.mapped = false});
    if (held == nullptr) throw std::bad_alloc();
    return held;
  }
  // Populated as it is mapped: every piece but the last is filled whole, and one call costs
  // far less than a fault for each of its pages.
  void* mapped = mmap(nullptr, kPiece, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return Piece(static_cast<char*>(mapped), Release{});
}

PiecedText::PiecedText(const PiecedText& other) {
  for (std::size_t i = 0; i < other.pieces_.size(); ++i) {
    // Append splits the bytes at the same places again, since every piece before the last is full.
    append({other.pieces_[i].get(), i + 1 == other.pieces_.size() ? other.last_ : kPiece});
  }
}

PiecedText& PiecedText::operator=(const PiecedText& other) {
  // The copy is made whole before anything here changes, so a failed allocation leaves this text
  // as it was.
  if (this != &other) *this = PiecedText(other);
  return *this;
}

PiecedText::PiecedText(PiecedText&& other) noexcept
    : pieces_(std::exchange(other.pieces_, {})),
      size_(std::exchange(other.size_, 0)),
      last_(std::exchange(other.last_, 0)) {}

PiecedText& PiecedText::operator=(PiecedText&& other) noexcept {
  if (this != &other) {
    pieces_ = std::exchange(other.pieces_, {});
    size_ = std::exchange(other.size_, 0);
    last_ = std::exchange(other.last_, 0);
  }
  return *this;
}

void PiecedText::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A full last piece is followed by a new one only when more bytes come, so an append of
    // exactly 1 MiB leaves one piece with last_ equal to kPiece. If the new piece cannot be had,
    // last_ still describes the old one.
    if (pieces_.empty() || last_ == kPiece) {
      pieces_.push_back(new_piece(pieces_.empty()));
      last_ = 0;
    }
    const std::size_t taken = std::min(bytes.size(), kPiece - last_);
    std::memcpy(pieces_.back().get() + last_, bytes.data(), taken);
    last_ += taken;
    size_ += taken;
    bytes.remove_prefix(taken);
  }
}

std::string PiecedText::joined(std::string_view before, std::string_view after) && {
  std::string out;
  const std::size_t total = before.size() + size_ + after.size();
  out.resize_and_overwrite(total, [&](char* to, std::size_t) {
    if (!before.empty()) std::memcpy(to, before.data(), before.size());
    std::size_t end = before.size() + size_;
    if (!after.empty()) std::memcpy(to + end, after.data(), after.size());
    std::size_t held = last_;
    while (!pieces_.empty()) {
      // `end` moves down by each piece's length: with 1.5 MiB held, the last half MiB is placed
      // first, then the full piece before it.
      end -= held;
      std::memcpy(to + end, pieces_.back().get(), held);
      pieces_.pop_back();
      held = kPiece;
    }
    return total;
  });
  size_ = 0;
  last_ = 0;
  return out;
}

}  // namespace pelcro
