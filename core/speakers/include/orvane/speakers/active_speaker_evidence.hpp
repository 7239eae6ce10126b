// A meeting's speaker evidence: for each diarization label, the participant name the
// calling application showed for it and how well the turns agreed. Kept as one JSON
// list per meeting; its keys are lower camel case, unlike our other records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::speakers::active_speaker {

struct MeetingSpeakerEvidence {
  std::string speaker_label;
  std::string name;
  std::optional<std::string> app;
  std::uint32_t matched_turns = 0;
  std::uint32_t total_turns = 0;
  bool learned = false;  // a voice sample was stored for `name` after the meeting

  static const json::Record<MeetingSpeakerEvidence>& json_record();
  bool operator==(const MeetingSpeakerEvidence&) const = default;
};

json::Read<std::vector<MeetingSpeakerEvidence>> parse_evidence(std::string_view bytes);

// Evidence is a hint, never a reason to fail a meeting: a file that is missing,
// unreadable or not such a list gives an empty list.
std::vector<MeetingSpeakerEvidence> load_evidence(const std::filesystem::path& path);

// ".<note name without its .md endings>.speaker-evidence.json" beside the note.
std::filesystem::path evidence_path(const std::filesystem::path& note);
// The evidence of the note, by its path.
std::vector<MeetingSpeakerEvidence> load_meeting_evidence(const std::filesystem::path& note);
// Replaces the note's evidence whole, owner-only from its first byte; an empty list
// removes the file. A failed write is logged and leaves the earlier file in place.
void save_evidence(const std::filesystem::path& note, const std::vector<MeetingSpeakerEvidence>& evidence);

namespace seams {
// Makes the next evidence writes on this thread fail just before they replace the file.
bool& fail_evidence_writes();
}  // namespace seams

}  // namespace orvane::speakers::active_speaker
