# The sanitizer runtime options of the sanitized suite and of the fuzzers; sourced, not run.
# sanitizer_options [<folder>]: with a folder, each process writes its reports to a file of its
# own there (<folder>/report.<pid>) instead of standard error.
sanitizer_options() {
  local log=""
  [ -n "${1:-}" ] && log=":log_path=$1/report"
  # A freed block waits in a quarantine of 16 MB, not 256, before it is used again: a fault on a
  # block freed shortly before is still caught, and the suite's many short processes no longer
  # fault in up to 256 MB each of memory that is never read (a quarter of their time).
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:quarantine_size_mb=16${log}"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${log}"
  local symbolizer
  symbolizer="$(command -v llvm-symbolizer-19 || true)"
  [ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
  return 0
}
