// The small front of batch transcription: the guard chain every meeting transcript
// passes after decoding, with the line count of each stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::transcription_coordinator {

struct GuardStageCount {
  std::size_t before = 0;
  std::size_t after = 0;
  std::uint8_t stage = 0;
  bool operator==(const GuardStageCount&) const = default;
};

struct GuardedTranscript {
  std::vector<std::string> lines;
  std::vector<GuardStageCount> stages;  // 0 text guard, 1 dedup, 2 interleaved, 3 script, 4 noise, 5 trailing
};

GuardedTranscript guard_meeting_transcript(std::vector<std::string> lines);

}  // namespace orvane::transcription_coordinator
