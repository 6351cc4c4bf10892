#pragma once
// The process's heap policy, in one place: how large blocks are placed, and when what the heap
// holds free is given back to the system. These are glibc's allocator's calls; with another
// allocator they do nothing. Apart from the heap, a large text written in pieces maps all its
// pieces but the first itself (common/pieced_text.cpp).
#include "common/function_ref.hpp"

namespace pelcro::heap {

// At start: a block of a few MiB or more (a large answer's text, SQLite's copy of it for the
// ledger row, the rows of a large item's members) is mapped on its own and given back when
// freed. By default the allocator raises that size to the largest block freed so far, up to
// 32 MiB, after which such blocks are carved from the heap and kept there once freed: a session
// that served one large answer would go on holding its size.
void hold_large_blocks_apart();

// Gives what the heap holds free back to the system, as far as the allocator can: from the
// heap's top, and from free stretches of a page or more.
void give_back_free();

// When at least 16 MiB of the heap is free: runs `release_first`, which lets go of what keeps
// free stretches apart (a cache strewn through the heap), then gives the free heap back. A
// heap with less free is passed over, and `release_first` is not run.
void give_back_much_free(FunctionRef<void()> release_first);

}  // namespace pelcro::heap
