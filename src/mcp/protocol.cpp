#include "mcp/protocol.hpp"

#include "common/compact_json.hpp"
#include "common/errors.hpp"
#include "common/loaded_library.hpp"
#include "common/text.hpp"
#include "mcp/call_watch.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/host_text.hpp"
#include "mcp/tool_call.hpp"
#include "mcp/tools_list_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pelcro::mcp {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-11-25", "2025-06-18",
                                                               "2024-11-05"};

// Line and column (1-based, in bytes as the JSON reader counts them) of the byte after `offset`
// bytes.
JsonError positioned(std::string description, std::string_view text, std::size_t offset) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  const std::size_t scanned = std::min(offset, text.size());
  for (std::size_t i = 0; i < scanned; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{std::move(description), line, offset - line_start};
}

// Follows a JSON text a character at a time, to tell what lies inside its strings.
class StringsOfText {
 public:
  // Whether `c` lies inside a string, its closing quote included; an opening quote does not,
  // and starts one.
  bool inside(char c) {
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') in_string_ = false;
      return true;
    }
    if (c == '"') in_string_ = true;
    return false;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// The byte offset just past the first bracket that opens a level deeper than the limit.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  StringsOfText strings;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.inside(c) || c == '"') {
      continue;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxMessageDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

// The 1-based offset of the token past the limit: a string or key, a bracket or brace that opens,
// or the first character of a number or literal.
std::size_t too_many_offset(std::string_view text) {
  std::size_t tokens = 0;
  StringsOfText strings;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.inside(c)) continue;
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' ||
                      c == '.' || c == 'E';
    const bool starts = c == '"' || c == '[' || c == '{' || (word && !in_word);
    in_word = word;
    if (starts && ++tokens > kMaxMessageTokens) return i + 1;
  }
  return text.size();
}

// The library's own words, without its "[json.exception.…] " tag and "parse error at …: " prefix,
// since the position is written our own way.
std::string reader_words(const std::string& what) {
  std::string_view w = what;
  if (w.starts_with("[json.exception.")) {
    if (const auto close = w.find("] "); close != std::string_view::npos)
      w.remove_prefix(close + 2);
  }
  if (w.starts_with("parse error")) {
    if (const auto colon = w.find(": "); colon != std::string_view::npos)
      w.remove_prefix(colon + 2);
  }
  return std::string(w);
}

// The library's error for a number past the double's range.
constexpr int kNumberOverflow = 406;

// The library's words quote the token it stopped in, which may be most of the line: it is
// shown cut to what an error shows of the host's text.
std::string with_token_cut(std::string words, const std::string& token) {
  const std::string_view shown = host_text(token);
  if (shown.size() == token.size()) return words;
  if (const auto at = words.find("'" + token + "'"); at != std::string::npos)
    words.replace(at + 1, token.size(), shown);
  return words;
}

// The line with every number past the double's range, which the library cannot hold, written
// as null and as many spaces as the rest of it: a value no id or argument takes, at the same
// offsets, so a later fault is placed where it stands.
std::string without_overflowing_numbers(std::string_view line) {
  std::string held(line);
  StringsOfText strings;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const char c = held[i];
    if (strings.inside(c) || c == '"') continue;
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i + 1;
    while (end < held.size() &&
           (std::isdigit(static_cast<unsigned char>(held[end])) || held[end] == '.' ||
            held[end] == 'e' || held[end] == 'E' || held[end] == '+' || held[end] == '-'))
      ++end;
    const std::string number = held.substr(i, end - i);
    // The shortest number past the range, 1e309, is longer than null.
    if (std::isinf(std::strtod(number.c_str(), nullptr)) && number.size() >= 4)
      held.replace(i, number.size(), "null" + std::string(number.size() - 4, ' '));
    i = end - 1;
  }
  return held;
}

