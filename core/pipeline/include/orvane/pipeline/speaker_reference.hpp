// Speaker references in model output and item fields: "Speaker 2", "@speaker_2 (Dana)",
// "SPEAKER_2 / Dana" all name the label SPEAKER_2, some with a name beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::pipeline {

struct SpeakerReference {
  std::string label;               // "SPEAKER_" and the digits
  std::optional<std::string> rest;  // inside trailing parentheses, or after "/"
  bool operator==(const SpeakerReference&) const = default;
};

// Optional "@"s, the word speaker in any case, optional spaces or underscores, digits;
// other trailing text is ignored.
std::optional<SpeakerReference> parse_speaker_reference(std::string_view text);

}  // namespace orvane::pipeline
