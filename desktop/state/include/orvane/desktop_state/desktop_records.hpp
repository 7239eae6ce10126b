// Small records the desktop writes to its pages or reads from them, with their JSON
// forms: the recording pill's live feed and orientation, a coach model choice, a
// person, a topic note, a window's frame, a shortcut's state and a recording's call
// audio. What each means stays
// with the commands that answer or take it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop_state {

// The answer of the live feed's poll: {state, lines, next_line, detail}.
struct LiveTranscriptSince {
  std::string state;
  std::vector<json::Json> lines;
  std::uint64_t next_line = 0;
  std::optional<std::string> detail;  // null when none
  bool operator==(const LiveTranscriptSince&) const = default;
  static const json::Record<LiveTranscriptSince>& json_record();
};

// Where the expanded pill opens: "left" or "right", "top" or "bottom".
struct PillOrientation {
  std::string horizontal;
  std::string vertical;
  bool operator==(const PillOrientation&) const = default;
  static const json::Record<PillOrientation>& json_record();
};

struct CoachModelChoice {
  std::string name;
  std::string model;
  bool operator==(const CoachModelChoice&) const = default;
  static const json::Record<CoachModelChoice>& json_record();
};

struct PersonRecord {
  std::string name;
  std::string email;
  bool operator==(const PersonRecord&) const = default;
  static const json::Record<PersonRecord>& json_record();
};

struct TopicNote {
  std::string text;
  std::string topic;
  bool operator==(const TopicNote&) const = default;
  static const json::Record<TopicNote>& json_record();
};

struct FramePosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const FramePosition&) const = default;
  static const json::Record<FramePosition>& json_record();
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
  static const json::Record<FrameSize>& json_record();
};

// A window's frame: {position, size}.
struct WindowFrameRecord {
  FramePosition position;
  FrameSize size;
  bool operator==(const WindowFrameRecord&) const = default;
  static const json::Record<WindowFrameRecord>& json_record();
};

// A global shortcut's state: "Released" or "Pressed".
enum class ShortcutState { Released, Pressed };

// What a recording can do with the call's audio: "on", "notAllowed" or "unavailable".
// Native call capture needs a macOS helper, so here it is always unavailable.
enum class CallAudioState { On, NotAllowed, Unavailable };

}  // namespace orvane::desktop_state

namespace orvane::json {
template <>
struct EnumForms<desktop_state::ShortcutState> {
  static constexpr std::array<std::string_view, 2> forms = {"Released", "Pressed"};
};
template <>
struct EnumForms<desktop_state::CallAudioState> {
  static constexpr std::array<std::string_view, 3> forms = {"on", "notAllowed", "unavailable"};
};
}  // namespace orvane::json
