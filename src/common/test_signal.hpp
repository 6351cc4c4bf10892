#pragma once
// A signal for tests that order their acts on the server's work (a cancel sent while a question
// runs, a process stopped while it lists relations) instead of sleeping and hoping. Inert in
// production: only when the environment names a file in PELCRO_TEST_SIGNAL, which only tests
// set (to a named pipe they read), is a line "<work> <pid>\n" written there as that work begins.
// The file is opened without waiting and without creating it, the line written at most once,
// and any failure passed over: the work goes on as it would without the signal.
// When PELCRO_TEST_HOLD names the same work too, the process stops itself (SIGSTOP) once the
// line is written: a test then holds that work for as long as it likes, on any machine, as a
// file that takes forever to open or a query that never ends would hold it.
#include <string_view>

namespace pelcro {

inline constexpr const char* kTestSignalVariable = "PELCRO_TEST_SIGNAL";
inline constexpr const char* kTestHoldVariable = "PELCRO_TEST_HOLD";

// Writes "<work> <pid>\n" to the file PELCRO_TEST_SIGNAL names, if it names one, and stops
// the process after it when PELCRO_TEST_HOLD names `work`.
void signal_test(std::string_view work) noexcept;

}  // namespace pelcro
