// The event kinds' names, member tables, writer and reader.
#include "orvane/events/kinds.hpp"

#include <array>
#include <utility>

#include "orvane/base/records/tagged.hpp"
#include "kinds_json.hpp"
#include "tag.hpp"

namespace orvane::json {

// The kinds' tables live here only: nothing else reads a kind's members on their own.
// "variant OrvaneEvent::X" makes the expectation text "struct variant OrvaneEvent::X".
#define ORVANE_EVENT_RECORD(Kind)            \
  template <>                                \
  struct RecordOf<events::Kind> {            \
    static const Record<events::Kind>& get(); \
  };
ORVANE_EVENT_RECORD(RecordingStarted)
ORVANE_EVENT_RECORD(RecordingCompleted)
ORVANE_EVENT_RECORD(SpeakersRefined)
ORVANE_EVENT_RECORD(MeetingReady)
ORVANE_EVENT_RECORD(AudioProcessed)
ORVANE_EVENT_RECORD(WatchProcessed)
ORVANE_EVENT_RECORD(NoteAdded)
ORVANE_EVENT_RECORD(SensitiveMarker)
ORVANE_EVENT_RECORD(VaultSynced)
ORVANE_EVENT_RECORD(VoiceMemoProcessed)
ORVANE_EVENT_RECORD(DeviceChanged)
ORVANE_EVENT_RECORD(MeetingInsightExtracted)
ORVANE_EVENT_RECORD(KnowledgeUpdated)
ORVANE_EVENT_RECORD(MicMuted)
ORVANE_EVENT_RECORD(MicUnmuted)
ORVANE_EVENT_RECORD(LiveUtteranceFinal)
ORVANE_EVENT_RECORD(ScreenContextUnavailable)
ORVANE_EVENT_RECORD(SensitivityOverride)
ORVANE_EVENT_RECORD(AgentAnnotation)
#undef ORVANE_EVENT_RECORD

using namespace events;
constexpr Write left_out_when_empty = Write::unless_empty;

const Record<MeetingInsight>& RecordOf<MeetingInsight>::get() {
  using S = MeetingInsight;
  static const Record<S> r{"MeetingInsight",
                           {
                               required("kind", &S::kind),
                               required("content", &S::content),
                               required("confidence", &S::confidence),
                               defaulted("participants", &S::participants, left_out_when_empty),
                               optional("owner", &S::owner, left_out_when_empty),
                               optional("deadline", &S::deadline, left_out_when_empty),
                               optional("topic", &S::topic, left_out_when_empty),
                               required("source_meeting", &S::source_meeting),
                           }};
  return r;
}

const Record<AgentAnnotationAgent>& RecordOf<AgentAnnotationAgent>::get() {
  using S = AgentAnnotationAgent;
  static const Record<S> r{"AgentAnnotationAgent",
                           {
                               required("id", &S::id),
                               defaulted("tools", &S::tools, left_out_when_empty),
                           }};
  return r;
}

const Record<AgentAnnotationSpan>& RecordOf<AgentAnnotationSpan>::get() {
  using S = AgentAnnotationSpan;
  static const Record<S> r{"AgentAnnotationSpan",
                           {
                               required("start_ms", &S::start_ms),
                               required("end_ms", &S::end_ms),
                           }};
  return r;
}

const Record<AgentAnnotationTarget>& RecordOf<AgentAnnotationTarget>::get() {
  using S = AgentAnnotationTarget;
  static const Record<S> r{"AgentAnnotationTarget",
                           {
                               optional("meeting_id", &S::meeting_id, left_out_when_empty),
                               optional("meeting_path", &S::meeting_path, left_out_when_empty),
                               optional("span", &S::span, left_out_when_empty),
                           }};
  return r;
}

const Record<RecordingStarted>& RecordOf<RecordingStarted>::get() {
  using S = RecordingStarted;
  static const Record<S> r{"variant OrvaneEvent::RecordingStarted",
                           {
                               optional("session_id", &S::session_id, left_out_when_empty),
                               required("source", &S::source),
                               defaulted("capabilities", &S::capabilities, left_out_when_empty),
                           }};
  return r;
}

const Record<RecordingCompleted>& RecordOf<RecordingCompleted>::get() {
  using S = RecordingCompleted;
  static const Record<S> r{"variant OrvaneEvent::RecordingCompleted",
                           {
                               required("path", &S::path),
                               required("title", &S::title),
                               required("word_count", &S::word_count),
                               required("content_type", &S::content_type),
                               required("duration", &S::duration),
                           }};
  return r;
}

const Record<SpeakersRefined>& RecordOf<SpeakersRefined>::get() {
  using S = SpeakersRefined;
  static const Record<S> r{"variant OrvaneEvent::SpeakersRefined",
                           {
                               required("path", &S::path),
                               required("rewritten", &S::rewritten),
                               optional("skipped", &S::skipped, left_out_when_empty),
                               required("speakers", &S::speakers),
                           }};
  return r;
}

const Record<MeetingReady>& RecordOf<MeetingReady>::get() {
  using S = MeetingReady;
  static const Record<S> r{"variant OrvaneEvent::MeetingReady",
                           {
                               required("path", &S::path),
                               required("meeting_id", &S::meeting_id),
                               required("title", &S::title),
                               required("restricted", &S::restricted),
                           }};
  return r;
}

const Record<AudioProcessed>& RecordOf<AudioProcessed>::get() {
  using S = AudioProcessed;
  static const Record<S> r{"variant OrvaneEvent::AudioProcessed",
                           {
                               required("path", &S::path),
                               required("title", &S::title),
                               required("word_count", &S::word_count),
                               required("content_type", &S::content_type),
                               required("source_path", &S::source_path),
                           }};
  return r;
}

const Record<WatchProcessed>& RecordOf<WatchProcessed>::get() {
  using S = WatchProcessed;
  static const Record<S> r{"variant OrvaneEvent::WatchProcessed",
                           {
                               required("path", &S::path),
                               required("title", &S::title),
                               required("word_count", &S::word_count),
                               required("source_path", &S::source_path),
                           }};
  return r;
}

const Record<NoteAdded>& RecordOf<NoteAdded>::get() {
  using S = NoteAdded;
  static const Record<S> r{"variant OrvaneEvent::NoteAdded",
                           {required("meeting_path", &S::meeting_path), required("text", &S::text)}};
  return r;
}

const Record<SensitiveMarker>& RecordOf<SensitiveMarker>::get() {
  using S = SensitiveMarker;
  static const Record<S> r{"variant OrvaneEvent::SensitiveMarker",
                           {required("session_id", &S::session_id), required("text", &S::text)}};
  return r;
}

const Record<VaultSynced>& RecordOf<VaultSynced>::get() {
  using S = VaultSynced;
  static const Record<S> r{"variant OrvaneEvent::VaultSynced",
                           {
                               required("source_path", &S::source_path),
                               required("vault_path", &S::vault_path),
                               required("strategy", &S::strategy),
                           }};
  return r;
}

const Record<VoiceMemoProcessed>& RecordOf<VoiceMemoProcessed>::get() {
  using S = VoiceMemoProcessed;
  static const Record<S> r{"variant OrvaneEvent::VoiceMemoProcessed",
                           {
                               required("path", &S::path),
                               required("title", &S::title),
                               required("word_count", &S::word_count),
                               required("source_path", &S::source_path),
                               optional("device", &S::device),  // `null` when unknown
                           }};
  return r;
}

const Record<DeviceChanged>& RecordOf<DeviceChanged>::get() {
  using S = DeviceChanged;
  static const Record<S> r{"variant OrvaneEvent::DeviceChanged",
                           {required("old_device", &S::old_device), required("new_device", &S::new_device)}};
  return r;
}

const Record<MeetingInsightExtracted>& RecordOf<MeetingInsightExtracted>::get() {
  using S = MeetingInsightExtracted;
  static const Record<S> r{"variant OrvaneEvent::MeetingInsightExtracted",
                           {required("insight", &S::insight), required("meeting_title", &S::meeting_title)}};
  return r;
}

const Record<KnowledgeUpdated>& RecordOf<KnowledgeUpdated>::get() {
  using S = KnowledgeUpdated;
  static const Record<S> r{"variant OrvaneEvent::KnowledgeUpdated",
                           {
                               required("meeting_path", &S::meeting_path),
                               required("facts_written", &S::facts_written),
                               required("facts_skipped", &S::facts_skipped),
                               required("people_updated", &S::people_updated),  // even when empty
                           }};
  return r;
}

const Record<MicMuted>& RecordOf<MicMuted>::get() {
  static const Record<MicMuted> r{"variant OrvaneEvent::MicMuted", {required("source", &MicMuted::source)}};
  return r;
}

const Record<MicUnmuted>& RecordOf<MicUnmuted>::get() {
  static const Record<MicUnmuted> r{"variant OrvaneEvent::MicUnmuted", {required("source", &MicUnmuted::source)}};
  return r;
}

const Record<LiveUtteranceFinal>& RecordOf<LiveUtteranceFinal>::get() {
  using S = LiveUtteranceFinal;
  static const Record<S> r{"variant OrvaneEvent::LiveUtteranceFinal",
                           {
                               optional("session_id", &S::session_id),  // `null` when absent
                               required("source", &S::source),
                               required("transcript_path", &S::transcript_path),
                               required("line", &S::line),
                               required("text", &S::text),
                               optional("speaker", &S::speaker),  // `null` when absent
                               required("offset_ms", &S::offset_ms),
                               required("duration_ms", &S::duration_ms),
                           }};
  return r;
}

const Record<ScreenContextUnavailable>& RecordOf<ScreenContextUnavailable>::get() {
  using S = ScreenContextUnavailable;
  static const Record<S> r{"variant OrvaneEvent::ScreenContextUnavailable",
                           {required("reason", &S::reason), required("message", &S::message)}};
  return r;
}

const Record<SensitivityOverride>& RecordOf<SensitivityOverride>::get() {
  using S = SensitivityOverride;
  static const Record<S> r{"variant OrvaneEvent::SensitivityOverride",
                           {required("surface", &S::surface), optional("query", &S::query, left_out_when_empty)}};
  return r;
}

const Record<AgentAnnotation>& RecordOf<AgentAnnotation>::get() {
  using S = AgentAnnotation;
  static const Record<S> r{"variant OrvaneEvent::AgentAnnotation",
                           {
                               required("agent", &S::agent),
                               required("subkind", &S::subkind),
                               required("target", &S::target),
                               required("body", &S::body),
                               defaulted("citations", &S::citations, left_out_when_empty),
                               required("confidence", &S::confidence),
                               defaulted("provenance", &S::provenance),  // any value; `null` when unset
                           }};
  return r;
}

}  // namespace orvane::json

