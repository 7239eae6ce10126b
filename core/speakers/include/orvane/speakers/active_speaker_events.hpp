// Spans during which a call application showed a participant as speaking, kept one
// per line in `<recording stem>.active-speakers.jsonl` beside the recording; speaker
// identification uses them to name voices.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::speakers::active_speaker {

// Which sign of the call application named the speaker.
enum class SignalKind : std::uint8_t { SpeakingIndicator, ActiveTile, Banner, LiveCaption };

struct ActiveSpeakerEvent {
  std::uint64_t offset_ms_start = 0;
  std::uint64_t offset_ms_end = 0;
  std::string participant_display_name;
  SignalKind signal_kind = SignalKind::SpeakingIndicator;
  std::optional<std::string> app;

  static const json::Record<ActiveSpeakerEvent>& json_record();
  bool operator==(const ActiveSpeakerEvent&) const = default;
};

// One event from one line of a sidecar.
json::Read<ActiveSpeakerEvent> read_event(std::string_view line);
// The compact line for a sidecar: keys in table order, `app` left out when none.
std::string event_line(const ActiveSpeakerEvent& event);

// `<folder>/<file name without its last extension>.active-speakers.jsonl`; none when
// the recording's path has no usable file name.
std::optional<std::filesystem::path> sidecar_path(const std::filesystem::path& recording);

// The sidecar's events in file order. An unreadable or missing file gives none; a line
// that does not read, and an event that does not end after it starts, is passed over.
std::vector<ActiveSpeakerEvent> load_events(const std::filesystem::path& sidecar);

// Appends one line per event. A new sidecar is created owner-only; a link in its
// place is refused.
std::expected<void, IoError> append_events(const std::filesystem::path& sidecar,
                                           const std::vector<ActiveSpeakerEvent>& events);

}  // namespace orvane::speakers::active_speaker

namespace orvane::json {

template <>
struct EnumForms<speakers::active_speaker::SignalKind> {
  static constexpr std::array<std::string_view, 4> forms = {"speaking_indicator", "active_tile", "banner",
                                                            "live_caption"};
};

}  // namespace orvane::json
