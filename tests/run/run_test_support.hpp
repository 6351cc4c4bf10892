#pragma once
// The run record tests' base document and its mutations: a complete "run.json" written from a
// run description, changed in one place per case (a member removed, repeated, retyped or out of
// range), then read as the program reads it.
#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "run/run_record.hpp"
#include "support/run_record_writer.hpp"

namespace pelcro::run::testing {

using ojson = nlohmann::ordered_json;

// A run with matches, two kinds of break, an exclusion and a second pass.
inline pelcro::testing::RunDescription sample_run() {
  pelcro::testing::RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched", .count = 6},
                {.code = "value_differs", .count = 1},
                {.code = "no_counterpart", .count = 2, .left = 1, .right = 0},
                {.code = "excluded_by_filter", .count = 1, .left = 2, .right = 0, .filter = 2}};
  run.exclusions = {
      {.side = 0, .expr = "amount <> 0", .filters = {{2, "bank_statement", "amount is zero"}}}};
  run.second_pass = true;
  return run;
}

// Members named "\u0001<key>" are written as "<key>", so that a member can stand twice.
inline void add_repeat(ojson& object, const std::string& key, ojson value) {
  object["\x01" + key] = std::move(value);
}

inline std::string document_text(const ojson& document) {
  std::string text = document.dump();
  for (std::size_t at = text.find("\"\\u0001"); at != std::string::npos;
       at = text.find("\"\\u0001", at)) {
    text.replace(at, 7, "\"");
  }
  return text;
}

// The letters and digits of a case's name, other runs of characters one underscore.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    bool gap = false;
    for (const char c : std::string_view(info.param.name)) {
      if (!std::isalnum(static_cast<unsigned char>(c))) {
        gap = true;
        continue;
      }
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    }
    return name;
  }
};

// One change to the base document and what reading it gives: "ok" (then `check` looks at the
// record) or the reader's description of the fault, without its position.
struct MutationCase {
  std::string name;
  std::function<void(ojson&)> change;
  std::string expected = "ok";
  std::function<void(const RunRecord&)> check = [](const RunRecord&) {};
};

inline void PrintTo(const MutationCase& c, std::ostream* os) { *os << c.name; }

// The description of the fault, or "ok".
template <class T>
std::string fault_of(const std::expected<T, JsonError>& result) {
  return result ? std::string("ok") : result.error().description;
}

// The member at a JSON pointer of the document.
inline ojson& at(ojson& document, const std::string& pointer) {
  return document[ojson::json_pointer(pointer)];
}

// Cases that change the member at `pointer`.
inline std::function<void(ojson&)> set(std::string pointer, ojson value) {
  return [pointer = std::move(pointer), value = std::move(value)](ojson& d) {
    at(d, pointer) = value;
  };
}
inline std::function<void(ojson&)> erase(std::string object, std::string key) {
  return [object = std::move(object), key = std::move(key)](ojson& d) { at(d, object).erase(key); };
}
inline std::function<void(ojson&)> repeat(std::string object, std::string key, ojson value) {
  return [object = std::move(object), key = std::move(key), value = std::move(value)](ojson& d) {
    add_repeat(at(d, object), key, value);
  };
}

// Runs a table of mutations of the sample run's record.
class RecordMutation : public ::testing::TestWithParam<MutationCase> {
 protected:
  void read_and_check() {
    ojson document = pelcro::testing::run_record_json(sample_run());
    GetParam().change(document);
    auto record = parse_run_record(document_text(document));
    ASSERT_EQ(fault_of(record), GetParam().expected);
    if (record) GetParam().check(*record);
  }
};

}  // namespace pelcro::run::testing
