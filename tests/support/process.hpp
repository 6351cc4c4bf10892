#pragma once
// Runs a program as a child process with the given standard input, collecting its standard
// output, standard error and exit code (for tests of the server as a whole).
#include <string>
#include <vector>

namespace pelcro::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when it ended by a signal
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input);

}  // namespace pelcro::testing
