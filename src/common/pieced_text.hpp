#pragma once
// A text of tens of megabytes written in pieces of a MiB, none moved or copied as it grows (a
// growing string copies all it holds each time it doubles), then placed whole into its one
// string with each piece let go once placed: the bulk of an answer (open_break's members)
// written as it is read costs about its own size, not three times it. Each piece but the first
// is pages of its own, mapped from the system and unmapped once placed, so what the pieces held
// is given back while the string fills, wherever the allocator would have put them among other
// blocks.
//
//   PiecedText members;
//   members.append("[");  …  members.append("]");
//   std::string text = std::move(members).joined("{\"members\":", "}");
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelcro {

class PiecedText {
 public:
  // The bytes a piece holds, except the last.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  PiecedText() = default;
  PiecedText(const PiecedText& other);
  PiecedText& operator=(const PiecedText& other);
  // The text moved from is left empty, as a new one.
  PiecedText(PiecedText&& other) noexcept;
  PiecedText& operator=(PiecedText&& other) noexcept;
  ~PiecedText() = default;

  void append(std::string_view bytes);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // `before`, the text, then `after`, in one string allocated once; the pieces are placed from
  // the last to the first and each is let go as soon as it is. Leaves the text empty.
  std::string joined(std::string_view before = {}, std::string_view after = {}) &&;

 private:
  // The first piece comes from the heap, which keeps it for the next text: a text of a few
  // KiB (a page of proposals) costs no mapping. Every later piece is mapped.
  struct Release {
    bool mapped = true;
    void operator()(char* piece) const;
  };
  using Piece = std::unique_ptr<char, Release>;
  // A piece of kPiece bytes, owned: the heap's when `first`, else mapped.
  static Piece new_piece(bool first);

  std::vector<Piece> pieces_{};
  std::size_t size_ = 0;
  std::size_t last_ = 0;  // the bytes the last piece holds
};

}  // namespace pelcro
