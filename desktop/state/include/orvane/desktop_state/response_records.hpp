// Small answer records of desktop commands whose writers sit with the library code, so
// the commands that return them and the pages that read them agree: every key written,
// in this order, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/transcribe/health.hpp"

namespace orvane::desktop_state::commands {

// An entry of `cmd_list_documents`: {path, filename, kind, mtime, source, meetingSlug}.
struct DocumentEntry {
  std::string path;
  std::string filename;
  std::string kind;
  std::int64_t mtime = 0;
  std::string source;
  std::optional<std::string> meeting_slug;

  static const json::Record<DocumentEntry>& json_record();
  bool operator==(const DocumentEntry&) const = default;
};

// A release highlight: {title, detail}.
struct UpdateNotice {
  std::string title;
  std::string detail;

  static const json::Record<UpdateNotice>& json_record();
  bool operator==(const UpdateNotice&) const = default;
};

// A line of `cmd_live_transcript_since`: {line, offset_ms, speaker, text}.
struct LiveTranscriptLine {
  std::uint64_t line = 0;
  std::uint64_t offset_ms = 0;
  std::optional<std::string> speaker;
  std::string text;

  static const json::Record<LiveTranscriptLine>& json_record();
  bool operator==(const LiveTranscriptLine&) const = default;
};

// A row of `cmd_permission_center`: {label, state, detail, optional}, the one health
// line the set-up checks also give.
using HealthItem = transcribe::health::HealthItem;

// `cmd_live_capture_plan`: {bothSides, reason}; reason null when both sides are caught.
struct LiveCapturePlan {
  bool both_sides = false;
  std::optional<std::string> reason;

  static const json::Record<LiveCapturePlan>& json_record();
  bool operator==(const LiveCapturePlan&) const = default;
};

}  // namespace orvane::desktop_state::commands
