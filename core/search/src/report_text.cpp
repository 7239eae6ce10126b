#include "report_text.hpp"

namespace orvane::search {

SpeakerLabelMap speaker_label_map(std::span<const note::markdown::SpeakerAttribution> speaker_map) {
  SpeakerLabelMap labels;
  for (const note::markdown::SpeakerAttribution& entry : speaker_map) {
    if (entry.confidence != note::markdown::AttributionConfidence::High) continue;
    labels.insert_or_assign(entry.speaker_label, SpeakerIdentity{entry.name, "speaker_map"});
  }
  return labels;
}

}  // namespace orvane::search
