// Which diarized label is which call participant: for each label the stretches where
// it alone speaks are compared with the spans the call window showed each participant
// speaking; the best participant wins only with a clear majority and margin, and a
// participant who wins two labels wins none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::active_speaker {

using MsRange = std::pair<std::uint64_t, std::uint64_t>;  // [start, end) in milliseconds

struct UiMatchThresholds {
  std::uint64_t min_share_percent = 65;
  std::uint64_t min_solo_ms = 6000;
  std::uint64_t min_margin_percent = 25;
};

struct UiSpeakerMatch {
  std::string label;
  std::string name;
  std::optional<std::string> app;
  std::vector<MsRange> ranges;
  std::uint64_t best_overlap_ms = 0;
  std::uint64_t runner_up_ms = 0;
  std::uint64_t solo_ms = 0;
  std::uint32_t matched_turns = 0;
  std::uint32_t total_turns = 0;
  bool operator==(const UiSpeakerMatch&) const = default;
};

std::vector<MsRange> merge_ranges(std::vector<MsRange> ranges);
std::vector<MsRange> subtract_ranges(std::span<const MsRange> a, std::span<const MsRange> b);
std::vector<MsRange> intersect_ranges(std::span<const MsRange> a, std::span<const MsRange> b);
std::uint64_t total_ms(std::span<const MsRange> ranges);
std::uint64_t seconds_to_ms(double seconds);

std::map<std::string, std::vector<MsRange>> solo_speech_by_label(std::span<const diarize::SpeakerSegment> segments);
std::vector<UiSpeakerMatch> attribute_labels(std::span<const diarize::SpeakerSegment> segments,
                                             std::span<const ActiveSpeakerEvent> events,
                                             const UiMatchThresholds& thresholds);
std::vector<UiSpeakerMatch> ui_matches_for_audio(const std::filesystem::path& audio,
                                                 std::span<const diarize::SpeakerSegment> segments);

}  // namespace orvane::speakers::active_speaker
