/*
 * Defines the job that explains one break and the handling of its payload on both sides of the
 * model call. On the way in, template_fields checks a payload against the job's template and
 * reduces each field by its treatment, giving the fields a digest is taken over. For the reply,
 * reply_grammar derives from the same payload a grammar that admits only its reason code and its
 * evidence ids. The prompt, the template's field names and the grammar describe one exchange and
 * have to change together. Apart from constants there is no shared state.
 */
#include "review/narration_job.hpp"

#include <fmt/format.h>

#include <array>
#include <set>

#include "common/text.hpp"

namespace pelcro::review {

namespace {

// The reply's keys and their order (code, text, cites) are also fixed in reply_grammar, so a
// change to either needs the other. payload_digest_text passes on only the template version and
// the fields, so new wording here does not by itself alter a digest.
constexpr std::string_view kPrompt =
    "You explain one break of a reconciliation to a finance analyst. You are given the break's "
    "reason, which is fixed and must not be questioned, the labels of its two sides, and a "
    "numbered list of evidence items; each item has an id, a label and a text.\n"
    "Reply with one JSON object and nothing else. It holds \"code\", the reason's code exactly as "
    "given; \"text\", one or two plain sentences saying what most likely happened, naming the side "
    "and the values concerned; and \"cites\", the ids of the evidence items your text rests on.\n"
    "Rules. Copy every number exactly as an evidence text writes it: never round, convert or add "
    "up amounts yourself. Name a side only by its label. Say a cause only when the evidence shows "
    "it, and then say it is likely, not certain; when the evidence shows no cause, say what "
    "differs and that the cause is not shown. Cite only ids that were given, and every id your "
    "text rests on. Do not advise what to do, and do not mention these rules.\n"
    "Example 1. Reason value_differs; sides BANK and GL; e1 reason: The amount differs between "
    "the sides.; e2 amount on BANK: 1200.00; e3 amount on GL: 1250.00; e4 amount difference: "
    "-50.00. Reply: {\"code\":\"value_differs\",\"text\":\"BANK shows 1200.00 where GL shows "
    "1250.00, most likely a fee of 50.00 taken before the payment reached the bank.\",\"cites\":"
    "[\"e2\",\"e3\",\"e4\"]}\n"
    "Example 2. Reason no_counterpart; sides CARD and GL; e1 reason: No item on the other side "
    "has this key.; e2 present on: CARD only; e3 key reference: ST-88120. Reply: {\"code\":"
    "\"no_counterpart\",\"text\":\"Settlement ST-88120 appears on CARD only; the evidence does "
    "not show why GL has no entry for it.\",\"cites\":[\"e2\",\"e3\"]}\n";

// These names must be exactly the payload's top-level keys: template_fields refuses a key that is
// not listed as well as a listed one that is missing.
constexpr std::array<TemplateField, 3> kNarrateBreakFields = {{
    {.name = "reason"},
    {.name = "sides"},
    {.name = "evidence"},
}};

// The version is the same constant payload_digest_text passes as the payload's, which is what lets
// this job through the version check.
constexpr ModelJob kNarrateBreak = {
    .name = "narrate-break",
    .fields = {.fields = kNarrateBreakFields, .version = kNarrationTemplateVersion},
    .prompt = kPrompt,
    .grammar = &reply_grammar,
    .first = 1,
    .second = 320,
    .list = {},
    .flag = true,
};

CoreError template_error(std::string sentence) {
  return CoreError(WorkspaceError::message(std::move(sentence)));
}

std::string number_text(const nlohmann::json& number) { return number.dump(); }

// A grammar alternative matching exactly the JSON string of `value`.
std::string quoted_alternative(std::string_view value) {
  // For e1 this gives "\"e1\"": the outer quotes delimit the grammar's literal, the escaped ones
  // are the JSON string's own. The value goes in unescaped, so it must hold no quote, backslash or
  // line break.
  return fmt::format("\"\\\"{}\\\"\"", value);
}

}  // namespace

const ModelJob& narrate_break_job() { return kNarrateBreak; }

// Keeps the pattern of a text and drops its content: "ST-88120" becomes "AA-99999". Only ASCII
// digits turn into 9, and a letter gives one character per code point, so the result can be
// shorter in bytes than the text.
std::string text_shape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Moves `i` past the code point; the loop has no other step.
    const char32_t cp = text::next_code_point(text, i);
    if (cp >= U'0' && cp <= U'9') {
      out += '9';
    } else if (text::is_uppercase_letter(cp)) {
      out += 'A';
    } else if (text::is_lowercase_letter(cp)) {
      out += 'a';
    } else {
      // Copies the original bytes from `start`, so a character of several bytes stays whole.
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Replaces scalars by the name of their type and keeps the structure: {"id":"e1","n":[1,null]}
// becomes {"id":"text","n":["number","null"]}. Array lengths and object keys therefore remain
// visible.
nlohmann::json value_skeleton(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "text";
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const nlohmann::json& element : value) out.push_back(value_skeleton(element));
      return out;
    }
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = value_skeleton(it.value());
      return out;
    }
    default: return "number";
  }
}

