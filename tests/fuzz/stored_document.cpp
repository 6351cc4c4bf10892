// Fuzzes the readers of stored documents: one input is a document, read as each typed record the
// program reads from the workspace, from its text and from the buffered value tree that tagged
// records are read through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/proposal_object.hpp"
#include "agent/proposal_request.hpp"
#include "common/document.hpp"
#include "common/json_value.hpp"
#include "run/match_plan.hpp"
#include "run/run_record.hpp"
#include "run/variance_record.hpp"
#include "staging/as_of.hpp"
#include "staging/attestation.hpp"
#include "staging/change_report.hpp"
#include "staging/coordinate.hpp"
#include "staging/corpus.hpp"
#include "staging/findings.hpp"
#include "staging/locations.hpp"
#include "staging/staged_dataset.hpp"
#include "staging/staged_version.hpp"
#include "staging/window_report.hpp"

namespace {

using namespace pelcro;

[[noreturn]] void fail(std::string_view why) {
  std::fprintf(stderr, "fuzz_stored_document: %.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

// One record read by its own `read`, from the text and from the parsed tree when there is one.
template <class T>
void read_record(std::string_view text, const doc::Value* tree) {
  (void)doc::read_document(text, [](doc::Reader& r) -> std::expected<T, JsonError> {
    T out{};
    using doc::read;
    if (auto s = read(r, out); !s) return std::unexpected(s.error());
    return out;
  });
  if (tree == nullptr) return;
  doc::Reader buffered(*tree);
  T out{};
  using doc::read;
  (void)read(buffered, out);
}

// Each record the staging documents are made of, and the documents themselves as their rows
// hold them.
void read_staging(std::string_view text, const doc::Value* tree) {
  read_record<staging::Coordinate>(text, tree);
  read_record<std::vector<staging::ColumnShape>>(text, tree);
  read_record<std::vector<staging::Attestation>>(text, tree);
  read_record<staging::ChangeReport>(text, tree);
  read_record<staging::WindowReport>(text, tree);
  read_record<staging::Findings>(text, tree);
  read_record<staging::CorpusReport>(text, tree);
  read_record<staging::Ingested>(text, tree);
  read_record<staging::Restatement>(text, tree);
  read_record<staging::Asked>(text, tree);
  read_record<staging::Origin>(text, tree);

  const std::string copy(text);
  (void)staging::read_coordinate(text);
  (void)staging::read_column_shapes(text);
  (void)staging::read_attestations(text);
  (void)staging::read_change_report(text);
  StagedVersionRow version{.dataset_id = "d1",
                           .version = 1,
                           .mode = "full",
                           .coordinate = copy,
                           .schema = copy,
                           .attestations = copy,
                           .change = copy};
  (void)staging::decode_staged_version(version);
  StagedDatasetRow dataset{
      .id = "d1", .name = "ledger", .kind = "csv", .definition = copy, .key = copy, .shape = copy};
  (void)staging::read_dataset_definition(dataset, {&dataset, 1});
  // The locations file is TOML, its faults worded by the document messages.
  (void)staging::parse_locations(text);
}

// The run records: "run.json" and "phases.json" with the plans and figures they hold.
void read_run(std::string_view text, const doc::Value* tree) {
  read_record<run::MatchPlan>(text, tree);
  read_record<run::VarianceRecord>(text, tree);
  read_record<run::Measured>(text, tree);
  read_record<run::RunRecord>(text, tree);
  (void)run::parse_measured(text);
  if (auto record = run::parse_run_record(text)) (void)run::count_breaks(*record, record->run);
}

// A stored request of a proposal, and the stored form it writes back, which must read as the
// same request.
void read_proposal_request(std::string_view text) {
  auto request = read_request(text);
  if (!request) return;
  const std::string stored = write_request(*request);
  auto again = read_request(stored);
  if (!again) fail("a written request does not read back: " + stored);
  if (!(*again == *request)) fail("a written request reads back as another: " + stored);
  (void)proposal_fingerprint(*request, nlohmann::json::object());
  (void)proposal_title(*request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = doc::parse_value(text);
  if (tree) (void)json_from_document(*tree);
  const doc::Value* parsed = tree ? &*tree : nullptr;

  read_staging(text, parsed);
  read_run(text, parsed);
  read_proposal_request(text);
  (void)read_json_value(text);
  return 0;
}
