// What a recording start hands to the recording worker: the checked mode and capture
// style, the caller's options, the capture's number and, for the quick-thought key, its
// hold state. The start decides; the worker records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/calendar/event.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

// The `intent` of a start.
enum class CaptureStyle : std::uint8_t { Memo = 0, Room = 1, Call = 2, Auto = 3 };

struct RecordingRequest {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  CaptureStyle style = CaptureStyle::Auto;
  bool allow_degraded = false;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::optional<calendar::CalendarEvent> calendar_event;
  // Only the quick-thought key passes its hold state. The discard is the caller's, or the
  // application's for a meeting started without one; it is taken only when asked for
  // `capture`, this capture's number (drawn by the start, or by the worker when 0).
  desktop_state::Shared<desktop_state::QuickThoughtHold> quick_thought_hold;
  std::shared_ptr<desktop_state::CaptureDiscard> discard;
  std::uint64_t capture = 0;
  bool started_from_call_origin = false;
};

// The recording session's body, run on the worker thread the start creates; it
// returns when the recording is over.
using RunRecordingSession = std::function<void(RecordingRequest)>;

}  // namespace orvane::desktop_recording::commands
