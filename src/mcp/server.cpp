#include "mcp/server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "agent/connection.hpp"
#include "agent/gate.hpp"
#include "agent/session.hpp"
#include "common/expected.hpp"
#include "common/heap.hpp"
#include "mcp/command_line.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/protocol.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/ledger.hpp"

namespace pelcro::mcp {
namespace {

// What a request freed once its reply is written, the heap gives back to the system before the
// next request: a large answer, or a call that read much before it failed, leaves the heap's
// middle free but kept, which the allocator trims only from its top and from free stretches of
// a page or more. The pages SQLite cached while such a call read are strewn through that
// middle, each keeping the free stretches beside it, so they go first: the next call reads
// them again from the file, which the system caches. A request that left little free is passed
// over, its cache kept.
void give_back_heap(AgentSession& session) {
  heap::give_back_much_free([&] {
    session.read_store.release_cache();
    session.write_store.release_cache();
  });
}

// The only writer of standard error.
void say(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The tool service over one agent session.
class SessionService final : public ToolService {
 public:
  explicit SessionService(AgentSession& session) : session_(session) {}

  void set_client_name(std::string_view name) override { pelcro::set_client_name(session_, name); }

  std::expected<ConnectionDescription, std::string> describe_for_initialize() override {
    auto description = pelcro::describe_for_initialize(session_);
    if (!description) return std::unexpected(describe_error(description.error()));
    return std::move(*description);
  }

  std::expected<std::string, std::string> gate_agent_call(
      std::string_view tool, const nlohmann::json& arguments) override {
    auto answer = pelcro::serve_agent_call(session_, tool, arguments, AnswerKept::Text);
    if (!answer) return std::unexpected(describe_error(answer.error()));
    return std::move(answer->text);
  }

  void reply_written() override { give_back_heap(session_); }

  // Only a question waits long, in the process answering questions: the host's cancel, and
  // its going, are looked for there. The gate asks whether the host cancelled before it
  // records a call.
  void watch_host(HostWatch host) override {
    session_.questions.watch(host.input, std::move(host.on_input), host.output,
                             std::move(host.handed_back));
    session_.host_cancelled = std::move(host.cancelled);
  }

 private:
  AgentSession& session_;
};

}  // namespace

std::expected<AgentSession, CoreError> start_session(const ServeOptions& options,
                                                     std::chrono::milliseconds bound) {
  const std::filesystem::path folder = options.workspace;
  const std::filesystem::path database = folder / "control.sqlite";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::status(database, ec))) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{} is not a workspace", options.workspace)));
  }
  auto stores = open_session_stores(database);
  if (!stores) return forward_error<CoreError>(stores);
  auto clock = std::make_shared<SystemClock>();
  if (auto fk = stores->write.enable_foreign_keys(); !fk) return forward_error<CoreError>(fk);
  AgentSession session{folder,
                       std::move(stores->read),
                       std::move(clock),
                       certify::LocalZone::from_environment(),
                       options.connection,
                       std::string(),
                       std::move(stores->write),
                       std::string(),
                       std::nullopt};
  auto started =
      read_within(session, bound, kStartPastBoundSentence, [&]() -> std::expected<void, CoreError> {
        auto session_id = draw_session_id(session.read_store);
        if (!session_id) return forward_error(session_id);
        session.session_id = std::move(*session_id);
        if (auto checked = check_agent_connection(session); !checked) {
          return forward_error(checked);
        }
        return {};
      });
  if (!started) return forward_error(started);
  return session;
}

void serve_session(AgentSession& session, ByteSource& in, ByteSink& out) {
  SessionService service(session);
  serve(service, in, out);
}

int run_server(const std::vector<std::string>& words) {
  // A reader that closes standard output shows up as a failed write, not a signal; so does a
  // file-size limit met while SQLite writes the control database or its journal (EFBIG, which
  // SQLite reports as a failed write), instead of ending the process mid-transaction.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // The process answering questions is reaped by this one, which tells by its status how it
  // ended and that it has ended: a host's ignored SIGCHLD, inherited, would have the system
  // reap it unseen.
  std::signal(SIGCHLD, SIG_DFL);
  heap::hold_large_blocks_apart();
  const CommandLine command = read_command_line(words);
  if (std::holds_alternative<ShowHelp>(command)) {
    say(kUsage);
    return 0;
  }
  if (const auto* usage = std::get_if<UsageError>(&command)) {
    say(fmt::format("pelcro-mcp: {}\n", usage->message));
    say(kUsage);
    return 2;
  }
  auto session = start_session(std::get<ServeOptions>(command));
  if (!session) {
    say(fmt::format("pelcro-mcp: {}\n", describe_error(session.error())));
    return 1;
  }
  // Said before anything is served, so that a host's log shows which day the close keeps.
  if (auto note = session->local_zone.fallback_note()) say(*note);
  FdSource in(STDIN_FILENO);
  FdSink out(STDOUT_FILENO);
  serve_session(*session, in, out);
  drop_session(std::move(*session));
  return 0;
}

}  // namespace pelcro::mcp