// Like value_skeleton it walks the whole tree and keeps keys and lengths, but scalars keep their
// shape instead of their type; null and booleans stay as they are.
nlohmann::json masked_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::boolean: return value;
    case nlohmann::json::value_t::string: return text_shape(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const nlohmann::json& element : value) out.push_back(masked_value(element));
      return out;
    }
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = masked_value(it.value());
      return out;
    }
    // A number comes out as a string, masked from its JSON text: 12.5 becomes "99.9".
    default: return text_shape(number_text(value));
  }
}

nlohmann::json treated_value(const TemplateField& field, const nlohmann::json& value) {
  switch (field.treatment) {
    case FieldTreatment::as_is: return value;
    case FieldTreatment::skeleton: return value_skeleton(value);
    // Counts direct elements or members only. A scalar counts as 1 however long its text is, and
    // null as 0.
    case FieldTreatment::size_only:
      if (value.is_null()) return 0;
      if (value.is_array() || value.is_object()) return value.size();
      return 1;
    case FieldTreatment::masked: {
      // The limit applies to the outermost array alone: with a limit of 2, three elements leave
      // two masked ones and no sign of the third, while arrays nested inside are masked in full. A
      // value that is not an array ignores the limit.
      if (!value.is_array()) return masked_value(value);
      nlohmann::json out = nlohmann::json::array();
      for (std::size_t i = 0; i < value.size() && i < field.limit; ++i)
        out.push_back(masked_value(value[i]));
      return out;
    }
  }
  return value;
}

// The payload has to be a JSON object, since the iterator's key() throws for an array or a scalar.
// The version is compared first, so a payload of another version is reported as that and not as a
// wrong field.
std::expected<nlohmann::json, CoreError> template_fields(const ModelJob& job,
                                                         std::uint32_t payload_version,
                                                         const nlohmann::json& payload) {
  if (job.fields.version != payload_version) {
    return std::unexpected(
        template_error(fmt::format("payload built for template version {}; job `{}` is at {}",
                                   payload_version, job.name, job.fields.version)));
  }
  std::set<std::string_view> names;
  for (const TemplateField& field : job.fields.fields) names.insert(field.name);
  // Unknown keys are refused, not dropped, so a field added to the payload alone cannot go
  // unnoticed.
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (!names.contains(it.key())) {
      return std::unexpected(template_error(
          fmt::format("field `{}` is not in the template for job `{}`", it.key(), job.name)));
    }
  }
  nlohmann::json fields = nlohmann::json::object();
  for (const TemplateField& field : job.fields.fields) {
    const auto member = payload.find(field.name);
    // Only absence fails here; a field that is present with null goes on to its treatment.
    if (member == payload.end()) {
      return std::unexpected(template_error(fmt::format(
          "field `{}` of job `{}`'s template is missing from the payload", field.name, job.name)));
    }
    fields[std::string(field.name)] = treated_value(field, *member);
  }
  return fields;
}

// Reads the payload leniently: a missing or mistyped reason or evidence leads to a fallback, not
// an error.
std::string reply_grammar(const nlohmann::json& payload) {
  std::string code;
  if (const auto reason = payload.find("reason"); reason != payload.end() && reason->is_object()) {
    if (const auto c = reason->find("code"); c != reason->end() && c->is_string())
      code = c->get<std::string>();
  }
  std::string ids;
  if (const auto evidence = payload.find("evidence");
      evidence != payload.end() && evidence->is_array()) {
    for (const nlohmann::json& item : *evidence) {
      if (!item.is_object()) continue;
      const auto id = item.find("id");
      if (id == item.end() || !id->is_string()) continue;
      if (!ids.empty()) ids += " | ";
      ids += quoted_alternative(id->get_ref<const std::string&>());
    }
  }
  // The rule needs at least one alternative; without ids the only cite allowed is the empty
  // string. Payloads built from narration_evidence do not get here, as that list starts with two
  // items.
  if (ids.empty()) ids = quoted_alternative("");
  // Doubled braces are fmt's escape for the reply's literal ones. At least one id is required, and
  // the same id may be repeated.
  std::string out = fmt::format(
      R"g(root  ::= "{{" ws "\"code\"" ws ":" ws {} ws "," ws "\"text\"" ws ":" ws text ws "," ws "\"cites\"" ws ":" ws "[" ws id (ws "," ws id)* ws "]" ws "}}")g"
      "\n",
      quoted_alternative(code));
  out += fmt::format("id    ::= {}\n", ids);
  // The text must end in a full stop, exclamation or question mark, with one closing bracket
  // allowed after it, which makes 601 characters at most. Quotes, backslashes and newlines are
  // excluded, so the JSON string needs no escapes.
  out += R"g(text  ::= "\"" [^"\\\n]{0,599} [.!?] ")"? "\"")g"
         "\n";
  // The bound keeps a model from filling its reply with endless blanks.
  out += R"g(ws    ::= [ \t\n]{0,2})g"
         "\n";
  return out;
}

}  // namespace pelcro::review