// Builds the document from the library's reader events as its own parser would (a repeated key
// keeps its last value), but stops at the depth and token limits and keeps the fault's position
// instead of throwing.
class BoundedReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit BoundedReader(json& result) : result_(result) {}

  bool null() { return count() && add(nullptr); }
  bool boolean(bool v) { return count() && add(v); }
  bool number_integer(number_integer_t v) { return count() && add(v); }
  bool number_unsigned(number_unsigned_t v) { return count() && add(v); }
  bool number_float(number_float_t v, const string_t&) { return count() && add(v); }
  bool string(string_t& v) { return count() && add(std::move(v)); }
  bool binary(binary_t& v) { return count() && add(json(std::move(v))); }
  bool key(string_t& v) {
    if (!count()) return false;
    member_ = &(*open_.back())[std::move(v)];
    return true;
  }
  bool start_object(std::size_t) { return count() && enter(json::object()); }
  bool start_array(std::size_t) { return count() && enter(json::array()); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t position, const std::string& last_token, const json::exception& ex) {
    fault_ = {with_token_cut(reader_words(ex.what()), last_token), position};
    overflow_ = ex.id == kNumberOverflow;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  // A number past the double's range ended the reading.
  bool overflow() const { return overflow_; }
  bool too_many() const { return too_many_; }
  const std::pair<std::string, std::size_t>& fault() const { return fault_; }

 private:
  // Where the next value goes: the whole document, the end of the open array, or the member
  // the last key named.
  json* place(json value) {
    if (open_.empty()) {
      result_ = std::move(value);
      return &result_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool add(json value) {
    place(std::move(value));
    return true;
  }
  bool enter(json container) {
    if (open_.size() >= kMaxMessageDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool leave() {
    open_.pop_back();
    return true;
  }
  bool count() {
    if (++tokens_ <= kMaxMessageTokens) return true;
    too_many_ = true;
    return false;
  }

  json& result_;
  // The arrays and objects open, outermost first. Only the innermost takes new values, and
  // what it moves as it grows is closed already, so every pointer here stays good.
  std::vector<json*> open_;
  json* member_ = nullptr;
  bool too_deep_ = false;
  std::size_t tokens_ = 0;
  bool too_many_ = false;
  bool overflow_ = false;
  std::pair<std::string, std::size_t> fault_;
};

// The library's reader skips a byte-order mark before the value and takes a NUL byte for the end
// of the input, where a message is exactly one JSON value with only white space after it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kMarkBeforeValue =
    "syntax error while parsing value - a byte-order mark stands before the value; expected '[', "
    "'{', or a literal";
constexpr std::string_view kNulAfterValue =
    "syntax error while parsing value - invalid character <U+0000> after the value; expected end "
    "of input";

// The value of a line without its line end; `overflow` is set when a number past the double's
// range stopped the reader.
std::expected<json, JsonError> read_value(std::string_view line, bool& overflow) {
  json value;
  BoundedReader reader(value);
  if (json::sax_parse(line.begin(), line.end(), &reader)) {
    // Read whole, so a NUL byte the reader stopped at comes after the value (one inside it fails).
    if (const auto nul = line.find('\0'); nul != std::string_view::npos)
      return std::unexpected(positioned(std::string(kNulAfterValue), line, nul + 1));
    return value;
  }
  overflow = reader.overflow();
  if (reader.too_many())
    return std::unexpected(
        positioned(fmt::format("more than {} values and keys", kMaxMessageTokens), line,
                   too_many_offset(line)));
  if (reader.too_deep())
    return std::unexpected(positioned(fmt::format("nesting deeper than {}", kMaxMessageDepth), line,
                                      too_deep_offset(line)));
  return std::unexpected(positioned(reader.fault().first, line, reader.fault().second));
}

std::expected<json, JsonError> read_message(std::string_view line) {
  // The newline is only white space after the value; without it every fault is placed on line 1.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.starts_with(kByteOrderMark))
    return std::unexpected(positioned(std::string(kMarkBeforeValue), line, 1));
  bool overflow = false;
  auto value = read_value(line, overflow);
  if (value || !overflow) return value;
  // A line that fails again is not JSON anyway: its first fault, in the host's own bytes, says so.
  auto held = read_value(without_overflowing_numbers(line), overflow);
  return held ? held : value;
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

// The two builders that turn a session description into JSON.
void set_text(json& object, const char* key, const std::string& value) { object[key] = value; }

void set_name_and_id(json& object, const char* key, const std::string& name,
                     const std::string& id) {
  object[key] = {{"name", name}, {"id", id}};
}

std::string slot(const json& object, const char* outer, const char* inner) {
  const auto o = object.find(outer);
  if (o == object.end() || !o->is_object()) return {};
  const auto i = o->find(inner);
  return i != o->end() && i->is_string() ? i->get<std::string>() : std::string();
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

json initialize(ToolService& service, const json& id, const json& params) {
  // Recorded first, so a failure of this request still leaves the name.
  if (const json* info = member(params, "clientInfo")) {
    if (const json* name = member(*info, "name"); name && name->is_string())
      service.set_client_name(name->get_ref<const std::string&>());
  }
  std::string_view version = kProtocolVersions.front();
  if (const json* asked = member(params, "protocolVersion"); asked && asked->is_string()) {
    for (const auto known : kProtocolVersions)
      if (asked->get_ref<const std::string&>() == known) version = known;
  }
  auto described = service.describe_for_initialize();
  if (!described) return error_response(id, kInitializeFailed, described.error());

  json description = json::object();
  set_name_and_id(description, "workspace", described->workspace_name, described->workspace_id);
  set_name_and_id(description, "connection", described->connection_name, described->connection_id);
  set_text(description, "session", described->session_id);

  std::string instructions = fmt::format(
      "pelcro: the workspace “{}” (id {}), through the connection “{}” ({}). Reading is free and "
      "changes "
      "nothing. Every change is a proposal: it is recorded, and a person accepts or rejects it in "
      "pelcro; "
      "nothing sent here is applied. Breaks and runs are served in portions with the bound stated. "
      "Only this one "
      "workspace is reachable.",
      slot(description, "workspace", "name"), slot(description, "workspace", "id"),
      slot(description, "connection", "name"), slot(description, "connection", "id"));
  return result_response(id, {{"capabilities", {{"tools", {{"listChanged", false}}}}},
                              {"instructions", std::move(instructions)},
                              {"protocolVersion", version},
                              {"serverInfo", {{"name", "pelcro"}, {"version", "0.1.0"}}}});
}

json tools_list(const json& id) { return result_response(id, {{"tools", tool_list_entries()}}); }

// The tools/list answer to this id: the same reply, its "tools" written when the program was built.
struct ToolsListReply {
  json id;
};

using Reply = std::variant<json, ToolsListReply, AnsweredCall>;

// True when the message is the host's notification that it cancels the request with this id.
bool cancels(const json& message, const json& id) {
  if (member(message, "id") != nullptr) return false;
  const json* version = member(message, "jsonrpc");
  const json* method = member(message, "method");
  const json* params = member(message, "params");
  const json* request = params != nullptr ? member(*params, "requestId") : nullptr;
  return version != nullptr && *version == "2.0" && method != nullptr &&
         *method == "notifications/cancelled" && request != nullptr &&
         (request->is_string() || request->is_number_integer()) && *request == id;
}

std::optional<Reply> reply_to(ToolService& service, std::string_view line,
                              CallWatch* watch = nullptr);

// A request whose envelope holds: its parts, in the message it was read from.
struct Request {
  const json& id;
  const std::string& method;
  const json* params;  // none when the message has none
};

// A message's envelope checked: the request it makes, or what it gets instead of being served
// (an error reply, or none for a notification).
std::expected<Request, std::optional<json>> request_in(const json& message) {
  if (!message.is_object())
    return std::unexpected(error_response(nullptr, kInvalidRequest, "a message is a JSON object"));
  const json* id = member(message, "id");
  const json echoed = id ? *id : json(nullptr);
  const json* version = member(message, "jsonrpc");
  if (!version || *version != "2.0")
    return std::unexpected(error_response(echoed, kInvalidRequest, "only JSON-RPC 2.0 is spoken"));
  const json* method = member(message, "method");
  if (!method || !method->is_string())
    return std::unexpected(error_response(echoed, kInvalidRequest, "a request names a method"));
  if (!id) return std::unexpected(std::nullopt);
  if (!id->is_string() && !id->is_number_integer())
    return std::unexpected(
        error_response(nullptr, kInvalidRequest, "an id is a string or an integer"));
  return Request{*id, method->get_ref<const std::string&>(), member(message, "params")};
}

// A ping's reply, which needs nothing but its id.
json pong(const json& id) { return result_response(id, json::object()); }

// One line of reply text (not an answered call's); its keys in sorted order, as compact_json
// writes the reply.
std::string reply_line(const Reply& reply) {
  std::string bytes;
  if (const auto* listed = std::get_if<ToolsListReply>(&reply)) {
    const std::string_view tools = tools_list_text();
    bytes.reserve(tools.size() + 64);
    bytes += R"({"id":)";
    bytes += compact_json(listed->id);
    bytes += R"(,"jsonrpc":"2.0","result":{"tools":)";
    bytes += tools;
    bytes += "}}";
  } else {
    bytes = compact_json(std::get<json>(reply));
  }
  bytes.push_back('\n');
  return bytes;
}

// What a line held while a call runs is to that call: only a line within the bounds every
// message is held to is read. A ping is answered as it would be in its turn, from its line
// alone: the watch's thread asks this while the call uses the service.
HeldLine judge_held_line(std::string_view line, const json& running, std::string& reply) {
  if (line.size() > kMaxMessageBytes + 1 || !text::is_utf8(line)) return HeldLine::Later;
  const auto read = read_message(line);
  if (!read || !read->is_object()) return HeldLine::Later;
  if (!running.is_null() && cancels(*read, running)) return HeldLine::Cancels;
  const auto request = request_in(*read);
  if (!request || request->method != "ping") return HeldLine::Later;
  reply = reply_line(pong(request->id));
  return HeldLine::AnsweredNow;
}

// Whatever a handler throws ends its request with an internal error, not the session; a
// library the request needs that cannot be loaded (ICU, for a text beyond ASCII), with the
// library's sentence.
template <class Handler>
std::optional<Reply> barrier(const json& id, Handler&& handle) {
  try {
    return handle();
  } catch (const LibraryUnavailable& missing) {
    return error_response(id, kInternalError, missing.sentence());
  } catch (...) {
    return error_response(id, kInternalError, kInternalFault);
  }
}

}  // namespace

json result_response(json id, json result) {
  return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json error_response(json id, std::int64_t code, std::string_view message) {
  return {
      {"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

std::optional<json> handle_message(ToolService& service, std::string_view line) {
  std::optional<Reply> reply = reply_to(service, line);
  if (!reply) return std::nullopt;
  if (auto* listed = std::get_if<ToolsListReply>(&*reply)) return tools_list(listed->id);
  if (auto* answered = std::get_if<AnsweredCall>(&*reply)) return answered_json(*answered);
  return std::move(std::get<json>(*reply));
}

namespace {

std::optional<Reply> reply_to(ToolService& service, std::string_view line, CallWatch* watch) {
  auto read = read_message(line);
  if (!read)
    return error_response(nullptr, kParseError, fmt::format("not JSON: {}", read.error().text()));
  const auto request = request_in(*read);
  if (!request) {
    if (!request.error()) return std::nullopt;
    return *request.error();
  }

  const json& id = request->id;
  const json params = request->params ? *request->params : json::object();
  const std::string& name = request->method;
  if (name == "ping") return pong(id);
  if (name == "initialize")
    return barrier(id, [&]() -> Reply { return initialize(service, id, params); });
  if (name == "tools/list") return ToolsListReply{id};
  if (name == "tools/call") {
    std::optional<Reply> reply = barrier(id, [&]() -> Reply {
      if (watch != nullptr) watch->begin(id);
      struct Ended {
        CallWatch* watch;
        ~Ended() {
          if (watch != nullptr) watch->end();
        }
      } ended{watch};
      CallReply called = answer_tool_call(service, id, params);
      if (auto* answered = std::get_if<AnsweredCall>(&called)) return Reply(std::move(*answered));
      return Reply(std::move(std::get<json>(called)));
    });
    // The host no longer waits for it.
    if (watch != nullptr && watch->cancelled()) return std::nullopt;
    return reply;
  }
  return error_response(id, kMethodNotFound,
                        fmt::format("“{}” is not a method of this server", host_text(name)));
}

// An answer up to this size has its reply line put together and written at once, so that the
// host is woken once for it; a longer one is written in pieces as they are made, never held
// whole.
constexpr std::size_t kWrittenAtOnce = 16 * 1024;

}  // namespace

void serve(ToolService& service, ByteSource& in, ByteSink& out) {
  LineReader reader(in);
  std::optional<CallWatch> watch;
  // The service outlives the loop: it stops watching before the reader goes.
  struct Unwatched {
    ToolService& service;
    ~Unwatched() { service.watch_host({}); }
  };
  std::optional<Unwatched> unwatched;
  if (in.descriptor() >= 0) {
    watch.emplace(reader, in.descriptor(), out, judge_held_line);
    service.watch_host({.input = in.descriptor(),
                        .on_input = [&watch] { return watch->on_input(); },
                        .handed_back = [&watch] { watch->hand_back(); },
                        .output = out.descriptor(),
                        .cancelled = [&watch] { return watch->settle(); }});
    unwatched.emplace(service);
  }
  std::string line;
  std::string whole;
  for (;;) {
    std::optional<Reply> reply;
    switch (reader.next(line)) {
      case LineStatus::End: return;
      case LineStatus::TooLong:
        reply = error_response(nullptr, kParseError, "a message is at most 4 MiB");
        break;
      case LineStatus::Line:
        if (!text::is_utf8(line)) {
          reply = error_response(nullptr, kParseError, "a message is UTF-8 text");
          break;
        }
        reply = barrier(nullptr, [&]() -> std::optional<Reply> {
          if (is_blank(line)) return std::nullopt;
          return reply_to(service, line, watch ? &*watch : nullptr);
        });
        break;
    }
    // A reply given while a call ran could not be written: nor could this one. A host that
    // has stopped reading is not served further, whatever it sent before.
    if (watch && (watch->output_failed() || watch->host_gone())) return;
    if (!reply) continue;
    // An answer may run to tens of megabytes: its line is written in pieces, never held whole;
    // a short one's line is put together first (kWrittenAtOnce).
    const auto* answered = std::get_if<AnsweredCall>(&*reply);
    bool written = false;
    if (answered == nullptr) {
      written = out.write(reply_line(*reply));
    } else if (answered->answer.size() <= kWrittenAtOnce) {
      whole.clear();
      written = write_answered_line(*answered,
                                    [&](std::string_view bytes) {
                                      whole += bytes;
                                      return true;
                                    }) &&
                out.write(whole);
    } else {
      written =
          write_answered_line(*answered, [&](std::string_view bytes) { return out.write(bytes); });
    }
    if (!written || !out.flush()) return;
    reply.reset();
    service.reply_written();
  }
}

}  // namespace pelcro::mcp
