// What the capture relay sends its clients: one compact JSON object per line, tagged by
// `type` (frames) or `kind` (transcript updates), tag first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"

namespace orvane::copilot {

// The variants stand outside their holders so their defaults are complete where the
// variant needs them.
// A live partial (from the capture) or a final (from the event log).
struct RelayUtterance {
  std::uint64_t session_epoch = 0;
  CopilotUtterance utterance;
  std::uint64_t producer_latency_ms = 0;
  std::uint64_t source_audio_age_ms = 0;
  base::timefmt::DateTime observed_at;

  static const json::Record<RelayUtterance>& json_record();
  bool operator==(const RelayUtterance&) const = default;
};
// The partials of an epoch up to a sequence and revision are replaced.
struct RelaySuperseded {
  std::uint64_t session_epoch = 0;
  std::uint64_t through_utterance_sequence = 0;
  std::uint64_t last_revision = 0;
  std::string reason;  // "finalized", "finalizing" or "discarded"

  static const json::Record<RelaySuperseded>& json_record();
  bool operator==(const RelaySuperseded&) const = default;
};
struct RelayTranscriptUpdate {
  using Utterance = RelayUtterance;
  using Superseded = RelaySuperseded;
  std::variant<Utterance, Superseded> value;
  bool operator==(const RelayTranscriptUpdate&) const = default;
};

struct RelayTranscriptUpdateCodec {
  static json::Read<RelayTranscriptUpdate> read(json::Reader& r);
  static json::Json write(const RelayTranscriptUpdate& update);
  static void write_into(const RelayTranscriptUpdate& update, json::Json& out);
};

namespace relay_frame {
// `transcript_seq` and `nudge_seq` here and in Heartbeat are the relay's newest
// numbers, not the client's cursor.
struct FrameAttached {
  std::uint32_t v = 1;
  std::string session_id;
  std::uint32_t owner_pid = 0;
  EvidenceMode evidence_mode = EvidenceMode::FinalOnly;
  std::uint64_t transcript_seq = 0;
  std::uint64_t nudge_seq = 0;
  static const json::Record<FrameAttached>& json_record();
  bool operator==(const FrameAttached&) const = default;
};
struct FrameTranscript {
  std::uint64_t seq = 0;
  RelayTranscriptUpdate update;
  static const json::Record<FrameTranscript>& json_record();
  bool operator==(const FrameTranscript&) const = default;
};
struct FrameNudge {
  std::uint64_t seq = 0;
  copilot::Nudge nudge;
  static const json::Record<FrameNudge>& json_record();
  bool operator==(const FrameNudge&) const = default;
};
struct FrameHeartbeat {
  std::uint32_t owner_pid = 0;
  std::uint64_t transcript_seq = 0;
  std::uint64_t nudge_seq = 0;
  base::timefmt::DateTime sent_at;
  static const json::Record<FrameHeartbeat>& json_record();
  bool operator==(const FrameHeartbeat&) const = default;
};
struct FrameCursorReset {
  std::string session_id;
  std::string reason;
  static const json::Record<FrameCursorReset>& json_record();
  bool operator==(const FrameCursorReset&) const = default;
};
struct FrameGap {
  std::string stream;  // "transcript" or "nudge"
  std::uint64_t requested_after = 0;
  std::uint64_t available_from = 0;
  static const json::Record<FrameGap>& json_record();
  bool operator==(const FrameGap&) const = default;
};
struct FramePublished {
  std::uint64_t nudge_seq = 0;
  static const json::Record<FramePublished>& json_record();
  bool operator==(const FramePublished&) const = default;
};
struct FrameError {
  std::string message;
  static const json::Record<FrameError>& json_record();
  bool operator==(const FrameError&) const = default;
};
struct FrameShutdown {
  std::string reason;
  static const json::Record<FrameShutdown>& json_record();
  bool operator==(const FrameShutdown&) const = default;
};
}  // namespace relay_frame

struct RelayFrame {
  using Attached = relay_frame::FrameAttached;
  using Transcript = relay_frame::FrameTranscript;
  using Nudge = relay_frame::FrameNudge;
  using Heartbeat = relay_frame::FrameHeartbeat;
  using CursorReset = relay_frame::FrameCursorReset;
  using Gap = relay_frame::FrameGap;
  using Published = relay_frame::FramePublished;
  using Error = relay_frame::FrameError;
  using Shutdown = relay_frame::FrameShutdown;
  using Variant = std::variant<Attached, Transcript, Nudge, Heartbeat, CursorReset, Gap, Published, Error, Shutdown>;
  Variant value;
  bool operator==(const RelayFrame&) const = default;
};

// The frame as one line: compact JSON and a newline.
std::string frame_line(const RelayFrame& frame);
json::Read<RelayFrame> parse_frame(std::string_view line);

// The bounds a published nudge must keep, since any local process holding the token
// can publish one: version 1, a text of 1 to 240 characters, a chip of at most 64. The
// reason it is refused, or none.
std::optional<std::string> published_nudge_refusal(const Nudge& nudge);

}  // namespace orvane::copilot
