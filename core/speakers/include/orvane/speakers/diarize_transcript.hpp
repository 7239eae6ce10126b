// Speaker labels in a transcript: "[00:01] hi" becomes "[SPEAKER_1 00:01] hi" after
// diarization and "[Ada 00:01] hi" once the label has a confirmed name. Pure text
// transformations; untimed lines pass through.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::diarize {

std::string apply_speakers(std::string_view transcript, const DiarizationResult& result);

// Label → name for every high-confidence attribution; a later one wins.
std::map<std::string, std::string> speaker_name_map(std::span<const SpeakerAttribution> attributions);

// With no high-confidence attribution the transcript comes back byte for byte.
std::string apply_confirmed_names(std::string_view transcript, std::span<const SpeakerAttribution> attributions);

// The name as it may stand in "[name time]": brackets and control characters would
// break the line for every later reader, so they become spaces.
std::string label_safe_name(std::string_view name);

}  // namespace orvane::speakers::diarize
