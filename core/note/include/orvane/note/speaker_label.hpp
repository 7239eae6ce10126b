// Diarization labels written as text: "SPEAKER_1", "@speaker 02 (Dana)", "Speaker_3 / Lee".
// The canonical label keeps the digits as written; a name may ride along in parentheses
// or after a slash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::note {

struct SpeakerLabel {
  std::string label;                // "SPEAKER_" and the digits
  std::optional<std::string> name;  // never empty when present
  bool operator==(const SpeakerLabel&) const = default;
};

std::optional<SpeakerLabel> parse_speaker_label(std::string_view text);

// The same reading under the name the summary-line rules use.
inline std::optional<SpeakerLabel> parse_speaker_reference(std::string_view text) { return parse_speaker_label(text); }

}  // namespace orvane::note
