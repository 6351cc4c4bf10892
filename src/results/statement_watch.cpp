/*
 * Moves the interrupt into the watch's own callback, so it outlives the constructor's parameter.
 */
#include "results/statement_watch.hpp"

namespace pelcro::results {

StatementWatch::StatementWatch(DuckDbInterrupt interrupt, std::chrono::milliseconds bound)
    : watch_(bound, [interrupt = std::move(interrupt)] { interrupt.interrupt(); }) {}

}  // namespace pelcro::results
