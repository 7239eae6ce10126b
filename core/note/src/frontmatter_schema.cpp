// The front matter's JSON Schema: a small generator (named types become "$defs" entries
// on first use, every use a "$ref") over a table that describes each front-matter type
// once, as data: a record's keys with their forms and texts, an enumeration's written
// forms with the texts of its values. Enum values come from the same written forms the
// YAML reader and writer use, so the schema cannot drift from what a note may hold; the
// texts are the types' own documentation.
#include "orvane/note/frontmatter_schema.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/note/recording_health.hpp"

namespace orvane::note::schema {

namespace {

using Json = nlohmann::json;
namespace md = orvane::note::markdown;

constexpr std::string_view meta_schema = "https://json-schema.org/draft/2020-12/schema";

// ---- The table ---------------------------------------------------------------------

// A key's form: a plain form ("text", "date-time", "duration", "count", "count64",
// "ratio") or a named type of the table; "[form]" is a list of it, "form?" also admits
// null.
enum Presence { optional, required };

struct Key {
  std::string_view name;
  std::string_view form;
  Presence presence = optional;
  std::string_view description = {};
};

// An object: its keys in field order.
struct Record {
  std::string_view name;
  std::string_view description;
  std::vector<Key> keys;
};

struct ValueText {
  std::string_view value;
  std::string_view description;
};

// A string enumeration: its written forms, and the texts of the values that have one.
struct Enumeration {
  std::string_view name;
  std::span<const std::string_view> forms;
  std::string_view description = {};
  std::vector<ValueText> values = {};
};

template <class E>
std::span<const std::string_view> forms_of() {
  return orvane::json::EnumForms<E>::forms;
}

// The root record, named for the document's title.
constexpr std::string_view root_name = "Frontmatter";

const std::vector<Record>& records() {
  static const std::vector<Record> table{
      {"ActionItem",
       "A structured action item extracted from a meeting.\nQueryable via MCP tools: filter by assignee, status, due "
       "date.",
       {{"assignee", "text", required},
        {"task", "text", required},
        {"due", "text?"},
        {"status", "text", required},
        {"source", "text?", optional,
         "`notes` when the item comes only from the person's own notes, not from\nanything said in the meeting "
         "(validated in code, see `provenance`)."}}},
      {"CalendarAssociation",
       "Exact calendar occurrence explicitly selected for this recording.\nDisplay titles and invitees never "
       "establish this association or voice identity.",
       {{"id", "text", required},
        {"account", "text", required},
        {"calendar_id", "text", required},
        {"start", "text", required, "Canonical UTC RFC3339 occurrence start; recurring events remain distinct."}}},
      {"CaptureWarning",
       {},
       {{"kind", "FailureKind", required},
        {"source", "CaptureSource", required},
        {"message", "text", required},
        {"diagnostic_confidence", "DiagnosticConfidence", required}}},
      {"Decision",
       "A structured decision extracted from a meeting.\nQueryable via MCP tools: search across all meetings for "
       "decision history.\n\nFrontmatter v2 fields (optional, backward compatible):\n- `authority`: \"high\" | "
       "\"medium\" | \"low\" — the decision's weight. A CEO\n  commitment is high; a drive-by aside is low. Consumers "
       "can use this to\n  rank conflicting decisions or surface the authoritative one.\n- `supersedes`: free-text "
       "reference to the earlier decision this one\n  replaces. When set, the consistency report treats the topic "
       "conflict as\n  a documented supersession rather than an unresolved contradiction.",
       {{"id", "text?"},
        {"effective_date", "text?"},
        {"text", "text", required},
        {"topic", "text?"},
        {"authority", "text?"},
        {"supersedes", "text?"}}},
      {"EntityRef", {}, {{"slug", "text", required}, {"label", "text", required}, {"aliases", "[text]"}}},
      {"EntityLinks", {}, {{"people", "[EntityRef]"}, {"projects", "[EntityRef]"}}},
      {"Intent",
       {},
       {{"kind", "IntentKind", required},
        {"what", "text", required},
        {"who", "text?"},
        {"status", "text", required},
        {"by_date", "text?"}}},
      {"ProcessingWarning",
       "A non-fatal failure of a post-transcript pipeline step.\n\nWhen any step degrades, the meeting's "
       "[`OutputStatus`] is promoted to\n[`OutputStatus::Degraded`] and the failure context is appended here so\nthe "
       "markdown is honest about what is missing. Files are then greppable\nfor \"what needs re-running\" (`status: "
       "degraded` in frontmatter).",
       {{"step", "text", required, "The pipeline step that produced the warning."},
        {"reason", "text", required, "Machine-readable failure reason (e.g. `agent_timeout`, `empty_output`)."},
        {"timeout_secs", "count64?", optional, "For timeout reasons, the budget that was exceeded."},
        {"message", "text?", optional, "Optional human-readable detail."}}},
      {"RecordingHealth",
       {},
       {{"voice_stem_active_ratio", "ratio?"},
        {"system_stem_active_ratio", "ratio?"},
        {"system_dominant_ratio", "ratio?"},
        {"capture_warnings", "[CaptureWarning]"},
        {"diarization_path", "DiarizationPath?"}}},
      {"SpeakerMappingHealth",
       "Health of the Level-1 speaker-naming (`speaker_mapping`) step, surfaced in\nfrontmatter so a meeting that "
       "shipped anonymous is greppable and re-runnable\n(#382/#384). Counts are recorded separately from confidence "
       "so \"a map exists\"\nis never confused with \"every speaker was named\".",
       {{"status", "text", required,
         "`ok` (some labels named), `empty` (ran, no confident matches), `skipped`\n(no anonymous labels or no "
         "attendees to map against). Mirrors the\n`speaker_mapping` JSONL `outcome` vocabulary."},
        {"model", "text", optional, "Engine/model hint used (e.g. `agent:claude`)."},
        {"diarized_speakers", "count", required,
         "Distinct diarization speaker labels present (proxy for the raw diarization\nspeaker count, which needs the "
         "audio and so isn't recoverable on a redo)."},
        {"mapped_speakers", "count", required, "How many of those labels received a name."},
        {"attendees", "count", required, "Size of the attendee pool offered to the mapper."},
        {"duration_ms", "count64?", optional, "Wall-clock of the mapping call."},
        {"reason", "text?", optional, "Machine-readable reason when `status` is not `ok`."},
        {"last_run", "text?", optional, "RFC3339 timestamp of the most recent mapping run."}}},
      {"SummarizationHealth",
       "Health of the summarization stage, surfaced in frontmatter so a re-run of\nthe AI pass (`pellum resummarize`, "
       "#523) is greppable and auditable.\nShape mirrors [`SpeakerMappingHealth`] per maintainer guidance on #523.",
       {{"status", "text", required,
         "`ok` — resummarize refuses to write anything else (failed runs never\nmutate the file, so a failure can "
         "never appear here)."},
        {"model", "text", optional, "Engine/model hint used (e.g. `agent:claude`, `apple-fm`)."},
        {"template", "text?", optional, "Template slug applied to this run, if any."},
        {"duration_ms", "count64?", optional, "Wall-clock of the summarize stage."},
        {"reason", "text?", optional, "Machine-readable context (reserved; `None` for successful runs)."},
        {"last_run", "text?", optional, "RFC3339 timestamp of the most recent resummarize run."}}},
      {"NameCorrection",
       "A single applied correction, surfaced for frontmatter provenance so the\nrewrite is auditable and reversible. "
       "The raw token is always preserved.",
       {{"raw", "text", required, "The token as transcribed."},
        {"corrected", "text", required, "The pool spelling it was rewritten to."}}},
      {"SpeakerAttribution",
       "A mapping from an anonymous speaker label to a real person.",
       {{"speaker_label", "text", required},
        {"name", "text", required},
        {"confidence", "Confidence", required},
        {"source", "AttributionSource", required}}},
      // The root: the 39 keys in the record's field order.
      {root_name,
       "Frontmatter for a corpus Markdown file.",
       {{"title", "text", required},
        {"type", "ContentType", required},
        {"date", "date-time", required},
        {"duration", "duration"},
        {"source", "text?"},
        {"source_id", "text?", optional,
         "Stable id of this meeting in the app named by `source`, for meetings\nbrought in by an importer "
         "(`crate::importers`). Re-importing the same\nexport matches on `source` + `source_id` instead of writing a "
         "copy."},
        {"source_sha256", "text?", optional,
         "SHA-256 of the source record when it was imported, so a later export\nwhose copy of the meeting changed is "
         "reported as a conflict."},
        {"imported_at", "date-time?", optional, "When an importer wrote this file."},
        {"status", "OutputStatus?"},
        {"processing_warnings", "[ProcessingWarning]", optional,
         "Per-step failure context when [`OutputStatus::Degraded`] applies.\nSkipped from serialization when empty so "
         "successful runs do not\nemit extra frontmatter noise. See issue #243."},
        {"tags", "[text]"},
        {"attendees", "[text]"},
        {"attendees_raw", "text?"},
        {"calendar_event", "text?"},
        {"calendar_association", "CalendarAssociation?"},
        {"people", "[text]"},
        {"entities", "EntityLinks"},
        {"device", "text?"},
        {"captured_at", "date-time?"},
        {"context", "text?"},
        {"action_items", "[ActionItem]"},
        {"decisions", "[Decision]"},
        {"intents", "[Intent]"},
        {"recorded_by", "text?"},
        {"capture", "CapturePolicy?", optional,
         "Capture mode for the artifact. Absent means a normal captured meeting."},
        {"sensitivity", "Sensitivity?", optional,
         "Sensitivity designation. Absent means the normal sensitivity policy."},
        {"debrief", "DebriefStatus?", optional, "Debrief completion state for no-capture meetings."},
        {"consent", "ConsentBasis?", optional,
         "How consent to capture was obtained, if attested.\n\nPrivacy metadata only, not a determination about "
         "requirements. See\n[`crate::config::ConsentConfig`]."},
        {"consent_notice", "text?", optional, "The exact disclosure the user gave or used, if any."},
        {"visibility", "Visibility?"},
        {"speaker_map", "[SpeakerAttribution]"},
        {"name_corrections", "[NameCorrection]"},
        {"recording_health", "RecordingHealth?"},
        {"speaker_mapping", "SpeakerMappingHealth?", optional,
         "Health of the Level-1 speaker-naming step. Lets a meeting be greppable for\n\"naming failed / incomplete\" "
         "instead of the failure living only in the JSON\nlog (#384). `None` for meetings processed before this field "
         "existed."},
        {"summarization", "SummarizationHealth?", optional,
         "Health of the most recent re-run of the AI pass (`pellum resummarize`).\n`None` for artifacts that have only "
         "been through the original pipeline."},
        {"template", "text?", optional,
         "Slug of the template applied to this recording, if any.\nRecorded so a Phase 2 reprocessor knows which "
         "template produced the\nsummary. `None` means no template was passed (legacy / default flow)."},
        {"edited_sections", "[text]", optional,
         "Pellum's sections the person edited in place (`Summary`, `Action\nItems`, ...). A regeneration keeps them as "
         "the person left them."},
        {"call_ended_at", "date-time?", optional,
         "When the recorded call ended, if Pellum stopped because of it. The\ntranscript and notes leave out what was "
         "recorded after it."},
        {"call_app", "text?", optional,
         "The call app the recording came from, as the note's chip names it\n(\"Zoom\", \"Google Meet\", \"Microsoft "
         "Teams\", ...). Absent for a note or\nmemo that was not recorded from a call, and in files written "
         "before\nVEXO-303 (see [`crate::call_apps::canonical_call_app`])."}}},
  };
  return table;
}

const std::vector<Enumeration>& enumerations() {
  static const std::vector<Enumeration> table{
      {"CapturePolicy",
       forms_of<md::CapturePolicy>(),
       "How a meeting artifact was captured.",
       {{"none", "No audio was captured for this meeting artifact."}}},
      {"CaptureSource", forms_of<md::CaptureSource>()},
      {"DiagnosticConfidence", forms_of<md::DiagnosticConfidence>()},
      {"ConsentBasis",
       forms_of<md::ConsentBasis>(),
       "Attested basis for capturing a conversation.\n\nThis is privacy metadata only, not a determination about "
       "requirements."},
      {"ContentType", forms_of<md::ContentType>(), "Content types for corpus artifacts."},
      {"DebriefStatus",
       forms_of<md::DebriefStatus>(),
       "Human debrief state for no-capture meeting artifacts.",
       {{"pending", "The meeting was stopped without an interactive debrief."},
        {"complete",
         "A human supplied the debrief (at stop time or later via the\nassistant flow); the artifact is the finished "
         "record."},
        {"not-applicable",
         "The human marked the debrief unnecessary (test run, accidental\ntrigger); nothing further is expected."}}},
      {"DiarizationPath", forms_of<md::DiarizationPath>()},
      {"IntentKind", forms_of<md::IntentKind>()},
      {"OutputStatus",
       forms_of<md::OutputStatus>(),
       "Output status markers.",
       {{"degraded",
         "Transcription completed but one or more summarization-side steps\nfell back to empty output (e.g. agent "
         "timeout, empty summary).\nPer-step failures are recorded in [`Frontmatter::processing_warnings`]."}}},
      {"Sensitivity",
       forms_of<md::Sensitivity>(),
       "Sensitivity designation for agent-facing policy layers.",
       {{"normal", "Standard meeting artifact."},
        {"restricted",
         "Restricted artifact; agent surfaces exclude it unless an explicit,\nsurface-specific audited override "
         "exists."}}},
      {"Visibility", forms_of<md::Visibility>()},
      {"Confidence",
       forms_of<md::AttributionConfidence>(),
       "How confident we are that a speaker label maps to a real person."},
  };
  return table;
}

// ---- Pieces ------------------------------------------------------------------------

Json list(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// A single type name gains "null" beside it; a reference becomes an "anyOf" with null.
Json nullable(Json schema) {
  if (auto type = schema.find("type"); type != schema.end() && type->is_string() && *type != "null") {
    *type = Json::array({*type, "null"});
    return schema;
  }
  return {{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
}

std::optional<Json> plain_form(std::string_view form) {
  if (form == "text") return Json{{"type", "string"}};
  if (form == "date-time") return Json{{"type", "string"}, {"format", "date-time"}};
  if (form == "duration") return Json{{"type", "string"}, {"default", "0s"}};
  if (form == "count") return Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
  if (form == "count64") return Json{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
  if (form == "ratio") return Json{{"type", "number"}, {"format", "float"}};
  return std::nullopt;
}

void describe(Json& schema, std::string_view description) {
  if (!description.empty()) schema["description"] = std::string(description);
}

Json string_enum(std::span<const std::string_view> values) {
  Json names = Json::array();
  for (auto value : values) names.push_back(std::string(value));
  return {{"type", "string"}, {"enum", std::move(names)}};
}

// Without described values a plain "enum"; with them one "enum" branch for the
// undescribed values (when there are any), then a "const" branch per described value,
// in declaration order.
Json enumeration_piece(const Enumeration& e) {
  if (e.values.empty()) {
    Json piece = string_enum(e.forms);
    describe(piece, e.description);
    return piece;
  }
  std::vector<std::string_view> bare;
  Json consts = Json::array();
  for (auto value : e.forms) {
    const auto said = std::ranges::find(e.values, value, &ValueText::value);
    if (said == e.values.end()) {
      bare.push_back(value);
      continue;
    }
    consts.push_back(
        {{"const", std::string(value)}, {"description", std::string(said->description)}, {"type", "string"}});
  }
  Json branches = Json::array();
  if (!bare.empty()) branches.push_back(string_enum(bare));
  for (auto& branch : consts) branches.push_back(std::move(branch));
  Json piece{{"oneOf", std::move(branches)}};
  describe(piece, e.description);
  return piece;
}

// Every kind but the last is a bare word; `other` is externally tagged with its code.
Json failure_kind_piece() {
  const std::span<const std::string_view> forms = md::failure_kind_forms;
  Json other{{"type", "object"}, {"properties", {{"code", {{"type", "string"}}}}}, {"required", Json::array({"code"})}};
  Json tagged{{"type", "object"},
              {"properties", {{"other", std::move(other)}}},
              {"required", Json::array({"other"})},
              {"additionalProperties", false}};
  return {{"oneOf", Json::array({string_enum(forms.first(forms.size() - 1)), std::move(tagged)})}};
}

// The provenance labels of a speaker attribution. Any other label is kept verbatim by
// the reader, so the schema accepts every string through its last branch.
Json attribution_source_piece() {
  constexpr std::string_view known[] = {"deterministic", "llm", "enrollment", "manual", "ml-bleed-degraded",
                                        "stem-recovery"};
  Json ui{{"type", "string"},
          {"const", "ui-active-speaker"},
          {"description",
           "Named by the call app's speaking indicator (Meet, Teams, Zoom) while\nthe call was recorded (VARQ-299). "
           "High only on dominant overlap; shown\nas \"Matched via call UI\", never as confirmed."}};
  Json unknown{{"type", "string"},
               {"title", "unknown"},
               {"description",
                "A provenance label this build does not know, preserved verbatim.\n\nHand-edited files and "
                "`pellum import text` archives are supported\ninputs, so an unrecognized label must not make a "
                "meeting unreadable\n(#595). The raw string round-trips untouched rather than being\nnormalized "
                "away, so provenance survives a rewrite by a command that\nnever consumed it."}};
  Json piece{{"anyOf", Json::array({string_enum(known), std::move(ui), std::move(unknown)})}};
  describe(piece, "How the attribution was determined.");
  return piece;
}

// Named types become definitions the first time a form names them. A type named again
// while its own piece is being built gets the reference only, so a recursive type ends.
class Generator {
 public:
  Json form(std::string_view form) {
    if (form.ends_with('?')) return nullable(this->form(form.substr(0, form.size() - 1)));
    if (form.starts_with('[')) return list(this->form(form.substr(1, form.size() - 2)));
    if (auto plain = plain_form(form)) return *plain;
    return reference(form);
  }

  // An object schema: properties in field order, the required keys in field order, no
  // "required" when none is.
  Json record_piece(const Record& record) {
    Json properties = Json::object();
    Json required_keys = Json::array();
    for (const Key& key : record.keys) {
      Json schema = form(key.form);
      describe(schema, key.description);
      properties[std::string(key.name)] = std::move(schema);
      if (key.presence == required) required_keys.push_back(std::string(key.name));
    }
    Json piece{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required_keys.empty()) piece["required"] = std::move(required_keys);
    describe(piece, record.description);
    return piece;
  }

  Json take_definitions() { return std::move(definitions_); }

 private:
  Json reference(std::string_view name) {
    const std::string key(name);
    if (!definitions_.contains(key) && !building_.contains(key)) {
      building_.insert(key);
      Json piece = named_piece(name);
      building_.erase(key);
      definitions_[key] = std::move(piece);
    }
    return Json{{"$ref", "#/$defs/" + key}};
  }

  Json named_piece(std::string_view name) {
    if (name == "FailureKind") return failure_kind_piece();
    if (name == "AttributionSource") return attribution_source_piece();
    if (auto e = std::ranges::find(enumerations(), name, &Enumeration::name); e != enumerations().end())
      return enumeration_piece(*e);
    // Every name a form uses is in the table; the golden document shows a missing one.
    const auto record = std::ranges::find(records(), name, &Record::name);
    return record != records().end() ? record_piece(*record) : Json::object();
  }

  Json definitions_ = Json::object();
  std::set<std::string, std::less<>> building_;
};

}  // namespace

Json frontmatter_json_schema() {
  Generator generator;
  Json root = generator.record_piece(*std::ranges::find(records(), root_name, &Record::name));
  if (!root.contains("title")) root["title"] = std::string(root_name);
  root["$schema"] = std::string(meta_schema);
  root["$defs"] = generator.take_definitions();
  return root;
}

}  // namespace orvane::note::schema
