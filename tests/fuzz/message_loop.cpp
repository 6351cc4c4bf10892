// Fuzzes the message loop: one input is the bytes an agent's host writes to the server's standard
// input, served by the real session over a fresh copy of the sample workspace, so framing,
// envelopes, argument validation and the tool calls themselves are all reached (the first few
// tool calls of each input: kToolCallsPerInput).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "agent/connection.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/server.hpp"
#include "store/core_error.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view why) {
  std::fprintf(stderr, "fuzz_message_loop: %.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

// The input handed over in reads of changing sizes, so a line is split across reads as a pipe
// splits it.
class ChunkedSource final : public pelcro::mcp::ByteSource {
 public:
  explicit ChunkedSource(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::size_t> read(std::span<char> into) override {
    static constexpr std::array<std::size_t, 6> kSizes{1, 7, 64, 3, 4096, 65536};
    const std::size_t n = std::min({bytes_.size(), into.size(), kSizes[reads_++ % kSizes.size()]});
    std::copy_n(bytes_.data(), n, into.data());
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t reads_ = 0;
};

// The tool calls one input is served: a call that reaches the tool service may open a run's
// results database a dozen times, each open costing a tenth of a second or more in a sanitized
// build on a loaded machine, and an input of twenty such calls took most of the fuzzer's time
// limit. The loop's framing and envelopes are reached by any number of other lines, and what
// later calls of a longer input would reach, the calls of another input reach sooner.
constexpr std::size_t kToolCallsPerInput = 6;

// Every reply must be one line of JSON, ended by its newline and holding no other; a large one
// comes in several writes, so each is checked whole at its flush. Once the input's tool calls
// have been answered, the flush refuses, which ends the session.
class CheckedSink final : public pelcro::mcp::ByteSink {
 public:
  bool write(std::string_view bytes) override {
    line_ += bytes;
    return true;
  }
  bool flush() override {
    std::string_view bytes = line_;
    if (bytes.empty() || bytes.back() != '\n') fail("a reply does not end its line");
    bytes.remove_suffix(1);
    if (bytes.find('\n') != std::string_view::npos) fail("a reply spans lines");
    const nlohmann::json reply = nlohmann::json::parse(bytes, nullptr, false);
    if (reply.is_discarded()) fail("a reply is not JSON");
    line_.clear();
    // A tool result, whether served, refused or failed, holds "content"; no other reply does.
    if (const auto result = reply.find("result");
        result != reply.end() && result->contains("content"))
      ++calls_;
    return calls_ < kToolCallsPerInput;
  }

 private:
  std::string line_;
  std::size_t calls_ = 0;
};

// A folder in memory where there is one: the ledger's commits then wait for no disk.
fs::path scratch_folder() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

// The sample workspace, written once; every input is served on a fresh copy of its control
// database, the only file the server writes.
struct Workspace {
  fs::path root = scratch_folder() / ("pelcro-fuzz-message-loop-" + std::to_string(::getpid()));
  fs::path sample = root / "sample";
  fs::path served = root / "served";

  Workspace() {
    fs::remove_all(root);
    fs::create_directories(root);
    const auto made = pelcro::testing::run_process(PELCRO_SAMPLE_WORKSPACE, {sample.string()}, "");
    if (made.exit_code != 0) fail("the sample workspace could not be written: " + made.err);
    fs::copy(sample, served, fs::copy_options::recursive);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void reset() const {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      fs::remove(served / (std::string("control.sqlite") + suffix));
    }
    fs::copy_file(sample / "control.sqlite", served / "control.sqlite",
                  fs::copy_options::overwrite_existing);
  }
};

const Workspace& workspace() {
  static const Workspace w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workspace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Workspace& w = workspace();
  w.reset();
  auto session = pelcro::mcp::start_session({w.served.string(), "conn-claude"});
  if (!session) fail("the session did not start: " + pelcro::describe_error(session.error()));
  ChunkedSource in(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckedSink out;
  pelcro::mcp::serve_session(*session, in, out);
  pelcro::drop_session(std::move(*session));
  return 0;
}
