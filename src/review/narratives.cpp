/*
 * Builds the view of a model's narrative for one item, and the JSON form of that view. Control
 * runs from the reconciliation's setting to the row recorded for the request's digest, then to
 * that row's parsed output and its events; the three are handed to narrative_view as pointers and
 * copied into a view that owns its data. The row's verdict picks between a shown and a withheld
 * narrative, and the last event gives its status. Failed reads and a failed parse end the path
 * early with their error, while a missing row is an ordinary result.
 */
#include "review/narratives.hpp"

#include <fmt/format.h>

#include "common/expected.hpp"
#include "common/json_value.hpp"
#include "common/text.hpp"
#include "review/comparison.hpp"

namespace pelcro::review {

namespace {

// Gives nullptr both for a value that is no object and for an absent key, so callers need one
// test. The pointer leads into `object` and holds no longer than it does.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::vector<std::string> list_member(const nlohmann::json& output, std::string_view key) {
  const nlohmann::json* value = member(output, key);
  return value ? text_list(*value) : std::vector<std::string>{};
}

// A missing or non-text member gives "", so a shown narrative always has its text set, and an
// unset text is left to mean withheld.
std::string text_member(const nlohmann::json& output) {
  const nlohmann::json* value = member(output, "text");
  if (!value || !value->is_string()) return "";
  return std::string(text::trim(value->get_ref<const std::string&>()));
}

// Relies on the events being in id order: back() is taken as the latest, for the status as for the
// correction. The row and events pointers must be set in either case; the output is dereferenced
// for a shown narrative alone.
ShownNarrative shown_narrative(const Recorded& recorded, bool shown) {
  const RecordedNarrative& row = *recorded.row;
  ShownNarrative out;
  out.id = row.id;
  out.provider = row.provider;
  out.model = row.model_name;
  out.model_version = row.model_version;
  out.model_checksum = row.model_checksum;
  out.reasons_version = row.reasons_version;
  out.made_at = row.made_at.utc_micros;
  out.made_by = row.by;
  const std::vector<NarrativeEvent>& events = *recorded.events;
  if (events.empty()) {
    out.status = "offered";
  } else {
    out.status = events.back().kind;
    out.decided = {{events.back().by, events.back().at.utc_micros}};
  }
  // Corrections are gathered from the whole history, not just its end: a "corrected" event
  // followed by one of another kind leaves that other kind as the status, yet its text still
  // counts as a correction.
  for (const NarrativeEvent& event : events) {
    if (event.kind == "corrected")
      out.corrections.push_back({event.text.value_or(""), event.by, event.at.utc_micros});
  }
  // The gate that keeps a withheld output's words out of the view: text stays unset and the three
  // lists stay empty.
  if (shown) {
    const nlohmann::json& output = *recorded.output;
    out.text = text_member(output);
    out.cites = list_member(output, "cites");
    out.covers = list_member(output, "covers");
    out.not_covered = list_member(output, "not_covered");
  }
  // Has to follow the block above, since without corrections it copies the text set there.
  out.shown =
      out.corrections.empty() ? out.text : std::optional<std::string>(out.corrections.back().text);
  return out;
}

nlohmann::json shown_json(const ShownNarrative& n) {
  // Started as an explicit array so that no corrections gives [] rather than null, which a
  // default-constructed value would give.
  nlohmann::json corrections = nlohmann::json::array();
  for (const Correction& c : n.corrections)
    corrections.push_back({{"text", c.text}, {"by", c.by}, {"at", c.at}});
  return {
      {"id", n.id},
      {"provider", n.provider},
      {"model", n.model},
      {"model_version", n.model_version},
      {"model_checksum", text_or_null(n.model_checksum)},
      {"reasons_version", n.reasons_version},
      {"made_at", n.made_at},
      {"made_by", n.made_by},
      {"status", n.status},
      {"decided", n.decided ? nlohmann::json::array({n.decided->first, n.decided->second})
                            : nlohmann::json(nullptr)},
      {"text", text_or_null(n.text)},
      {"shown", text_or_null(n.shown)},
      {"cites", n.cites},
      {"corrections", std::move(corrections)},
      {"covers", n.covers},
      {"not_covered", n.not_covered},
  };
}

}  // namespace

