#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace pelcro::testing {
namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input, ours to write
  int out = -1;  // its standard output, ours to read
  int err = -1;  // its standard error, when asked for
};

// The child's side of fork: the pipes in place, the limits set, then the program. Only calls
// that are safe between fork and exec.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             const int (&in_pipe)[2], const int (&out_pipe)[2],
                             const int (&err_pipe)[2], const ChildLimits& limits) {
  dup2(in_pipe[0], 0);
  dup2(out_pipe[1], 1);
  if (err_pipe[1] >= 0) dup2(err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    if (fd > 2) close(fd);
  }
  if (limits.file_size) {
    const rlimit limit{static_cast<rlim_t>(*limits.file_size),
                       static_cast<rlim_t>(*limits.file_size)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (limits.address_space) {
    const rlimit limit{static_cast<rlim_t>(*limits.address_space),
                       static_cast<rlim_t>(*limits.address_space)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (limits.stack) {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
    limit.rlim_cur = static_cast<rlim_t>(*limits.stack);
    if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
  }
  if (limits.user) {
    if (setgroups(0, nullptr) != 0 || setgid(*limits.user) != 0 || setuid(*limits.user) != 0) {
      _exit(126);
    }
  }
  // An alarm outlives exec.
  if (limits.seconds) alarm(*limits.seconds);
  execve(program, argv, envp);
  _exit(127);
}

// Starts the program with pipes on its standard input and output (and error, when asked, or
// onto the descriptor `err_to` when it is one). posix_spawn cannot set a limit in the child
// alone, so a child with limits is forked.
Child spawn(const std::string& program, const std::vector<std::string>& args, bool with_err,
            const ChildLimits& limits = {}, const std::vector<std::string>& environment = {},
            int err_to = -1) {
  int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, err_to};
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || (with_err && pipe(err_pipe) != 0)) {
    throw std::runtime_error("pipe");
  }
  with_err = with_err || err_to >= 0;
  // Closed at exec but where they are put in place: a child started later must not hold this
  // one's pipes, or this one would never see its input end while the later one runs.
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The given entries first: a name is looked up at its first entry.
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (limits.file_size || limits.seconds || limits.stack || limits.address_space || limits.user) {
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork " + program);
    if (pid == 0) {
      exec_child(program.c_str(), argv.data(), envp.data(), in_pipe, out_pipe, err_pipe, limits);
    }
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (with_err) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
    }
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("spawn " + program);
  }
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  // A child that ends early shows up as a failed write, not a signal that ends the test.
  std::signal(SIGPIPE, SIG_IGN);
  return Child{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, const ChildLimits& limits,
                          const std::vector<std::string>& environment) {
  const Child child = spawn(program, args, true, limits, environment);
  int in_pipe[2] = {-1, child.in};
  int out_pipe[2] = {child.out, -1};
  int err_pipe[2] = {child.err, -1};
  const pid_t pid = child.pid;
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out_pipe[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err_pipe[0], POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<std::size_t>(r));
      else {
        open = false;
        close(fd);
      }
    };
    drain(out_i, out_pipe[0], result.out, out_open);
    drain(err_i, err_pipe[0], result.err, err_open);
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace pelcro::testing

namespace pelcro::testing {

LineProcess::LineProcess(const std::string& program, const std::vector<std::string>& args,
                         const ChildLimits& limits, const std::vector<std::string>& environment,
                         const std::filesystem::path& standard_error) {
  const int err_to = standard_error.empty() ? -1
                                            : open(standard_error.c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!standard_error.empty() && err_to < 0)
    throw std::runtime_error("open " + standard_error.string());
  const Child child = spawn(program, args, false, limits, environment, err_to);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
}

LineProcess::~LineProcess() {
  if (pid_ > 0) finish();
}

void LineProcess::send(const std::string& line) {
  const std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(in_, bytes.data() + done, bytes.size() - done);
    if (w <= 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(w);
  }
}

std::string LineProcess::receive() {
  // Only the bytes read since the last look are searched: a reply of tens of megabytes comes in
  // pipe-sized pieces, and searching it whole after each would cost its size squared.
  std::size_t searched = 0;
  for (;;) {
    if (auto nl = buffer_.find('\n', searched); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    searched = buffer_.size();
    char buf[65536];
    ssize_t r = read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      std::string rest = std::move(buffer_);
      buffer_.clear();
      return rest;
    }
    buffer_.append(buf, static_cast<std::size_t>(r));
  }
}

std::optional<std::string> LineProcess::receive_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (std::size_t searched = 0; buffer_.find('\n', searched) == std::string::npos;) {
    searched = buffer_.size();
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t r = read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return receive();
    buffer_.append(buf, static_cast<std::size_t>(r));
  }
  return receive();
}

void LineProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  finish();
}

void LineProcess::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void LineProcess::close_output() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

int LineProcess::finish() {
  close_input();
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  close_output();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The number after `key` in /proc/<pid>/status; 0 when there is none.
std::uint64_t status_figure(int pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      std::uint64_t figure = 0;
      status >> figure;
      return figure;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace

std::uint64_t LineProcess::peak_rss_bytes() const {
  // VmHWM belongs to the program's own image: unlike getrusage's maxrss, it does not carry
  // over what the spawning process held before exec.
  return status_figure(pid_, "VmHWM:") * 1024;
}

std::uint64_t LineProcess::rss_bytes() const { return status_figure(pid_, "VmRSS:") * 1024; }

std::uint64_t LineProcess::thread_count() const { return status_figure(pid_, "Threads:"); }

std::vector<int> child_processes(int pid) {
  const std::string task = std::to_string(pid);
  std::ifstream listed("/proc/" + task + "/task/" + task + "/children");
  std::vector<int> children;
  for (int child = 0; listed >> child;) children.push_back(child);
  return children;
}

namespace {

// The state letter of /proc/<path>/stat ("R", "S", "Z" …); "" when it cannot be read. The
// name in brackets may hold spaces: the state follows its last bracket.
std::string stat_state(const std::string& path) {
  std::ifstream stat("/proc/" + path + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return "";
  return line.substr(name_end + 2, 1);
}

}  // namespace

bool process_ended(int pid) {
  const std::string state = stat_state(std::to_string(pid));
  return state.empty() || state == "Z" || state == "X";
}

bool wait_ended(int pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
#if defined(__linux__) && defined(SYS_pidfd_open)
  // A process's descriptor is readable once it has ended.
  if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (polled < 0 && errno == EINTR) continue;
      close(fd);
      return polled > 0 || process_ended(pid);
    }
  }
#endif
  while (!process_ended(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return process_ended(pid);
}

bool wait_thread_sleeps(int tid, std::chrono::milliseconds wait) {
#if defined(__linux__)
  const std::string task = std::to_string(getpid()) + "/task/" + std::to_string(tid);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (stat_state(task) == "S") return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
#else
  (void)tid;
  (void)wait;
  return true;
#endif
}

}  // namespace pelcro::testing
