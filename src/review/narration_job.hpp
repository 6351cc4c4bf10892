#pragma once
// The model job a break's narrative is written under, "narrate-break": its template (which
// payload fields enter the digest, and how), its prompt and the grammar a reply is held to.
// This program never runs the job; it rebuilds the job's request so that a narrative recorded
// for exactly that evidence can be found, which needs the template and nothing else of it.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "store/core_error.hpp"

namespace pelcro::review {

// How a template field enters the digest (stored as a signed 32-bit number).
enum class FieldTreatment : std::int32_t { as_is = -1, skeleton = 0, size_only = 1, masked = 2 };

struct TemplateField {
  std::string_view name{};
  FieldTreatment treatment = FieldTreatment::as_is;
  std::uint32_t limit = 0;  // masked only: the elements of an array kept
};

struct JobTemplate {
  std::span<const TemplateField> fields{};
  std::uint32_t version = 0;
};

using ReplyGrammar = std::string (*)(const nlohmann::json& payload);

struct ModelJob {
  std::string_view name{};
  JobTemplate fields{};  // the job's template
  std::string_view prompt{};
  ReplyGrammar grammar = nullptr;
  // Carried for the component that runs model jobs, unchanged.
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::span<const std::string_view> list{};
  bool flag = false;
};

// The payload version a narration request is built for.
inline constexpr std::uint32_t kNarrationTemplateVersion = 2;

// "narrate-break": fields reason, sides and evidence, each as_is, at template version 2.
const ModelJob& narrate_break_job();

// A value as its treatment puts it into the digest.
nlohmann::json treated_value(const TemplateField& field, const nlohmann::json& value);
// null, booleans, numbers and texts as "null", "bool", "number", "text"; arrays and objects
// keep their shape with each element or member so replaced.
nlohmann::json value_skeleton(const nlohmann::json& value);
// Texts (and numbers, written first) as their text_shape; arrays and objects element by
// element and member by member; null and booleans kept.
nlohmann::json masked_value(const nlohmann::json& value);
// ASCII digits as "9", Unicode upper-case letters as "A", lower-case as "a", all else kept:
// INV-2024/07a gives AAA-9999/99a.
std::string text_shape(std::string_view text);

// The payload checked against the job's template and each template field's treated value,
// by name: the fields object of the digest text. Fails (never for narrate-break) with
// "payload built for template version {}; job `{}` is at {}", "field `{}` is not in the template
// for job `{}`" (payload fields in key order) or "field `{}` of job `{}`'s template is missing
// from the payload" (template fields in template order).
std::expected<nlohmann::json, CoreError> template_fields(const ModelJob& job,
                                                         std::uint32_t payload_version,
                                                         const nlohmann::json& payload);

// The four-line grammar a reply to this payload is held to: its reason's code, a text of at
// most 601 characters ending a sentence, and a list of cited evidence ids.
std::string reply_grammar(const nlohmann::json& payload);

}  // namespace pelcro::review
