// Who spoke when, read from the loudness of a call's two stems without any model: each
// second goes to the user ("SPEAKER_0", the voice stem) or the other side
// ("SPEAKER_1", the system stem). When the two stems rise and fall together (the
// microphone hears the loudspeaker) the attribution collapses to the user instead of
// inventing a second speaker.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::diarize {

struct StemEnergyWindow {
  double index = 0.0;  // also the window's start in seconds
  float rms = 0.0f;
  bool operator==(const StemEnergyWindow&) const = default;
};

std::expected<std::vector<StemEnergyWindow>, std::string> read_stem_energy_windows(const std::filesystem::path& stem,
                                                                                   const DiarizationDeadline& deadline);

// Nothing when neither stem has an active window in their common span.
std::optional<DiarizationResult> attribute_stem_energies(float threshold, std::span<const StemEnergyWindow> voice,
                                                         std::span<const StemEnergyWindow> system);

void push_merged_segment(std::vector<SpeakerSegment>& segments, const std::string& label, double start, double end);

}  // namespace orvane::speakers::diarize
