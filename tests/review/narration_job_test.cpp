/*
 * Checks the job that turns an item's payload into a model request: its fixed record, the fields
 * that enter the digest, and the grammar that restricts the reply. template_fields compares
 * version and field names with the job's template before it returns anything, treated_value
 * reshapes a single value as its field's treatment asks, and reply_grammar builds its rules from
 * the payload's reason code and evidence ids.
 */
#include "review/narration_job.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace pelcro::review {
namespace {

const nlohmann::json kPayload = {
    {"reason", {{"code", "value_differs"}, {"sentence", "The amount differs."}}},
    {"sides", {"BANK", "GL"}},
    {"evidence",
     {{{"id", "e1"}, {"label", "reason"}, {"text", "The amount differs."}},
      {{"id", "e2"}, {"label", "amount on BANK"}, {"text", "12.50"}}}},
};

TEST(NarrateBreakJob, IsTheFixedJobRecord) {
  const ModelJob& job = narrate_break_job();
  EXPECT_EQ(job.name, "narrate-break");
  EXPECT_EQ(job.fields.version, 2u);
  ASSERT_EQ(job.fields.fields.size(), 3u);
  EXPECT_EQ(job.fields.fields[0].name, "reason");
  EXPECT_EQ(job.fields.fields[1].name, "sides");
  EXPECT_EQ(job.fields.fields[2].name, "evidence");
  for (const TemplateField& field : job.fields.fields)
    EXPECT_EQ(field.treatment, FieldTreatment::as_is);
  EXPECT_EQ(job.first, 1u);
  EXPECT_EQ(job.second, 320u);
  EXPECT_TRUE(job.list.empty());
  EXPECT_TRUE(job.flag);
  EXPECT_FALSE(job.prompt.empty());
  EXPECT_EQ(job.grammar, &reply_grammar);

  // With each field treated as_is, the payload must come back unchanged.
  auto fields = template_fields(job, 2, kPayload);
  ASSERT_TRUE(fields) << describe_error(fields.error());
  EXPECT_EQ(*fields, kPayload);
}

constexpr std::array<TemplateField, 2> kTwoFields = {{{.name = "reason"}, {.name = "sides"}}};
// The template lacks evidence, which kPayload has, so that payload is one field too many for this
// job.
constexpr ModelJob kSmallJob = {.name = "small", .fields = {.fields = kTwoFields, .version = 2}};

TEST(TemplateFields, CheckTheVersionThenThePayloadsFieldsThenTheTemplates) {
  // This payload also has the surplus evidence field, yet the version is what gets reported, so
  // that check comes first.
  auto version = template_fields(kSmallJob, 3, kPayload);
  ASSERT_FALSE(version);
  EXPECT_EQ(describe_error(version.error()),
            "payload built for template version 3; job `small` is at 2");

  auto extra = template_fields(kSmallJob, 2, kPayload);
  ASSERT_FALSE(extra);
  EXPECT_EQ(describe_error(extra.error()),
            "field `evidence` is not in the template for job `small`");

  auto missing = template_fields(kSmallJob, 2, nlohmann::json{{"sides", {"L", "R"}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe_error(missing.error()),
            "field `reason` of job `small`'s template is missing from the payload");
  EXPECT_FALSE(missing.error().is_refusal());
}

TEST(FieldTreatments, ShapeTheValueThatEntersTheDigest) {
  const nlohmann::json value = {
      {"n", -12.5}, {"k", 7}, {"t", "INV-2024/07a Été"}, {"l", {nullptr, true, "x"}}};
  EXPECT_EQ(treated_value({.name = "f", .treatment = FieldTreatment::as_is}, value), value);
  EXPECT_EQ(treated_value({.name = "f", .treatment = FieldTreatment::skeleton}, value),
            (nlohmann::json{
                {"n", "number"}, {"k", "number"}, {"t", "text"}, {"l", {"null", "bool", "text"}}}));
  // Digits become 9, capitals A and small letters a, while punctuation and spaces stay. Numbers
  // turn into text, -12.5 into "-99.9"; null and booleans pass through. É counts as one capital
  // letter, so masking goes by character and not by byte.
  EXPECT_EQ(
      treated_value({.name = "f", .treatment = FieldTreatment::masked}, value),
      (nlohmann::json{
          {"n", "-99.9"}, {"k", "9"}, {"t", "AAA-9999/99a Aaa"}, {"l", {nullptr, true, "a"}}}));

  // Null counts 0, objects and arrays count their entries, and other values count 1, so "text"
  // gives 1 and not its length 4.
  const FieldTreatment size = FieldTreatment::size_only;
  EXPECT_EQ(treated_value({.name = "f", .treatment = size}, nullptr), 0);
  EXPECT_EQ(treated_value({.name = "f", .treatment = size}, value), 4);
  EXPECT_EQ(treated_value({.name = "f", .treatment = size}, nlohmann::json::array({1, 2, 3})), 3);
  EXPECT_EQ(treated_value({.name = "f", .treatment = size}, "text"), 1);
  EXPECT_EQ(treated_value({.name = "f", .treatment = size}, false), 1);

  const nlohmann::json list = {"Ab1", "Cd2", "Ef3"};
  EXPECT_EQ(treated_value({.name = "f", .treatment = FieldTreatment::masked, .limit = 2}, list),
            (nlohmann::json{"Aa9", "Aa9"}));
  // A limit of 0 keeps no elements; it does not mean unlimited.
  EXPECT_EQ(treated_value({.name = "f", .treatment = FieldTreatment::masked, .limit = 0}, list),
            nlohmann::json::array());
}

TEST(ReplyGrammar, HoldsAReplyToTheCodeATextAndTheGivenIds) {
  // The code is a fixed literal and each cite must be one of the payload's ids, with at least one
  // cite required. The text is up to 599 characters without quote, backslash or newline, then one
  // of . ! ? and perhaps a closing bracket, so 1 to 601 characters in all.
  EXPECT_EQ(
      reply_grammar(kPayload),
      "root  ::= \"{\" ws \"\\\"code\\\"\" ws \":\" ws \"\\\"value_differs\\\"\" ws \",\" ws "
      "\"\\\"text\\\"\" ws \":\" ws text ws \",\" ws \"\\\"cites\\\"\" ws \":\" ws \"[\" ws id "
      "(ws \",\" ws id)* ws \"]\" ws \"}\"\n"
      "id    ::= \"\\\"e1\\\"\" | \"\\\"e2\\\"\"\n"
      "text  ::= \"\\\"\" [^\"\\\\\\n]{0,599} [.!?] \")\"? \"\\\"\"\n"
      "ws    ::= [ \\t\\n]{0,2}\n");
  // ws is the last rule, and rfind with the four padding spaces finds its definition. The 23
  // characters count \t and \n in the brackets as two each, plus the final line break.
  const std::string grammar = reply_grammar(kPayload);
  EXPECT_EQ(grammar.substr(grammar.rfind("ws    ")).size(), 23u);
}

TEST(ReplyGrammar, WithoutACodeOrIdsTheyAreEmpty) {
  // The code is a number and the evidence entry has no id. Both places then hold the literal for
  // an empty JSON string, so the rules still have a right-hand side.
  const std::string grammar =
      reply_grammar(nlohmann::json{{"reason", {{"code", 5}}}, {"evidence", {{{"label", "x"}}}}});
  EXPECT_NE(grammar.find("ws \":\" ws \"\\\"\\\"\" ws"), std::string::npos) << grammar;
  EXPECT_NE(grammar.find("id    ::= \"\\\"\\\"\"\n"), std::string::npos) << grammar;
}

}  // namespace
}  // namespace pelcro::review