namespace orvane::events {

namespace {

struct Spelling {
  std::string_view text;
  EventKind kind;
};

// In the order the unknown-variant text lists them; the first spelling of each kind
// is the one the log writes.
constexpr std::array<Spelling, 22> spellings = {{
    {"recording.started", EventKind::RecordingStarted},
    {"RecordingCompleted", EventKind::RecordingCompleted},
    {"recording.completed", EventKind::RecordingCompleted},
    {"notes.speakers_refined", EventKind::SpeakersRefined},
    {"meeting.ready", EventKind::MeetingReady},
    {"AudioProcessed", EventKind::AudioProcessed},
    {"WatchProcessed", EventKind::WatchProcessed},
    {"NoteAdded", EventKind::NoteAdded},
    {"sensitive.marker", EventKind::SensitiveMarker},
    {"VaultSynced", EventKind::VaultSynced},
    {"VoiceMemoProcessed", EventKind::VoiceMemoProcessed},
    {"DeviceChanged", EventKind::DeviceChanged},
    {"MeetingInsightExtracted", EventKind::MeetingInsightExtracted},
    {"meeting.insight.detected", EventKind::MeetingInsightExtracted},
    {"KnowledgeUpdated", EventKind::KnowledgeUpdated},
    {"MicMuted", EventKind::MicMuted},
    {"MicUnmuted", EventKind::MicUnmuted},
    {"LiveUtteranceFinal", EventKind::LiveUtteranceFinal},
    {"live.utterance.final", EventKind::LiveUtteranceFinal},
    {"screen_context.unavailable", EventKind::ScreenContextUnavailable},
    {"sensitivity.override", EventKind::SensitivityOverride},
    {"agent.annotation", EventKind::AgentAnnotation},
}};

constexpr std::array<std::string_view, 19> written = {
    "recording.started", "recording.completed", "notes.speakers_refined", "meeting.ready",
    "AudioProcessed", "WatchProcessed", "NoteAdded", "sensitive.marker",
    "VaultSynced", "VoiceMemoProcessed", "DeviceChanged", "meeting.insight.detected",
    "KnowledgeUpdated", "MicMuted", "MicUnmuted", "live.utterance.final",
    "screen_context.unavailable", "sensitivity.override", "agent.annotation",
};
static_assert(written.size() == std::variant_size_v<OrvaneEvent>);

std::vector<std::string_view> accepted() {
  std::vector<std::string_view> out;
  for (const auto& s : spellings) out.push_back(s.text);
  return out;
}

template <std::size_t I>
json::Read<OrvaneEvent> read_alternative(std::string_view object) {
  using Kind = std::variant_alternative_t<I, OrvaneEvent>;
  auto v = json::read<Kind>(object);
  if (!v) return std::unexpected(std::move(v.error()));
  return OrvaneEvent(std::in_place_index<I>, std::move(*v));
}

using MemberReader = json::Read<OrvaneEvent> (*)(std::string_view);

constexpr auto member_readers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<MemberReader, sizeof...(I)>{&read_alternative<I>...};
}(std::make_index_sequence<std::variant_size_v<OrvaneEvent>>{});

}  // namespace

