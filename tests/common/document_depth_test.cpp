// How deep a document may nest: the depth budget of declared fields and the skip of undeclared
// members' values, which a run's record reads without any limit.
#include "common/document.hpp"
#include "document_outcome.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

namespace pelcro::doc {
namespace {

constexpr ReadOptions kRunRecord{.depth = 127, .undeclared = UndeclaredDepth::unlimited};

// A record with one declared member of any shape ("v") and any number of undeclared ones.
struct Boxed {
  Value v;
};

Status read(Reader& r, Boxed& b) { return r.read_struct("struct Boxed", {field("v", b.v)}); }

// The same member behind an internal tag, so every other member is kept while the tag is sought.
constexpr std::array<std::string_view, 1> kTags{"boxed"};

struct DeepTagged {
  Value v;
};

Status read(Reader& r, DeepTagged& t) {
  return r.read_tagged("kind", "internally tagged enum Tagged", kTags,
                       [&](std::size_t, Reader& body) -> Status {
                         return body.read_struct("struct variant Tagged::Boxed", {field("v", t.v)});
                       });
}

std::string nested_deep(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += R"({"a":)";
  return out + "1" + std::string(depth, '}');
}

// Runs `f` on a thread whose stack is `bytes` long, so a reader that recursed once per level of a
// deep value would overflow it.
std::string on_small_stack(std::size_t bytes, std::function<std::string()> f) {
  struct Job {
    std::function<std::string()> f;
    std::string result;
  } job{std::move(f), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->result = j->f();
    return nullptr;
  };
  const int started = pthread_create(&thread, &attr, run, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return "thread not started";
  pthread_join(thread, nullptr);
  return job.result;
}

constexpr std::size_t kSmallStack = 256 * 1024;

TEST(DocumentDepth, DeclaredFieldsOpenAtMostTheBudget) {
  // 127 open at once, the outermost counted; the 128th is refused at its bracket.
  EXPECT_EQ(outcome<Boxed>(R"({"v": )" + nested_deep(126) + "}", kRunRecord), "ok");
  EXPECT_EQ(outcome<Boxed>(R"({"v": )" + nested_deep(127) + "}", kRunRecord),
            "recursion limit exceeded at line 1 column 133");
  EXPECT_TRUE(parse_value(nested_deep(127), kRunRecord));
  EXPECT_EQ(parse_value(nested_deep(128), kRunRecord).error().text(),
            "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_value(nested_objects(128), kRunRecord).error().text(),
            "recursion limit exceeded at line 1 column 636");
  // Other documents keep 128.
  EXPECT_EQ(outcome<Boxed>(R"({"v": )" + nested_deep(127) + "}", {}), "ok");
  EXPECT_EQ(outcome<Boxed>(R"({"v": )" + nested_deep(128) + "}", {}),
            "recursion limit exceeded at line 1 column 134");
}

TEST(DocumentDepth, UndeclaredValuesAreSkippedAtAnyDepthWithoutStack) {
  const std::string deep = nested_deep(1'000'000);
  const std::string text =
      R"({"x": )" + deep + R"(, "v": 1, "y": )" + nested_objects(1'000'000) + "}";
  EXPECT_EQ(on_small_stack(kSmallStack, [&] { return outcome<Boxed>(text, kRunRecord); }), "ok");
  // Faults deep inside a skipped value are still found and placed.
  EXPECT_EQ(on_small_stack(kSmallStack,
                           [&] {
                             return outcome<Boxed>(
                                 R"({"v": 1, "x": )" + std::string(1'000'000, '['), kRunRecord);
                           }),
            "EOF while parsing a list at line 1 column 1000014");
  EXPECT_EQ(on_small_stack(kSmallStack,
                           [&] {
                             return outcome<Boxed>(
                                 R"({"v": 1, "x": )" + std::string(500'000, '[') + "1}",
                                 kRunRecord);
                           }),
            "expected `,` or `]` at line 1 column 500016");
  // By default an undeclared value counts against the limit like any other.
  EXPECT_EQ(outcome<Boxed>(R"({"v": 1, "x": )" + nested_deep(128) + "}", {}),
            "recursion limit exceeded at line 1 column 142");
}

TEST(DocumentDepth, ValuesKeptForLaterStayLimited) {
  // While the tag is sought, the other members are kept, and so count against the budget.
  EXPECT_EQ(outcome<DeepTagged>(R"({"v": 1, "kind": "boxed", "x": )" + nested_deep(126) + "}",
                                kRunRecord),
            "ok");
  EXPECT_EQ(outcome<DeepTagged>(R"({"v": 1, "kind": "boxed", "x": )" + nested_deep(127) + "}",
                                kRunRecord),
            "recursion limit exceeded at line 1 column 158");
  // So do elements a caller leaves unread: only undeclared members are unlimited.
  auto first_only = [](std::string_view text) {
    auto got = read_document(
        text,
        [](Reader& r) -> std::expected<bool, JsonError> {
          bool first = false;
          auto s = r.read_array("a sequence", [&](std::size_t i) -> Status {
            if (i == 0) return read(r, first);
            return {};
          });
          if (!s) return std::unexpected(s.error());
          return first;
        },
        kRunRecord);
    return got ? "ok" : got.error().text();
  };
  EXPECT_EQ(first_only("[true, " + nested_deep(126) + "]"), "ok");
  EXPECT_EQ(first_only("[true, " + nested_deep(127) + "]"),
            "recursion limit exceeded at line 1 column 134");
}

}  // namespace
}  // namespace pelcro::doc
