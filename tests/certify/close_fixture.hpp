#pragma once
// A temporary workspace with its read-only control store open, a clock the test sets and a
// local zone, seen through the narrow context the close reads a workspace by; and the texts of
// results, for comparing with the messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "certify/zones.hpp"
#include "common/errors.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"
#include "support/case_name.hpp"
#include "support/close_rows.hpp"
#include "support/open_store.hpp"
#include "support/workspace_builder.hpp"
#include "values/time.hpp"

namespace pelcro::certify::testing {

using namespace pelcro::testing;

inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// The instant of a day's midnight in UTC plus some hours.
inline Instant at_day(std::string_view day, std::int64_t hours = 12) {
  return Instant{parse_day(day)->days * kMicrosPerDay + hours * 3'600'000'000};
}

// "ok" for a success, else the error's text (with its position for a JSON error).
template <class T>
std::string outcome(const std::expected<T, CoreError>& result) {
  return result ? std::string("ok") : describe_error(result.error());
}

template <class T>
std::string outcome(const std::expected<T, JsonError>& result) {
  return result ? std::string("ok") : result.error().text();
}

// The text with its first `from` replaced by `to`.
inline std::string edited(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("the text has no such part");
  return text.replace(at, from.size(), to);
}

// A case of a document reader's table: the text, and "ok" or the whole error text.
struct DocumentCase {
  const char* name;
  std::string text;
  std::string expected;
};

inline void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.text; }

class CloseTest : public ::testing::Test {
 protected:
  void set_today(std::string_view day, std::int64_t hours = 12) { clock.set(at_day(day, hours)); }
  WorkspaceContext context() { return {ws.folder(), ro, clock}; }

  WorkspaceBuilder ws;
  ControlStore ro = open_store(ws, OpenMode::ReadOnly);
  FixedClock clock{at_day("2026-02-10")};
  LocalZone zone;  // UTC unless a test names one
};

// Sets TZ for one test (none unsets it) and puts back what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", value, 1);
    }
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace pelcro::certify::testing
