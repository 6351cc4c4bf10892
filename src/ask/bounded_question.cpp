#include "ask/bounded_question.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "ask/answer.hpp"
#include "ask/ask_error.hpp"
#include "ask/check.hpp"
#include "ask/list_relations.hpp"
#include "common/duckdb_api.hpp"
#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "common/expected.hpp"
#include "common/held_duckdb.hpp"
#include "common/loaded_library.hpp"
#include "common/local_file.hpp"
#include "common/test_signal.hpp"
#include "values/time.hpp"

namespace pelcro::ask {

namespace {

using nlohmann::json;

// The session's memory limit, the margin, and a stack for each thread the process may run:
// DuckDB's, as many as the session runs (it starts them as its database opens), and a
// question's watchdog beside them.
std::uint64_t process_memory(const AskSettings& settings) {
  const std::uint64_t threads = session_threads(settings) + 1;
  std::uint64_t stacks = 0;
  std::uint64_t memory = 0;
  if (__builtin_mul_overflow(threads, std::uint64_t{kChildThreadStack}, &stacks) ||
      __builtin_add_overflow(settings.memory_limit, kMemoryMargin, &memory) ||
      __builtin_add_overflow(memory, stacks, &memory)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return memory;
}

// The least memory limit a session is given: what the session's rule gives one thread.
constexpr std::uint64_t kLeastSessionMemory = std::uint64_t{32} << 20;

// The settings fitted to what the limits on this process's memory leave it (an address-space
// limit the host set, which the process answering questions inherits): the memory limit
// lowered, and the threads if need be, so that the whole process fits. Else what is left, in
// bytes, when even the least memory limit, the margin and two threads' stacks do not fit: the
// question would only fail its allocations, or spin on them.
std::expected<AskSettings, std::uint64_t> within_limits(AskSettings settings) {
  const std::optional<std::uint64_t> left = memory_left_by_limits();
  if (!left || process_memory(settings) <= *left) return settings;
  for (std::uint64_t threads = session_threads(settings); threads >= 1; --threads) {
    const std::uint64_t fixed = kMemoryMargin + (threads + 1) * kChildThreadStack;
    if (*left >= fixed && *left - fixed >= kLeastSessionMemory) {
      settings.memory_limit = std::min(settings.memory_limit, *left - fixed);
      settings.threads = static_cast<std::uint32_t>(threads);
      return settings;
    }
  }
  return std::unexpected(*left);
}

// Under a limit on the process's memory, it is replaced once it has answered: what DuckDB's
// allocator keeps mapped after one question would be taken from what the next is fitted to.
std::uint64_t retire_above() { return memory_left_by_limits() ? 0 : kRetireAbove; }

std::string out_of_memory_words(std::uint64_t bytes) {
  return fmt::format("out of memory: it needed more than the {} MiB its process may hold",
                     format_thousands(bytes >> 20));
}

// The least a process answering questions can run in: the least memory limit, the margin and
// the stacks of one thread of DuckDB's and the watchdog.
constexpr std::uint64_t kLeastProcessMemory =
    kLeastSessionMemory + kMemoryMargin + 2 * std::uint64_t{kChildThreadStack};

// Refused before anything starts, since what the limits leave is short of that least.
std::string not_fitted_words(std::uint64_t left) {
  return fmt::format(
      "out of memory: nothing was run, since it needs at least {} MiB, more than the {} MiB its "
      "process may hold",
      format_thousands(kLeastProcessMemory >> 20), format_thousands(left >> 20));
}

// The sentence (lower case, no final period) of a process that ended without its reply.
std::string failure_words(const ChildFailure& failure, const AskSettings& settings) {
  switch (failure.end) {
    case ChildEnd::OutOfMemory: return out_of_memory_words(process_memory(settings));
    case ChildEnd::Killed:
      if (failure.peak_bytes == 0) return "the process running it was killed from outside";
      return fmt::format(
          "the process running it was killed from outside while it held {} MiB, short of the {} "
          "MiB it may hold",
          format_thousands(failure.peak_bytes >> 20),
          format_thousands(process_memory(settings) >> 20));
    case ChildEnd::NotAlone:
      return fmt::format(
          "no process was started to run it: the server had {} threads, and starts one only "
          "while it has a single thread",
          failure.threads);
    case ChildEnd::Crashed:
      return fmt::format("the process running it ended by signal {} before answering",
                         failure.signal);
    case ChildEnd::TooLarge:
      return fmt::format("its answer passed the {} MiB an answer may hold", kReplyCap >> 20);
    case ChildEnd::NotStarted:
      return fmt::format("no process could be started to run it: {}", std::strerror(failure.error));
    case ChildEnd::TimedOut:
    case ChildEnd::Cancelled:
    case ChildEnd::NoReply: break;
  }
  return "the process running it ended before answering";
}

std::string relations_unread(std::string_view run, std::string_view why) {
  return fmt::format("the relations of run {} could not be read: {}", run, why);
}

constexpr std::string_view kUnreadable =
    "the process running it gave an answer that could not be read";

std::string cbor(const json& value) {
  std::string bytes;
  json::to_cbor(value, bytes);
  return bytes;
}

std::string error_reply(std::string_view text) { return cbor(json{{"error", text}}); }

std::string work_reply(const QuestionWork& work) {
  json scan = json::array();
  for (const auto& [name, rows] : work.scan) scan.push_back(json::array({name, rows}));
  json rows = json::array();
  for (const auto& row : work.rows.rows) {
    json cells = json::array();
    for (const auto& cell : row) cells.push_back(cell ? json(*cell) : json(nullptr));
    rows.push_back(std::move(cells));
  }
  return cbor(json{{"end", static_cast<int>(work.end)},
                   {"why", work.why},
                   {"excerpt", work.excerpt},
                   {"scan", std::move(scan)},
                   {"scan_rows", work.scan_rows},
                   {"columns", work.rows.columns},
                   {"rows", std::move(rows)},
                   {"total", work.rows.total},
                   {"cut", work.rows.cut},
                   {"items", work.items ? json(*work.items) : json(nullptr)}});
}

// The reply as a value, or none when it is not one this program writes.
std::optional<json> read_reply(const std::string& bytes) {
  json reply = json::from_cbor(bytes, true, false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  return reply;
}

QuestionWork refused_work(std::string why) {
  QuestionWork work;
  work.why = ask_error_text(QueryFailed{std::move(why)});
  return work;
}

// The reply's members, read with nlohmann's checked access: a member missing or of another
// type throws, and is caught here.
std::expected<QuestionWork, CoreError> read_work(const json& reply) {
  try {
    if (const auto error = reply.find("error"); error != reply.end()) {
      return std::unexpected(CoreError::duckdb(error->get<std::string>()));
    }
    QuestionWork work;
    const int end = reply.at("end").get<int>();
    if (end < static_cast<int>(WorkEnd::Refused) || end > static_cast<int>(WorkEnd::Answered)) {
      return refused_work(std::string(kUnreadable));
    }
    work.end = static_cast<WorkEnd>(end);
    work.why = reply.at("why").get<std::string>();
    work.excerpt = reply.at("excerpt").get<std::string>();
    for (const json& entry : reply.at("scan")) {
      work.scan.emplace_back(entry.at(0).get<std::string>(), entry.at(1).get<std::uint64_t>());
    }
    work.scan_rows = reply.at("scan_rows").get<std::uint64_t>();
    work.rows.columns = reply.at("columns").get<std::vector<std::string>>();
    for (const json& row : reply.at("rows")) {
      std::vector<std::optional<std::string>> cells;
      for (const json& cell : row) {
        cells.push_back(cell.is_null() ? std::nullopt
                                       : std::optional<std::string>(cell.get<std::string>()));
      }
      work.rows.rows.push_back(std::move(cells));
    }
    work.rows.total = reply.at("total").get<std::uint64_t>();
    work.rows.cut = reply.at("cut").get<std::uint64_t>();
    if (const json& items = reply.at("items"); !items.is_null()) {
      work.items = items.get<std::uint64_t>();
    }
    return work;
  } catch (const json::exception&) {
    return refused_work(std::string(kUnreadable));
  }
}

json write_runs(std::span<const AskedRun> runs) {
  json out = json::array();
  for (const AskedRun& run : runs) {
    json inputs = json::array();
    for (const InputFile& input : run.relations) {
      inputs.push_back(json::array({input.name, input.path.string()}));
    }
    json unavailable = json::array();
    for (const UnavailableRelation& relation : run.unavailable) {
      unavailable.push_back(json::array({relation.name, relation.reason}));
    }
    out.push_back({{"run", run.run},
                   {"results", run.results ? json(run.results->string()) : json(nullptr)},
                   {"inputs", std::move(inputs)},
                   {"unavailable", std::move(unavailable)}});
  }
  return out;
}

// The runs as the session reads them: only what open_ask_session takes is sent.
std::vector<AskedRun> read_runs(const json& runs) {
  std::vector<AskedRun> out;
  for (const json& entry : runs) {
    AskedRun run;
    run.run = entry.at("run").get<std::string>();
    if (const json& results = entry.at("results"); !results.is_null()) {
      run.results = std::filesystem::path(results.get<std::string>());
    }
    for (const json& input : entry.at("inputs")) {
      run.relations.push_back(
          {input.at(0).get<std::string>(), std::filesystem::path(input.at(1).get<std::string>())});
    }
    for (const json& relation : entry.at("unavailable")) {
      run.unavailable.push_back(
          {relation.at(0).get<std::string>(), relation.at(1).get<std::string>()});
    }
    out.push_back(std::move(run));
  }
  return out;
}

json write_settings(const AskSettings& settings) {
  return {{"memory_limit", settings.memory_limit},
          {"threads", settings.threads ? json(*settings.threads) : json(nullptr)},
          {"temporary_directory", settings.temporary_directory
                                      ? json(settings.temporary_directory->string())
                                      : json(nullptr)}};
}

AskSettings read_settings(const json& settings) {
  AskSettings out;
  out.memory_limit = settings.at("memory_limit").get<std::uint64_t>();
  if (const json& threads = settings.at("threads"); !threads.is_null()) {
    out.threads = threads.get<std::uint32_t>();
  }
  if (const json& folder = settings.at("temporary_directory"); !folder.is_null()) {
    out.temporary_directory = std::filesystem::path(folder.get<std::string>());
  }
  return out;
}

// The question's work over the runs (the asked run first), done here, in the process
// answering questions, and nowhere else. Fails only when the session cannot be built.
std::expected<QuestionWork, CoreError> work_question(std::span<const AskedRun> runs,
                                                     std::string_view query,
                                                     std::uint64_t threshold,
                                                     const AskSettings& settings,
                                                     CatalogChecks& checks) {
  auto session = open_ask_session(runs, settings, &checks);
  if (!session) return forward_error(session);

  QuestionWork work;
  auto read = check_question(query, *session);
  if (!read) {
    work.why = refusal_text(read.error());
    return work;
  }
  for (const std::string& name : *read) {
    const Relation* relation = session->relation(name);
    const std::uint64_t rows = relation != nullptr ? relation->rows : 0;
    work.scan.emplace_back(name, rows);
    // A scan past 2^64 rows is past any threshold.
    if (__builtin_add_overflow(work.scan_rows, rows, &work.scan_rows)) {
      work.scan_rows = std::numeric_limits<std::uint64_t>::max();
    }
  }
  if (work.scan_rows > threshold) {
    work.end = WorkEnd::Estimated;
    return work;
  }

  // Nothing raises it: the process is ended at the deadline, or at the host's cancel, instead.
  const std::atomic<bool> never = false;
  auto rows = run_question(*session, query, never);
  if (!rows) {
    if (std::holds_alternative<QueryCancelled>(rows.error())) {
      work.end = WorkEnd::Cancelled;
    } else {
      work.why = ask_error_text(rows.error());
      if (const auto* failed = std::get_if<QueryFailed>(&rows.error())) {
        work.excerpt = failed->excerpt;
      }
    }
    return work;
  }
  work.end = WorkEnd::Answered;
  if (has_item_column(rows->columns) && runs.size() == 1) {
    // An item column that does not list (its values are not ids) only leaves no item set.
    if (auto count = question_items(*session, query)) work.items = *count;
  }
  work.rows = std::move(*rows);
  return work;
}

// How long opening the file and closing it again took, whether DuckDB opened it or not, and
// which file it was: the results reader's open, made here where it can be stopped, of the file
// found at the path when it was looked at, which the server compares with its own.
json timed_open(const std::filesystem::path& resolved) {
  signal_test("open");
  const auto began = std::chrono::steady_clock::now();
  json reply = json::object();
  {
    auto found = hold_duckdb_file(resolved);
    if (found) {
      const FileIdentity& identity = found->file.identity;
      reply["device"] = static_cast<std::uint64_t>(identity.device);
      reply["inode"] = static_cast<std::uint64_t>(identity.inode);
      reply["size"] = identity.size;
      reply["modified_ns"] = identity.modified_ns;
      auto database = open_held_duckdb(found->held);
    }
  }
  reply["took_ns"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
          .count();
  return reply;
}

// The file a trial's reply says it opened; none when it found none.
std::optional<FileIdentity> opened_file(const json& reply) {
  try {
    if (!reply.contains("inode")) return std::nullopt;
    return FileIdentity{static_cast<dev_t>(reply.at("device").get<std::uint64_t>()),
                        static_cast<ino_t>(reply.at("inode").get<std::uint64_t>()),
                        reply.at("size").get<std::int64_t>(),
                        reply.at("modified_ns").get<std::int64_t>()};
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// What the process does with a request: a question's work, a run's relation lines, or a
// file's open timed.
std::string answer_request(std::string_view bytes, CatalogChecks& checks) {
  const json request = json::from_cbor(bytes, true, false);
  if (request.is_discarded() || !request.is_object())
    return error_reply("the request could not be read");
  try {
    if (request.at("do").get<std::string>() == "open") {
      return cbor(timed_open(request.at("path").get<std::string>()));
    }
    const std::vector<AskedRun> runs = read_runs(request.at("runs"));
    // Fitted here, to what this process has mapped by now.
    const auto settings = within_limits(read_settings(request.at("settings")));
    if (request.at("do").get<std::string>() == "relations") {
      if (runs.size() != 1) return error_reply("the request could not be read");
      if (!settings) {
        return error_reply(relations_unread(runs.front().run, not_fitted_words(settings.error())));
      }
      signal_test("relations");
      auto session = open_ask_session(runs, *settings, &checks);
      return session ? cbor(json{{"lines", relation_lines(*session)}})
                     : error_reply(describe_error(session.error()));
    }
    if (!settings) return work_reply(refused_work(not_fitted_words(settings.error())));
    auto work = work_question(runs, request.at("query").get<std::string>(),
                              request.at("threshold").get<std::uint64_t>(), *settings, checks);
    return work ? work_reply(*work) : error_reply(describe_error(work.error()));
  } catch (const json::exception&) {
    return error_reply("the request could not be read");
  } catch (const LibraryUnavailable& missing) {
    // A question's text beyond ASCII needs ICU, which this process loads itself when the
    // server had not yet.
    return error_reply(missing.sentence());
  }
}

// DuckDB's library, loaded in this process before the process answering questions is made,
// so that every such process shares the one loaded copy instead of loading it again; the
// failure to load it is the session's failure.
std::optional<CoreError> duckdb_unloaded() {
  if (auto api = load_duckdb_api(); !api) return CoreError::duckdb(api.error().message);
  return std::nullopt;
}

}  // namespace

// The files the process found free of views and macros are remembered for its later requests.
// The parent's copy stays empty: each process forked starts with none, and adds to its own.
QuestionProcess::QuestionProcess()
    : worker_([checks = std::make_shared<CatalogChecks>()](std::string_view bytes) {
        return answer_request(bytes, *checks);
      }) {}

void QuestionProcess::watch(int fd, std::function<WatchVerdict()> on_watch, int hangup,
                            std::function<void()> handed_back) {
  watch_ = fd;
  on_watch_ = std::move(on_watch);
  hangup_ = hangup;
  handed_back_ = std::move(handed_back);
}

std::expected<ChildReply, ChildFailure> QuestionProcess::call(const std::string& request,
                                                              const QuestionBounds& bounds) {
  // The call forks the process when none is running. Fork copies only this thread, and it is
  // the only one the server has here: the gate serves one call at a time, DuckDB's workers
  // and a question's watchdog exist only inside an ask session, which lives only in the
  // forked process, and the results reader opens its databases with one thread, which starts
  // no pool, and joins the watch on its statements' time when it closes each connection. The
  // message loop's watch of the host's input runs a thread while a call runs in the server; it
  // is joined when the watch is first asked, below, and started again only once the wait hands
  // the input back, after it; the watch is set whenever that thread can exist.
  const bool watched = watch_ >= 0 && on_watch_;
  auto reply = [&]() -> std::expected<ChildReply, ChildFailure> {
    // A cancel already read before the request goes (with the call that it cancels) is not
    // made readable again.
    if (watched && on_watch_() == WatchVerdict::Cancel) {
      return std::unexpected(ChildFailure{.end = ChildEnd::Cancelled});
    }
    return worker_.call(request, ChildBounds{.deadline = bounds.deadline,
                                             .memory = process_memory(bounds.settings),
                                             .reply_cap = kReplyCap,
                                             .retire_above = retire_above(),
                                             .watch = watched ? watch_ : -1,
                                             .on_watch = watched ? on_watch_ : nullptr,
                                             .hangup = hangup_});
  }();
  if (watched && handed_back_) handed_back_();
  if (const std::uint64_t peak = reply ? reply->peak_bytes : reply.error().peak_bytes; peak > 0) {
    peak_bytes_ = peak;
  }
  return reply;
}

std::expected<QuestionWork, CoreError> QuestionProcess::work(std::span<const AskedRun> runs,
                                                             std::string_view query,
                                                             std::uint64_t threshold,
                                                             const QuestionBounds& bounds) {
  if (auto unloaded = duckdb_unloaded()) return std::unexpected(std::move(*unloaded));
  const std::string request = cbor(json{{"do", "question"},
                                        {"runs", write_runs(runs)},
                                        {"query", query},
                                        {"threshold", threshold},
                                        {"settings", write_settings(bounds.settings)}});
  auto reply = call(request, bounds);
  if (!reply) {
    // Only the host's cancel is the cancelled note; the deadline says which bound it kept.
    QuestionWork work;
    if (reply.error().end == ChildEnd::Cancelled) {
      work.end = WorkEnd::Cancelled;
      return work;
    }
    if (reply.error().end == ChildEnd::TimedOut) {
      work.why = bounds.past_deadline;
      return work;
    }
    return refused_work(failure_words(reply.error(), bounds.settings));
  }
  const std::optional<json> read = read_reply(reply->bytes);
  if (!read) return refused_work(std::string(kUnreadable));
  return read_work(*read);
}

OpenTrial QuestionProcess::try_open(const DuckDbFile& file,
                                    std::chrono::steady_clock::time_point deadline) {
  // Without DuckDB the open in the server fails at once, with the sentence naming the library.
  if (duckdb_unloaded()) return OpenTrial{.end = OpenTrial::End::Opened, .opened = file.identity};
  const std::string request = cbor(json{{"do", "open"}, {"path", file.resolved.string()}});
  const QuestionBounds bounds{.deadline = deadline};
  auto reply = call(request, bounds);
  if (!reply && reply.error().end == ChildEnd::TimedOut) {
    return OpenTrial{.end = OpenTrial::End::TimedOut};
  }
  if (!reply && reply.error().end == ChildEnd::Cancelled) {
    return OpenTrial{.end = OpenTrial::End::Cancelled};
  }
  if (!reply) {
    return OpenTrial{.end = OpenTrial::End::Failed,
                     .why = failure_words(reply.error(), bounds.settings)};
  }
  const std::optional<json> read = read_reply(reply->bytes);
  if (!read || !read->contains("took_ns") || !read->at("took_ns").is_number_unsigned()) {
    return OpenTrial{.end = OpenTrial::End::Failed, .why = std::string(kUnreadable)};
  }
  return OpenTrial{.end = OpenTrial::End::Opened,
                   .took = std::chrono::nanoseconds(read->at("took_ns").get<std::int64_t>()),
                   .opened = opened_file(*read)};
}

std::expected<std::vector<std::string>, CoreError> QuestionProcess::relation_lines(
    const AskedRun& run, const QuestionBounds& bounds) {
  if (auto unloaded = duckdb_unloaded()) return std::unexpected(std::move(*unloaded));
  const std::string request = cbor(json{{"do", "relations"},
                                        {"runs", write_runs(std::span<const AskedRun>(&run, 1))},
                                        {"settings", write_settings(bounds.settings)}});
  auto reply = call(request, bounds);
  if (!reply && reply.error().end == ChildEnd::TimedOut) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "the relations of run {} were not listed: reading them passed the time this call may "
        "take",
        run.run)));
  }
  if (!reply && reply.error().end == ChildEnd::Cancelled) {
    return std::unexpected(CoreError::refusal(std::string(kCancelledNote)));
  }
  const auto unread = [&](std::string_view why) {
    return CoreError::duckdb(relations_unread(run.run, why));
  };
  if (!reply) return std::unexpected(unread(failure_words(reply.error(), bounds.settings)));
  const std::optional<json> read = read_reply(reply->bytes);
  if (!read) return std::unexpected(unread(kUnreadable));
  try {
    if (const auto error = read->find("error"); error != read->end()) {
      return std::unexpected(CoreError::duckdb(error->get<std::string>()));
    }
    return read->at("lines").get<std::vector<std::string>>();
  } catch (const json::exception&) {
    return std::unexpected(unread(kUnreadable));
  }
}

}  // namespace pelcro::ask
