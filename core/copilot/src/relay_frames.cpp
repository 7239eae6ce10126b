#include "orvane/copilot/relay_frames.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "orvane/base/records/tagged.hpp"

namespace orvane::copilot {

namespace {

constexpr std::array<std::string_view, 2> update_kinds = {"utterance", "superseded"};
constexpr std::array<std::string_view, 9> frame_types = {"attached",     "transcript", "nudge",
                                                         "heartbeat",    "cursor_reset", "gap",
                                                         "published",    "error",      "shutdown"};

// Tag first, then the record's keys in order.
template <class Record>
json::Json tagged(std::string_view key, std::string_view tag, const Record& record) {
  json::Json out = json::Json::object();
  out[std::string(key)] = std::string(tag);
  const json::Json body = json::write_record(record);
  for (const auto& [k, v] : body.items()) out[k] = v;
  return out;
}

template <class V, std::size_t... I>
json::Read<V> read_alternative(std::size_t index, const json::Json& rest, std::index_sequence<I...>) {
  json::Read<V> out;
  ((index == I ? (void)(out = [&]() -> json::Read<V> {
     auto v = base::records::read_content<std::variant_alternative_t<I, V>>(rest);
     if (!v) return std::unexpected(std::move(v.error()));
     return V{std::move(*v)};
   }())
               : void()),
   ...);
  return out;
}

// Counts code points: the limits are in characters, not bytes.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

const json::Record<RelayUtterance>& RelayUtterance::json_record() {
  using U = RelayTranscriptUpdate::Utterance;
  static const json::Record<U> r{"variant RelayTranscriptUpdate::Utterance",
                                 {
                                     json::required("session_epoch", &U::session_epoch),
                                     json::required("utterance", &U::utterance),
                                     json::required("producer_latency_ms", &U::producer_latency_ms),
                                     json::required("source_audio_age_ms", &U::source_audio_age_ms),
                                     json::required<json::UtcTimeCodec>("observed_at", &U::observed_at),
                                 }};
  return r;
}

const json::Record<RelaySuperseded>& RelaySuperseded::json_record() {
  using S = RelayTranscriptUpdate::Superseded;
  static const json::Record<S> r{"variant RelayTranscriptUpdate::Superseded",
                                 {
                                     json::required("session_epoch", &S::session_epoch),
                                     json::required("through_utterance_sequence", &S::through_utterance_sequence),
                                     json::required("last_revision", &S::last_revision),
                                     json::required("reason", &S::reason),
                                 }};
  return r;
}

json::Read<RelayTranscriptUpdate> RelayTranscriptUpdateCodec::read(json::Reader& r) {
  using Value = decltype(RelayTranscriptUpdate::value);
  auto value = json::read_any(r);
  if (!value) return std::unexpected(std::move(value.error()));
  auto split = base::records::split_tagged(*value, "kind", "RelayTranscriptUpdate", update_kinds);
  if (!split) return std::unexpected(r.place(std::move(split.error())));
  auto out = read_alternative<Value>(split->index, split->rest, std::make_index_sequence<2>{});
  if (!out) return std::unexpected(r.place(std::move(out.error())));
  return RelayTranscriptUpdate{std::move(*out)};
}

json::Json RelayTranscriptUpdateCodec::write(const RelayTranscriptUpdate& update) {
  return std::visit([&](const auto& v) { return tagged("kind", update_kinds[update.value.index()], v); },
                    update.value);
}

void RelayTranscriptUpdateCodec::write_into(const RelayTranscriptUpdate& update, json::Json& out) { out = write(update); }

#define ORVANE_FRAME_RECORD(Name, ...)                                                      \
  const json::Record<relay_frame::Frame##Name>& relay_frame::Frame##Name::json_record() { \
    using F = relay_frame::Frame##Name;                                                   \
    static const json::Record<F> r{"variant RelayFrame::" #Name, {__VA_ARGS__}};          \
    return r;                                                                             \
  }

ORVANE_FRAME_RECORD(Attached, json::required("v", &F::v), json::required("session_id", &F::session_id),
                    json::required("owner_pid", &F::owner_pid), json::required("evidence_mode", &F::evidence_mode),
                    json::required("transcript_seq", &F::transcript_seq), json::required("nudge_seq", &F::nudge_seq))
ORVANE_FRAME_RECORD(Transcript, json::required("seq", &F::seq),
                    json::required<RelayTranscriptUpdateCodec>("update", &F::update))
ORVANE_FRAME_RECORD(Nudge, json::required("seq", &F::seq), json::required("nudge", &F::nudge))
ORVANE_FRAME_RECORD(Heartbeat, json::required("owner_pid", &F::owner_pid),
                    json::required("transcript_seq", &F::transcript_seq), json::required("nudge_seq", &F::nudge_seq),
                    json::required<json::UtcTimeCodec>("sent_at", &F::sent_at))
ORVANE_FRAME_RECORD(CursorReset, json::required("session_id", &F::session_id), json::required("reason", &F::reason))
ORVANE_FRAME_RECORD(Gap, json::required("stream", &F::stream), json::required("requested_after", &F::requested_after),
                    json::required("available_from", &F::available_from))
ORVANE_FRAME_RECORD(Published, json::required("nudge_seq", &F::nudge_seq))
ORVANE_FRAME_RECORD(Error, json::required("message", &F::message))
ORVANE_FRAME_RECORD(Shutdown, json::required("reason", &F::reason))

#undef ORVANE_FRAME_RECORD

std::string frame_line(const RelayFrame& frame) {
  const auto j =
      std::visit([&](const auto& v) { return tagged("type", frame_types[frame.value.index()], v); }, frame.value);
  std::string line = json::dump(j);
  line += '\n';
  return line;
}

json::Read<RelayFrame> parse_frame(std::string_view line) {
  auto value = json::read<json::Json>(line);
  if (!value) return std::unexpected(std::move(value.error()));
  auto split = base::records::split_tagged(*value, "type", "RelayFrame", frame_types);
  if (!split) return std::unexpected(std::move(split.error()));
  auto out = read_alternative<RelayFrame::Variant>(split->index, split->rest,
                                                   std::make_index_sequence<9>{});
  if (!out) return std::unexpected(std::move(out.error()));
  return RelayFrame{std::move(*out)};
}

std::optional<std::string> published_nudge_refusal(const Nudge& nudge) {
  if (nudge.v != 1) return fmt::format("unsupported nudge version {}; expected 1", nudge.v);
  const auto text = characters(nudge.text);
  if (text == 0 || text > 240) return fmt::format("nudge text must be 1 to 240 characters, not {}", text);
  if (const auto chip = characters(nudge.source_chip); chip > 64)
    return fmt::format("nudge source chip must be at most 64 characters, not {}", chip);
  return std::nullopt;
}

}  // namespace orvane::copilot
