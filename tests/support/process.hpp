#pragma once
// Runs a program as a child process with the given standard input, collecting its standard
// output, standard error and exit code (for tests of the server as a whole).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelcro::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when it ended by a signal
};

// Limits set in the child before it runs the program.
struct ChildLimits {
  // RLIMIT_FSIZE in bytes: a write past it fails with EFBIG after raising SIGXFSZ.
  std::optional<std::uint64_t> file_size{};
  // An alarm that ends the program (SIGALRM) still running after this many seconds, so that a
  // test of something that must not hang ends when it does.
  std::optional<unsigned> seconds{};
  // The soft RLIMIT_STACK in bytes, as a host that raised it starts the program.
  std::optional<std::uint64_t> stack{};
  // RLIMIT_AS in bytes (soft and hard), as `prlimit --as` starts the program.
  std::optional<std::uint64_t> address_space{};
  // The user (and group, of the same number) the program runs as, for a test run as root: a
  // file's modes then hold the program as they hold any user.
  std::optional<std::uint32_t> user{};
};

// `environment` ("NAME=value" entries) stands before this process's own, as LineProcess takes it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, const ChildLimits& limits = {},
                          const std::vector<std::string>& environment = {});

// The processes that process `pid` started and has not reaped, where the system lists them
// (Linux, in /proc); empty elsewhere.
std::vector<int> child_processes(int pid);
// True when the process is gone, or a zombie no one has reaped yet: it runs no more.
bool process_ended(int pid);
// Waits for process_ended, up to `wait` (on Linux told by the system as the process ends, even
// one that is not this process's child): whether it ended.
bool wait_ended(int pid, std::chrono::milliseconds wait);
// Waits up to `wait` for the thread `tid` of this process to sleep (in a wait on a condition, a
// poll; Linux, in /proc): whether it did. Elsewhere true at once.
bool wait_thread_sleeps(int tid, std::chrono::milliseconds wait);

}  // namespace pelcro::testing

namespace pelcro::testing {

// A child process spoken to a line at a time, for exchanges where the test acts between
// messages (a person disabling a connection while the server runs).
class LineProcess {
 public:
  // `environment` holds NAME=value entries the program gets beside this process's own;
  // `standard_error`, when given, is the file (created or emptied) its standard error is
  // written to, else it is the test's.
  LineProcess(const std::string& program, const std::vector<std::string>& args,
              const ChildLimits& limits = {}, const std::vector<std::string>& environment = {},
              const std::filesystem::path& standard_error = {});
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  ~LineProcess();

  void send(const std::string& line);  // writes the line and a newline
  std::string receive();               // the next line of standard output, "" at its end
  // The next line, or none when none came within `wait` (a hung server).
  std::optional<std::string> receive_within(std::chrono::milliseconds wait);
  // Ends the process at once (SIGKILL) and reaps it, for a server that hangs.
  void kill();
  int pid() const { return pid_; }
  // Closes standard input, as a host that has sent its last request.
  void close_input();
  // Closes this end of its standard output, as a host that stops reading.
  void close_output();
  // Closes standard input and waits: the exit code, -1 when it ended by a signal.
  int finish();
  // The most memory the running process has held resident so far, in bytes; 0 where the
  // system does not say (it is read from /proc).
  std::uint64_t peak_rss_bytes() const;
  // The memory it holds resident now, in bytes; 0 likewise.
  std::uint64_t rss_bytes() const;
  // How many threads the running process has; 0 where the system does not say (/proc).
  std::uint64_t thread_count() const;

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace pelcro::testing
