#pragma once
// How much heap the benchmarks' code holds at most, counted by this binary's operator new and
// delete (DuckDB's C++ objects included, its buffer pool's malloc blocks not): a benchmark resets
// the peak before its loop and reports it beside its baseline's.
#include <cstddef>

namespace pelcro::bench {

// Bytes allocated with operator new and not yet freed.
std::size_t heap_in_use();
// The most heap_in_use() has been since the last reset_heap_peak().
std::size_t heap_peak();
void reset_heap_peak();

}  // namespace pelcro::bench
