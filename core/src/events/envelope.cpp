#include "orvane/events/envelope.hpp"

#include <array>

#include "records/tagged.hpp"

namespace orvane::events {

namespace {

using json::Read;
using json::Reader;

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

std::vector<std::string_view> accepted() {
  std::vector<std::string_view> out;
  for (const auto& s : spellings) out.push_back(s.text);
  return out;
}

// The event's kind from its `event_type` entry, which is taken out of the entries.
Read<EventKind> take_kind(std::vector<std::pair<std::string, json::Json>>& entries) {
  auto tag = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first != "event_type") continue;
    if (tag != entries.end()) return std::unexpected(json::duplicate_field("event_type"));
    tag = it;
  }
  if (tag == entries.end()) return std::unexpected(json::missing_field("event_type"));
  if (!tag->second.is_string())
    return std::unexpected(json::invalid_type(records::found_json(tag->second), "variant identifier"));
  const auto& text = tag->second.get_ref<const std::string&>();
  const auto kind = kind_of_event_type(text);
  if (!kind) return std::unexpected(json::unknown_variant(text, accepted()));
  entries.erase(tag);
  return *kind;
}

Read<void> read_members(Reader& r, EventEnvelope& out, bool& has_timestamp) {
  bool has_v = false, has_seq = false;
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    const std::string& k = **key;
    bool* seen = k == "v" ? &has_v : k == "seq" ? &has_seq : k == "timestamp" ? &has_timestamp : nullptr;
    if (seen && *seen) return std::unexpected(json::duplicate_field(k));
    if (auto sep = r.colon(); !sep) return sep;
    if (k == "v") {
      auto v = json::Codec<std::uint32_t>::read(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.v = *v;
    } else if (k == "seq") {
      auto v = json::Codec<std::uint64_t>::read(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.seq = *v;
    } else if (k == "timestamp") {
      auto v = json::Codec<timefmt::DateTime>::read(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.timestamp = *v;
    } else {
      auto v = json::read_any(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.event.fields.emplace_back(k, std::move(*v));
    }
    if (seen) *seen = true;
  }
}

Read<EventEnvelope> read_envelope(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  // The array shape of other records does not exist for a log line.
  if (*c != '{') return std::unexpected(r.invalid_type_here(json::struct_text("EventEnvelope")));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  EventEnvelope out;
  bool has_timestamp = false;
  auto body = read_members(r, out, has_timestamp);
  r.ascend();
  auto end = r.end_object();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  if (!has_timestamp) return std::unexpected(r.place(json::missing_field("timestamp")));
  auto kind = take_kind(out.event.fields);
  if (!kind) return std::unexpected(r.place(std::move(kind.error())));
  out.event.kind = *kind;
  return out;
}

struct EnvelopeCodec {
  static Read<EventEnvelope> read(Reader& r) { return read_envelope(r); }
};

}  // namespace

std::string_view event_type_of(EventKind kind) { return written[static_cast<std::size_t>(kind)]; }

std::optional<EventKind> kind_of_event_type(std::string_view event_type) {
  for (const auto& s : spellings)
    if (s.text == event_type) return s.kind;
  return std::nullopt;
}

json::Read<EventEnvelope> parse_event_line(std::string_view line) {
  return json::read<EventEnvelope, EnvelopeCodec>(line);
}

}  // namespace orvane::events
