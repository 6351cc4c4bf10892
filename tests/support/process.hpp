#pragma once
// Runs a program as a child process with the given standard input, collecting its standard
// output, standard error and exit code (for tests of the server as a whole).
#include <chrono>
#include <cstdint>
#include <optional>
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

namespace pelcro::testing {

// A child process spoken to a line at a time, for exchanges where the test acts between
// messages (a person disabling a connection while the server runs).
class LineProcess {
 public:
  LineProcess(const std::string& program, const std::vector<std::string>& args);
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  ~LineProcess();

  void send(const std::string& line);  // writes the line and a newline
  std::string receive();               // the next line of standard output, "" at its end
  // The same, or none when no whole line came within `wait`.
  std::optional<std::string> receive_within(std::chrono::milliseconds wait);
  // Closes standard input and waits: the exit code, -1 when it ended by a signal.
  int finish();
  // The most memory the running process has held resident so far, in bytes; 0 where the
  // system does not say (it is read from /proc).
  std::uint64_t peak_rss_bytes() const;
  // How many threads the running process has; 0 where the system does not say (/proc).
  std::uint64_t thread_count() const;

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace pelcro::testing