std::vector<std::string> text_list(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const nlohmann::json& element : value) {
    // One element that is not a text empties the whole result: ["a", 1] gives no elements, not "a"
    // alone.
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

bool narration_enabled(const std::optional<NarrativeSetting>& latest) {
  // An enabled value other than 1 counts as off, so 0 and 2 both turn narration off.
  return !latest || latest->enabled == 1;
}

// The setting decides the state only when nothing is recorded. With a recorded narrative the state
// comes from its verdict and events even if `enabled` is false, and the view carries both.
NarrativeView narrative_view(const NarrationRequest& request, bool enabled,
                             std::optional<Recorded> recorded) {
  NarrativeView view;
  view.recon = request.recon;
  view.run = request.run;
  view.target = request.target;
  view.enabled = enabled;
  view.code = request.code;
  view.evidence = request.evidence;
  if (!recorded) {
    view.state = enabled ? "none" : "off";
    return view;
  }
  const RecordedNarrative& row = *recorded->row;
  // An exact match: any other verdict, the empty one included, is withheld.
  const bool shown = row.verdict == "shown";
  view.narrative = shown_narrative(*recorded, shown);
  if (shown) {
    // Reads the status worked out by shown_narrative just above, so the narrative must be filled
    // in first. A withheld one keeps its own status inside the narrative while the state says
    // "withheld".
    view.state = view.narrative->status;
  } else {
    view.state = "withheld";
    view.withheld = row.verdict;
    view.said = fmt::format(
        "A model's explanation was withheld: {}. It is kept and counted, and never shown.",
        row.verdict_detail);
  }
  return view;
}

std::expected<NarrativeView, CoreError> read_narratives(ControlStore& store,
                                                        const NarrationRequest& request) {
  auto setting = read_narrative_setting(store, request.recon);
  if (!setting) return forward_error(setting);
  const bool enabled = narration_enabled(*setting);
  auto row = find_recorded_narrative(store, request.recon, narrate_break_job().name,
                                     kNarrationTemplateVersion, request.digest);
  if (!row) return forward_error(row);
  // Returns before the parse and the event read, which both need a row.
  if (!*row) return narrative_view(request, enabled, std::nullopt);
  // Parsed whatever the verdict, so an output that is not JSON fails the view of a withheld
  // narrative too.
  auto output = parse_json_document((*row)->output);
  if (!output) return forward_error<CoreError>(output);
  auto events = read_narrative_events(store, (*row)->id);
  if (!events) return forward_error(events);
  // The pointers lead into this function's locals, which outlive the call; nothing in the returned
  // view refers to them.
  return narrative_view(request, enabled, Recorded{&**row, &*output, &*events});
}

std::expected<NarrativeView, CoreError> read_narratives(const WorkspaceContext& context,
                                                        std::string_view run, std::int64_t item) {
  auto request = build_narration(context, run, item);
  if (!request) return forward_error(request);
  return read_narratives(context.store, *request);
}

nlohmann::json narrative_json(const NarrativeView& view) {
  nlohmann::json evidence = nlohmann::json::array();
  for (const EvidenceItem& e : view.evidence) {
    evidence.push_back({{"id", e.id}, {"label", e.label}, {"text", e.text}, {"anchor", e.anchor}});
  }
  return {
      {"recon", view.recon},
      {"run", view.run},
      {"target", view.target},
      {"enabled", view.enabled},
      {"state", view.state},
      {"said", text_or_null(view.said)},
      {"withheld", text_or_null(view.withheld)},
      {"code", view.code},
      {"evidence", std::move(evidence)},
      {"narrative", view.narrative ? shown_json(*view.narrative) : nlohmann::json(nullptr)},
  };
}

}  // namespace pelcro::review
