// The front matter's JSON Schema: a small generator (named types become "$defs" entries
// on first use, every use a "$ref") and one description per front-matter type. Enum
// values come from the same written forms the YAML reader and writer use, so the schema
// cannot drift from what a note may hold; the texts are the types' own documentation.
#include "orvane/note/frontmatter_schema.hpp"

#include <functional>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/note/recording_health.hpp"

namespace orvane::schema {

namespace {

using Json = nlohmann::json;
namespace md = orvane::markdown;

constexpr std::string_view meta_schema = "https://json-schema.org/draft/2020-12/schema";

// Each named type's name and piece; specialised once per type below.
template <class T>
struct Description;

class Generator {
 public:
  // The reference to a named type; its definition is built the first time it is asked
  // for. A type asked for again while its own piece is being built gets the reference
  // only, so a recursive type ends.
  template <class T>
  Json schema() {
    const std::string name(Description<T>::name);
    if (!definitions_.contains(name) && !building_.contains(name)) {
      building_.insert(name);
      Json piece = Description<T>::json_schema(*this);
      building_.erase(name);
      definitions_[name] = std::move(piece);
    }
    return Json{{"$ref", "#/$defs/" + name}};
  }

  Json take_definitions() { return std::move(definitions_); }

 private:
  Json definitions_ = Json::object();
  std::set<std::string, std::less<>> building_;
};

// ---- Plain forms -------------------------------------------------------------------

Json text() { return {{"type", "string"}}; }
Json date_time() { return {{"type", "string"}, {"format", "date-time"}}; }
Json count() { return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }
Json count64() { return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
Json ratio() { return {{"type", "number"}, {"format", "float"}}; }
Json list(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// A single type name gains "null" beside it; a reference becomes an "anyOf" with null.
Json nullable(Json schema) {
  if (auto type = schema.find("type"); type != schema.end() && type->is_string() && *type != "null") {
    *type = Json::array({*type, "null"});
    return schema;
  }
  return {{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
}

void describe(Json& schema, std::string_view description) {
  if (!description.empty()) schema["description"] = std::string(description);
}

// An object schema: properties in field order, the required keys in field order, no
// "required" when none is.
class RecordShape {
 public:
  explicit RecordShape(std::string_view description = {}) : description_(description) {}

  RecordShape& key(std::string_view name, Json schema, bool required = false, std::string_view description = {}) {
    describe(schema, description);
    properties_[std::string(name)] = std::move(schema);
    if (required) required_.push_back(std::string(name));
    return *this;
  }
  RecordShape& required(std::string_view name, Json schema, std::string_view description = {}) {
    return key(name, std::move(schema), true, description);
  }

  Json done() {
    Json piece{{"type", "object"}, {"properties", std::move(properties_)}};
    if (!required_.empty()) piece["required"] = std::move(required_);
    describe(piece, description_);
    return piece;
  }

 private:
  std::string_view description_;
  Json properties_ = Json::object();
  Json required_ = Json::array();
};

Json string_enum(std::span<const std::string_view> values) {
  Json names = Json::array();
  for (auto value : values) names.push_back(std::string(value));
  return {{"type", "string"}, {"enum", std::move(names)}};
}

// An enumeration whose values carry no description.
Json plain_enum(std::span<const std::string_view> values, std::string_view description = {}) {
  Json piece = string_enum(values);
  describe(piece, description);
  return piece;
}

struct ValueText {
  std::string_view value;
  std::string_view description;
};

// An enumeration with described values: one "enum" branch for the undescribed values
// (when there are any), then a "const" branch per described value, in declaration order.
Json described_enum(std::span<const std::string_view> values, std::initializer_list<ValueText> described,
                    std::string_view description) {
  auto text_of = [&](std::string_view value) -> std::string_view {
    for (const auto& d : described)
      if (d.value == value) return d.description;
    return {};
  };
  std::vector<std::string_view> bare;
  Json consts = Json::array();
  for (auto value : values) {
    const auto said = text_of(value);
    if (said.empty()) {
      bare.push_back(value);
      continue;
    }
    consts.push_back({{"const", std::string(value)}, {"description", std::string(said)}, {"type", "string"}});
  }
  Json branches = Json::array();
  if (!bare.empty()) branches.push_back(string_enum(bare));
  for (auto& branch : consts) branches.push_back(std::move(branch));
  Json piece{{"oneOf", std::move(branches)}};
  describe(piece, description);
  return piece;
}

template <class E>
std::span<const std::string_view> forms_of() {
  return orvane::json::EnumForms<E>::forms;
}


// ---- One description per type ------------------------------------------------------

// The provenance labels of a speaker attribution. Any other label is kept verbatim by
// the reader, so the schema accepts every string through its last branch.
struct AttributionSource {};
constexpr std::string_view attribution_sources[] = {"deterministic", "llm", "enrollment", "manual",
                                                    "ml-bleed-degraded", "stem-recovery"};

template <>
struct Description<md::ActionItem> {
  static constexpr std::string_view name = "ActionItem";
  static Json json_schema(Generator&) {
    return RecordShape(
               "A structured action item extracted from a meeting.\nQueryable via MCP tools: filter by assignee, "
               "status, due date.")
        .required("assignee", text())
        .required("task", text())
        .key("due", nullable(text()))
        .required("status", text())
        .key("source", nullable(text()), false,
             "`notes` when the item comes only from the person's own notes, not from\nanything said in the meeting "
             "(validated in code, see `provenance`).")
        .done();
  }
};

template <>
struct Description<md::CalendarAssociation> {
  static constexpr std::string_view name = "CalendarAssociation";
  static Json json_schema(Generator&) {
    return RecordShape(
               "Exact calendar occurrence explicitly selected for this recording.\nDisplay titles and invitees never "
               "establish this association or voice identity.")
        .required("id", text())
        .required("account", text())
        .required("calendar_id", text())
        .required("start", text(), "Canonical UTC RFC3339 occurrence start; recurring events remain distinct.")
        .done();
  }
};

template <>
struct Description<md::CapturePolicy> {
  static constexpr std::string_view name = "CapturePolicy";
  static Json json_schema(Generator&) {
    return described_enum(forms_of<md::CapturePolicy>(),
                          {{"none", "No audio was captured for this meeting artifact."}},
                          "How a meeting artifact was captured.");
  }
};

template <>
struct Description<md::FailureKind> {
  static constexpr std::string_view name = "FailureKind";
  static Json json_schema(Generator&) {
    // Every kind but the last is a bare word; `other` is externally tagged with its code.
    const std::span<const std::string_view> forms = md::failure_kind_forms;
    Json other = RecordShape().required("code", text()).done();
    Json tagged{{"type", "object"},
                {"properties", {{"other", std::move(other)}}},
                {"required", Json::array({"other"})},
                {"additionalProperties", false}};
    return {{"oneOf", Json::array({string_enum(forms.first(forms.size() - 1)), std::move(tagged)})}};
  }
};

template <>
struct Description<md::CaptureSource> {
  static constexpr std::string_view name = "CaptureSource";
  static Json json_schema(Generator&) { return plain_enum(md::capture_source_forms); }
};

template <>
struct Description<md::DiagnosticConfidence> {
  static constexpr std::string_view name = "DiagnosticConfidence";
  static Json json_schema(Generator&) { return plain_enum(md::diagnostic_confidence_forms); }
};

template <>
struct Description<md::CaptureWarning> {
  static constexpr std::string_view name = "CaptureWarning";
  static Json json_schema(Generator& g) {
    return RecordShape()
        .required("kind", g.schema<md::FailureKind>())
        .required("source", g.schema<md::CaptureSource>())
        .required("message", text())
        .required("diagnostic_confidence", g.schema<md::DiagnosticConfidence>())
        .done();
  }
};

template <>
struct Description<md::ConsentBasis> {
  static constexpr std::string_view name = "ConsentBasis";
  static Json json_schema(Generator&) {
    return plain_enum(md::consent_basis_forms,
                      "Attested basis for capturing a conversation.\n\nThis is privacy metadata only, not a "
                      "determination about requirements.");
  }
};

template <>
struct Description<md::ContentType> {
  static constexpr std::string_view name = "ContentType";
  static Json json_schema(Generator&) {
    return plain_enum(md::content_type_forms, "Content types for corpus artifacts.");
  }
};

template <>
struct Description<md::DebriefStatus> {
  static constexpr std::string_view name = "DebriefStatus";
  static Json json_schema(Generator&) {
    return described_enum(
        forms_of<md::DebriefStatus>(),
        {{"pending", "The meeting was stopped without an interactive debrief."},
         {"complete",
          "A human supplied the debrief (at stop time or later via the\nassistant flow); the artifact is the finished "
          "record."},
         {"not-applicable",
          "The human marked the debrief unnecessary (test run, accidental\ntrigger); nothing further is expected."}},
        "Human debrief state for no-capture meeting artifacts.");
  }
};

template <>
struct Description<md::Decision> {
  static constexpr std::string_view name = "Decision";
  static Json json_schema(Generator&) {
    return RecordShape(
               "A structured decision extracted from a meeting.\nQueryable via MCP tools: search across all meetings "
               "for decision history.\n\nFrontmatter v2 fields (optional, backward compatible):\n- `authority`: "
               "\"high\" | \"medium\" | \"low\" — the decision's weight. A CEO\n  commitment is high; a drive-by "
               "aside is low. Consumers can use this to\n  rank conflicting decisions or surface the authoritative "
               "one.\n- `supersedes`: free-text reference to the earlier decision this one\n  replaces. When set, the "
               "consistency report treats the topic conflict as\n  a documented supersession rather than an "
               "unresolved contradiction.")
        .key("id", nullable(text()))
        .key("effective_date", nullable(text()))
        .required("text", text())
        .key("topic", nullable(text()))
        .key("authority", nullable(text()))
        .key("supersedes", nullable(text()))
        .done();
  }
};

template <>
struct Description<md::DiarizationPath> {
  static constexpr std::string_view name = "DiarizationPath";
  static Json json_schema(Generator&) { return plain_enum(md::diarization_path_forms); }
};

template <>
struct Description<md::EntityRef> {
  static constexpr std::string_view name = "EntityRef";
  static Json json_schema(Generator&) {
    return RecordShape().required("slug", text()).required("label", text()).key("aliases", list(text())).done();
  }
};

template <>
struct Description<md::EntityLinks> {
  static constexpr std::string_view name = "EntityLinks";
  static Json json_schema(Generator& g) {
    return RecordShape()
        .key("people", list(g.schema<md::EntityRef>()))
        .key("projects", list(g.schema<md::EntityRef>()))
        .done();
  }
};

template <>
struct Description<md::IntentKind> {
  static constexpr std::string_view name = "IntentKind";
  static Json json_schema(Generator&) { return plain_enum(forms_of<md::IntentKind>()); }
};

template <>
struct Description<md::Intent> {
  static constexpr std::string_view name = "Intent";
  static Json json_schema(Generator& g) {
    return RecordShape()
        .required("kind", g.schema<md::IntentKind>())
        .required("what", text())
        .key("who", nullable(text()))
        .required("status", text())
        .key("by_date", nullable(text()))
        .done();
  }
};

template <>
struct Description<md::OutputStatus> {
  static constexpr std::string_view name = "OutputStatus";
  static Json json_schema(Generator&) {
    return described_enum(forms_of<md::OutputStatus>(),
                          {{"degraded",
                            "Transcription completed but one or more summarization-side steps\nfell back to empty "
                            "output (e.g. agent timeout, empty summary).\nPer-step failures are recorded in "
                            "[`Frontmatter::processing_warnings`]."}},
                          "Output status markers.");
  }
};

template <>
struct Description<md::ProcessingWarning> {
  static constexpr std::string_view name = "ProcessingWarning";
  static Json json_schema(Generator&) {
    return RecordShape(
               "A non-fatal failure of a post-transcript pipeline step.\n\nWhen any step degrades, the meeting's "
               "[`OutputStatus`] is promoted to\n[`OutputStatus::Degraded`] and the failure context is appended "
               "here so\nthe markdown is honest about what is missing. Files are then greppable\nfor \"what needs "
               "re-running\" (`status: degraded` in frontmatter).")
        .required("step", text(), "The pipeline step that produced the warning.")
        .required("reason", text(), "Machine-readable failure reason (e.g. `agent_timeout`, `empty_output`).")
        .key("timeout_secs", nullable(count64()), false, "For timeout reasons, the budget that was exceeded.")
        .key("message", nullable(text()), false, "Optional human-readable detail.")
        .done();
  }
};

template <>
struct Description<md::RecordingHealth> {
  static constexpr std::string_view name = "RecordingHealth";
  static Json json_schema(Generator& g) {
    return RecordShape()
        .key("voice_stem_active_ratio", nullable(ratio()))
        .key("system_stem_active_ratio", nullable(ratio()))
        .key("system_dominant_ratio", nullable(ratio()))
        .key("capture_warnings", list(g.schema<md::CaptureWarning>()))
        .key("diarization_path", nullable(g.schema<md::DiarizationPath>()))
        .done();
  }
};

template <>
struct Description<md::Sensitivity> {
  static constexpr std::string_view name = "Sensitivity";
  static Json json_schema(Generator&) {
    return described_enum(forms_of<md::Sensitivity>(),
                          {{"normal", "Standard meeting artifact."},
                           {"restricted",
                            "Restricted artifact; agent surfaces exclude it unless an explicit,\nsurface-specific "
                            "audited override exists."}},
                          "Sensitivity designation for agent-facing policy layers.");
  }
};

template <>
struct Description<md::SpeakerMappingHealth> {
  static constexpr std::string_view name = "SpeakerMappingHealth";
  static Json json_schema(Generator&) {
    return RecordShape(
               "Health of the Level-1 speaker-naming (`speaker_mapping`) step, surfaced in\nfrontmatter so a meeting "
               "that shipped anonymous is greppable and re-runnable\n(#382/#384). Counts are recorded separately "
               "from confidence so \"a map exists\"\nis never confused with \"every speaker was named\".")
        .required("status", text(),
                  "`ok` (some labels named), `empty` (ran, no confident matches), `skipped`\n(no anonymous labels or "
                  "no attendees to map against). Mirrors the\n`speaker_mapping` JSONL `outcome` vocabulary.")
        .key("model", text(), false, "Engine/model hint used (e.g. `agent:claude`).")
        .required("diarized_speakers", count(),
                  "Distinct diarization speaker labels present (proxy for the raw diarization\nspeaker count, which "
                  "needs the audio and so isn't recoverable on a redo).")
        .required("mapped_speakers", count(), "How many of those labels received a name.")
        .required("attendees", count(), "Size of the attendee pool offered to the mapper.")
        .key("duration_ms", nullable(count64()), false, "Wall-clock of the mapping call.")
        .key("reason", nullable(text()), false, "Machine-readable reason when `status` is not `ok`.")
        .key("last_run", nullable(text()), false, "RFC3339 timestamp of the most recent mapping run.")
        .done();
  }
};

template <>
struct Description<md::SummarizationHealth> {
  static constexpr std::string_view name = "SummarizationHealth";
  static Json json_schema(Generator&) {
    return RecordShape(
               "Health of the summarization stage, surfaced in frontmatter so a re-run of\nthe AI pass (`pellum "
               "resummarize`, #523) is greppable and auditable.\nShape mirrors [`SpeakerMappingHealth`] per "
               "maintainer guidance on #523.")
        .required("status", text(),
                  "`ok` — resummarize refuses to write anything else (failed runs never\nmutate the file, so a "
                  "failure can never appear here).")
        .key("model", text(), false, "Engine/model hint used (e.g. `agent:claude`, `apple-fm`).")
        .key("template", nullable(text()), false, "Template slug applied to this run, if any.")
        .key("duration_ms", nullable(count64()), false, "Wall-clock of the summarize stage.")
        .key("reason", nullable(text()), false, "Machine-readable context (reserved; `None` for successful runs).")
        .key("last_run", nullable(text()), false, "RFC3339 timestamp of the most recent resummarize run.")
        .done();
  }
};

template <>
struct Description<md::Visibility> {
  static constexpr std::string_view name = "Visibility";
  static Json json_schema(Generator&) { return plain_enum(forms_of<md::Visibility>()); }
};

template <>
struct Description<AttributionSource> {
  static constexpr std::string_view name = "AttributionSource";
  static Json json_schema(Generator&) {
    Json ui{{"type", "string"},
            {"const", "ui-active-speaker"},
            {"description",
             "Named by the call app's speaking indicator (Meet, Teams, Zoom) while\nthe call was recorded (VEXO-299). "
             "High only on dominant overlap; shown\nas \"Matched via call UI\", never as confirmed."}};
    Json unknown{{"type", "string"},
                 {"title", "unknown"},
                 {"description",
                  "A provenance label this build does not know, preserved verbatim.\n\nHand-edited files and "
                  "`pellum import text` archives are supported\ninputs, so an unrecognized label must not make a "
                  "meeting unreadable\n(#595). The raw string round-trips untouched rather than being\nnormalized "
                  "away, so provenance survives a rewrite by a command that\nnever consumed it."}};
    Json piece{{"anyOf", Json::array({string_enum(attribution_sources), std::move(ui), std::move(unknown)})}};
    describe(piece, "How the attribution was determined.");
    return piece;
  }
};

template <>
struct Description<md::AttributionConfidence> {
  static constexpr std::string_view name = "Confidence";
  static Json json_schema(Generator&) {
    return plain_enum(forms_of<md::AttributionConfidence>(),
                      "How confident we are that a speaker label maps to a real person.");
  }
};

template <>
struct Description<md::NameCorrection> {
  static constexpr std::string_view name = "NameCorrection";
  static Json json_schema(Generator&) {
    return RecordShape(
               "A single applied correction, surfaced for frontmatter provenance so the\nrewrite is auditable and "
               "reversible. The raw token is always preserved.")
        .required("raw", text(), "The token as transcribed.")
        .required("corrected", text(), "The pool spelling it was rewritten to.")
        .done();
  }
};

template <>
struct Description<md::SpeakerAttribution> {
  static constexpr std::string_view name = "SpeakerAttribution";
  static Json json_schema(Generator& g) {
    return RecordShape("A mapping from an anonymous speaker label to a real person.")
        .required("speaker_label", text())
        .required("name", text())
        .required("confidence", g.schema<md::AttributionConfidence>())
        .required("source", g.schema<AttributionSource>())
        .done();
  }
};

// The root: the 39 keys in the record's field order.
Json frontmatter_piece(Generator& g) {
  Json duration = text();
  duration["default"] = "0s";
  return RecordShape("Frontmatter for a corpus Markdown file.")
      .required("title", text())
      .required("type", g.schema<md::ContentType>())
      .required("date", date_time())
      .key("duration", std::move(duration))
      .key("source", nullable(text()))
      .key("source_id", nullable(text()), false,
           "Stable id of this meeting in the app named by `source`, for meetings\nbrought in by an importer "
           "(`crate::importers`). Re-importing the same\nexport matches on `source` + `source_id` instead of writing "
           "a copy.")
      .key("source_sha256", nullable(text()), false,
           "SHA-256 of the source record when it was imported, so a later export\nwhose copy of the meeting changed "
           "is reported as a conflict.")
      .key("imported_at", nullable(date_time()), false, "When an importer wrote this file.")
      .key("status", nullable(g.schema<md::OutputStatus>()))
      .key("processing_warnings", list(g.schema<md::ProcessingWarning>()), false,
           "Per-step failure context when [`OutputStatus::Degraded`] applies.\nSkipped from serialization when "
           "empty so successful runs do not\nemit extra frontmatter noise. See issue #243.")
      .key("tags", list(text()))
      .key("attendees", list(text()))
      .key("attendees_raw", nullable(text()))
      .key("calendar_event", nullable(text()))
      .key("calendar_association", nullable(g.schema<md::CalendarAssociation>()))
      .key("people", list(text()))
      .key("entities", g.schema<md::EntityLinks>())
      .key("device", nullable(text()))
      .key("captured_at", nullable(date_time()))
      .key("context", nullable(text()))
      .key("action_items", list(g.schema<md::ActionItem>()))
      .key("decisions", list(g.schema<md::Decision>()))
      .key("intents", list(g.schema<md::Intent>()))
      .key("recorded_by", nullable(text()))
      .key("capture", nullable(g.schema<md::CapturePolicy>()), false,
           "Capture mode for the artifact. Absent means a normal captured meeting.")
      .key("sensitivity", nullable(g.schema<md::Sensitivity>()), false,
           "Sensitivity designation. Absent means the normal sensitivity policy.")
      .key("debrief", nullable(g.schema<md::DebriefStatus>()), false,
           "Debrief completion state for no-capture meetings.")
      .key("consent", nullable(g.schema<md::ConsentBasis>()), false,
           "How consent to capture was obtained, if attested.\n\nPrivacy metadata only, not a determination about "
           "requirements. See\n[`crate::config::ConsentConfig`].")
      .key("consent_notice", nullable(text()), false, "The exact disclosure the user gave or used, if any.")
      .key("visibility", nullable(g.schema<md::Visibility>()))
      .key("speaker_map", list(g.schema<md::SpeakerAttribution>()))
      .key("name_corrections", list(g.schema<md::NameCorrection>()))
      .key("recording_health", nullable(g.schema<md::RecordingHealth>()))
      .key("speaker_mapping", nullable(g.schema<md::SpeakerMappingHealth>()), false,
           "Health of the Level-1 speaker-naming step. Lets a meeting be greppable for\n\"naming failed / "
           "incomplete\" instead of the failure living only in the JSON\nlog (#384). `None` for meetings processed "
           "before this field existed.")
      .key("summarization", nullable(g.schema<md::SummarizationHealth>()), false,
           "Health of the most recent re-run of the AI pass (`pellum resummarize`).\n`None` for artifacts that "
           "have only been through the original pipeline.")
      .key("template", nullable(text()), false,
           "Slug of the template applied to this recording, if any.\nRecorded so a Phase 2 reprocessor knows which "
           "template produced the\nsummary. `None` means no template was passed (legacy / default flow).")
      .key("edited_sections", list(text()), false,
           "Pellum's sections the person edited in place (`Summary`, `Action\nItems`, ...). A regeneration keeps "
           "them as the person left them.")
      .key("call_ended_at", nullable(date_time()), false,
           "When the recorded call ended, if Pellum stopped because of it. The\ntranscript and notes leave out what "
           "was recorded after it.")
      .key("call_app", nullable(text()), false,
           "The call app the recording came from, as the note's chip names it\n(\"Zoom\", \"Google Meet\", "
           "\"Microsoft Teams\", ...). Absent for a note or\nmemo that was not recorded from a call, and in files "
           "written before\nVEXO-303 (see [`crate::call_apps::canonical_call_app`]).")
      .done();
}

}  // namespace

Json frontmatter_json_schema() {
  Generator generator;
  Json root = frontmatter_piece(generator);
  if (!root.contains("title")) root["title"] = "Frontmatter";
  root["$schema"] = std::string(meta_schema);
  root["$defs"] = generator.take_definitions();
  return root;
}

}  // namespace orvane::schema