std::string_view event_type_of(EventKind kind) { return written[static_cast<std::size_t>(kind)]; }

std::vector<std::string_view> event_type_spellings(EventKind kind) {
  std::vector<std::string_view> out;
  for (const auto& s : spellings)
    if (s.kind == kind) out.push_back(s.text);
  return out;
}

std::optional<EventKind> kind_of_event_type(std::string_view event_type) {
  for (const auto& s : spellings)
    if (s.text == event_type) return s.kind;
  return std::nullopt;
}

nlohmann::ordered_json event_json(const OrvaneEvent& event) {
  json::Json out = json::Json::object();
  out["event_type"] = std::string(event_type_of(kind_of(event)));
  std::visit(
      [&out](const auto& kind) {
        const json::Json members = json::write_record(kind);
        for (const auto& [key, value] : members.items()) out[key] = value;
      },
      event);
  return out;
}

json::Read<OrvaneEvent> read_event(std::string_view object) {
  json::Reader r(object);
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{') return std::unexpected(r.invalid_type_here("internally tagged enum OrvaneEvent"));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  detail::TagScan scan;
  json::Read<void> body;
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key || !*key) {
      if (!key) body = std::unexpected(std::move(key.error()));
      break;
    }
    if (body = r.colon(); !body) break;
    body = **key == "event_type" ? detail::scan_tag(r, scan) : r.skip();
    if (!body) break;
  }
  r.ascend();
  auto end = r.end_object();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  auto kind = detail::kind_from(scan);
  if (!kind) return std::unexpected(r.place(std::move(kind.error())));
  auto event = detail::read_members(*kind, object);
  if (!event) return std::unexpected(r.place(std::move(event.error())));
  if (auto rest = r.end(); !rest) return std::unexpected(std::move(rest.error()));
  return event;
}

namespace detail {

json::Read<void> scan_tag(json::Reader& r, TagScan& scan) {
  auto value = json::read_any(r);
  if (!value) return std::unexpected(std::move(value.error()));
  if (scan.count++ > 0) return {};
  scan.is_text = value->is_string();
  scan.value = scan.is_text ? value->get<std::string>() : base::records::found_json(*value);
  return {};
}

json::Read<EventKind> kind_from(const TagScan& scan) {
  if (scan.count > 1) return std::unexpected(json::duplicate_field("event_type"));
  if (scan.count == 0) return std::unexpected(json::missing_field("event_type"));
  if (!scan.is_text) return std::unexpected(json::invalid_type(scan.value, "variant identifier"));
  const auto kind = kind_of_event_type(scan.value);
  if (!kind) return std::unexpected(json::unknown_variant(scan.value, accepted()));
  return *kind;
}

json::Read<OrvaneEvent> read_members(EventKind kind, std::string_view object) {
  auto event = member_readers[static_cast<std::size_t>(kind)](object);
  // The first pass has already placed every syntax failure; what is left is the
  // kind's own, which belongs after the object as a whole.
  if (!event) event.error().line = event.error().column = 0;
  return event;
}

}  // namespace detail

}  // namespace orvane::events
