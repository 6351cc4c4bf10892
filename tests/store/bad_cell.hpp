#pragma once
// A table of bad cells: each inserts one row holding a cell its reader must refuse, and names
// the failure text the read gives.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "readers_fixture.hpp"
#include "support/case_name.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

struct BadCell {
  std::string name;
  std::string table;
  std::vector<Cell> row;
  std::function<std::string(ControlStore&)> read;  // the failure's text
  std::string text;
};

inline void PrintTo(const BadCell& c, std::ostream* os) { *os << c.name; }

class BadCellTest : public ReadersTest, public ::testing::WithParamInterface<BadCell> {
 protected:
  void insert_and_read() {
    const BadCell& c = GetParam();
    ws.insert(c.table, c.row);
    EXPECT_EQ(c.read(ro), c.text);
  }
};

}  // namespace pelcro::testing
