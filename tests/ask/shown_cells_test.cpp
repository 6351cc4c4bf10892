#include "ask/shown_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "common/compact_json.hpp"
#include "common/text.hpp"
#include "support/case_name.hpp"

namespace pelcro::ask {
namespace {

using Row = std::vector<std::optional<std::string>>;

struct CutCase {
  const char* name;
  std::size_t bound;
  std::vector<Row> rows;
  std::vector<Row> shown;
  std::uint64_t cut;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

struct Taken {
  std::vector<Row> rows;
  std::uint64_t cut = 0;
};

// The rows as the reader takes them: each while it fits, none after the first that does not.
Taken take_all(std::size_t bound, const std::vector<Row>& rows) {
  ShownCells shown(bound);
  for (const Row& row : rows) {
    std::vector<std::optional<std::string_view>> cells;
    for (const auto& cell : row) {
      cells.push_back(cell ? std::optional<std::string_view>(*cell) : std::nullopt);
    }
    if (!shown.fits(cells)) break;
    shown.take(cells);
  }
  Taken taken;
  taken.rows = std::move(shown).finish(taken.cut);
  return taken;
}

// The cells' text as the answer writes it: escaped, without the quotes.
std::size_t text_of(const std::vector<Row>& rows) {
  std::size_t bytes = 0;
  for (const Row& row : rows) {
    for (const auto& cell : row) bytes += cell ? compact_json_string(*cell).size() - 2 : 0;
  }
  return bytes;
}

class CutCells : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCells, ShareTheBoundByOneCap) {
  const CutCase& c = GetParam();
  const Taken taken = take_all(c.bound, c.rows);
  EXPECT_EQ(taken.rows, c.shown);
  EXPECT_EQ(taken.cut, c.cut);
  EXPECT_LE(text_of(taken.rows), c.bound);
}

const std::string kTen = "0123456789";

INSTANTIATE_TEST_SUITE_P(
    Cases, CutCells,
    ::testing::Values(
        CutCase{"cells within the bound stay whole",
                20,
                {{"abc", std::nullopt}, {kTen, ""}},
                {{"abc", std::nullopt}, {kTen, ""}},
                0},
        CutCase{"cells exactly at the bound stay whole", 20, {{kTen}, {kTen}}, {{kTen}, {kTen}}, 0},
        // 2 + 2c <= 20: the cap is 9, so each long cell keeps 6 bytes and its mark.
        CutCase{"a short cell stays whole and the long ones share the rest",
                20,
                {{kTen, "bb", "cccccccccccc"}},
                {{"012345\u2026", "bb", "cccccc\u2026"}},
                2},
        CutCase{"one long cell takes what the short ones leave",
                20,
                {{"ab"}, {"cd"}, {std::string(100, 'x')}},
                {{"ab"}, {"cd"}, {"xxxxxxxxxxxxx\u2026"}},
                1},
        CutCase{"the order of the cells does not change the cap",
                20,
                {{std::string(100, 'x')}, {"ab"}, {"cd"}},
                {{"xxxxxxxxxxxxx\u2026"}, {"ab"}, {"cd"}},
                1},
        // The cap is 6, leaving 3 bytes before the mark: each "é" is two bytes.
        CutCase{"a cut never splits a character",
                8,
                {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, {"ab"}},
                {{"\xC3\xA9\xE2\x80\xA6"}, {"ab"}},
                1},
        CutCase{"a cap at the mark leaves the mark alone",
                6,
                {{kTen, kTen}},
                {{"\u2026", "\u2026"}},
                2},
        // Cut to their marks, the two cells of the third row would pass the bound of 5.
        CutCase{"a row that cannot fit even cut is not shown, nor any after it",
                5,
                {{"ab"}, {"cd"}, {kTen}, {"e"}},
                {{"ab"}, {"cd"}},
                0},
        // Each control character is written in six bytes: the cap of 20 leaves 17 before the
        // mark, two of them.
        CutCase{"control characters count as they are written",
                20,
                {{"\x01\x01\x01\x01\x01"}},
                {{"\x01\x01\u2026"}},
                1},
        CutCase{"quotes and backslashes count two bytes each",
                10,
                {{"\"\\\"\\\"\\"}},
                {{"\"\\\"\u2026"}},
                1},
        CutCase{"escaped cells written within the bound stay whole",
                16,
                {{"\n\t\"\\"}, {"\x1f", "ab"}},
                {{"\n\t\"\\"}, {"\x1f", "ab"}},
                0},
        // 4 bytes before the mark: "a" and one quote take 3, a second quote would take 5.
        CutCase{"a cut never splits an escape", 7, {{"a\"\"\"\""}}, {{"a\"\u2026"}}, 1},
        // Nulls hold no text, but a result of nothing else still has to fit: four bytes each.
        CutCase{"null cells count as the answer writes them",
                10,
                {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
                {{std::nullopt, std::nullopt}},
                0}),
    pelcro::testing::CaseName{});

TEST(ShownCells, ManyCellsArrivingOneByOneKeepTheFairCap) {
  // Lengths 1, 2, …, 300 in a shuffled order, a bound of 10,000: the cap is the largest c with
  // the sum of min(length, c) within it, whatever the order.
  std::vector<std::size_t> lengths(300);
  std::iota(lengths.begin(), lengths.end(), 1);
  std::size_t cap = 0;
  for (std::size_t c = 1; c <= 300; ++c) {
    std::size_t sum = 0;
    for (std::size_t length : lengths) sum += std::min(length, c);
    if (sum <= 10'000) cap = c;
  }
  for (std::size_t step : {7, 101, 1}) {
    std::vector<Row> rows;
    for (std::size_t n = 0; n < lengths.size(); ++n) {
      rows.push_back({std::string(lengths[(n * step) % lengths.size()], 'x')});
    }
    const Taken taken = take_all(10'000, rows);
    std::uint64_t cut = 0;
    for (std::size_t n = 0; n < rows.size(); ++n) {
      const std::string& in = *rows[n][0];
      const std::string& out = *taken.rows[n][0];
      if (in.size() <= cap) {
        EXPECT_EQ(out, in);
      } else {
        ++cut;
        EXPECT_EQ(out, std::string(cap - 3, 'x') + "\u2026");
      }
    }
    EXPECT_EQ(taken.cut, cut);
    EXPECT_LE(text_of(taken.rows), 10'000u);
  }
}

}  // namespace
}  // namespace pelcro::ask
