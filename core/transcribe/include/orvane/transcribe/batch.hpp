// The result of every batch transcription: cleaned, time-stamped lines, one timed
// segment per line, the language Whisper reported, and the counters of every step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::transcribe {

struct TimedSegment {
  double start_secs = 0;  // from the start of the recording
  double end_secs = 0;
  std::string text;
  bool operator==(const TimedSegment&) const = default;
};

struct FilterStats {
  double audio_secs = 0;
  std::uint64_t samples_after_strip = 0;
  std::uint64_t raw_segments = 0;
  std::uint64_t skipped_no_speech = 0;
  std::uint64_t after_no_speech = 0;
  std::uint64_t after_dedup = 0;
  std::uint64_t after_interleaved = 0;
  std::uint64_t after_script_filter = 0;
  std::uint64_t after_noise_markers = 0;
  std::uint64_t after_trailing_trim = 0;
  std::uint64_t rescued = 0;
  std::uint64_t final_words = 0;
  // Tokens the decoder kept over every segment: equal work means equal counts.
  std::uint64_t decoded_tokens = 0;
  // The text is the live transcript made during the recording: none of the counts
  // above were taken, and the line says so instead of reading them as losses.
  bool live_reused = false;

  // One line saying where the text went: "audio: 61.0s, whisper produced 3 segments, ...".
  std::string diagnosis() const;
  bool operator==(const FilterStats&) const = default;
};

struct BatchTranscript {
  std::string text;  // "[m:ss] text" lines, each ending in "\n"; empty when none survived
  std::vector<TimedSegment> segments;
  std::optional<std::string> language;
  FilterStats stats;
};

// Whitespace-separated words.
std::uint64_t count_words(std::string_view text);

}  // namespace orvane::transcribe
