#include "orvane/speakers/speaker_confirmations.hpp"

#include <algorithm>

namespace orvane::overlays {

void apply_speaker_confirmations(std::vector<markdown::SpeakerAttribution>& speaker_map,
                                 std::span<const SpeakerConfirmation> confirmations) {
  for (const SpeakerConfirmation& c : confirmations) {
    const auto entry = std::ranges::find(speaker_map, c.speaker_label, &markdown::SpeakerAttribution::speaker_label);
    if (entry == speaker_map.end()) {
      speaker_map.push_back({c.speaker_label, c.name, markdown::AttributionConfidence::High, "manual"});
      continue;
    }
    entry->name = c.name;
    entry->confidence = markdown::AttributionConfidence::High;
    entry->source = "manual";
  }
}

}  // namespace orvane::overlays
