#pragma once
// How long a test waits. CI runs on two loaded cores, where ordinary work takes several times
// what it takes idle, so no test times ordinary work: a wait only says when the test stops
// waiting for what a hang would keep from coming, and a test of a time bound allows the
// bound's ending a margin past it that no load reaches.
#include <chrono>

namespace pelcro::testing {

// The wait for what only a hang keeps from coming: an answer, a line, an event.
inline constexpr std::chrono::seconds kHangWait{120};
// What a bound's ending (the kill or interrupt at it, the reap, the reply after it) may take
// past the bound: more than any load stretches it, far less than the work it ends would run.
inline constexpr std::chrono::seconds kPastTheBound{30};

}  // namespace pelcro::testing
