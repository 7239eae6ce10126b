// Speaker records kept or read by speaker identification: the turns the legacy
// diarization script prints, and a meeting's speaker embeddings side file in its
// current layout and the older bare label-to-embedding layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::speakers::voice {

// Seconds from the start of the audio; the reader does not compare `end` with `start`.
struct SpeakerSegment {
  std::string speaker;
  double start = 0.0;
  double end = 0.0;

  static const json::Record<SpeakerSegment>& json_record();
  bool operator==(const SpeakerSegment&) const = default;
};

// The whole standard output of the diarization script: one array of turns.
json::Read<std::vector<SpeakerSegment>> parse_speaker_segments(std::string_view output);

struct MeetingSpeakerEmbedding {
  std::vector<float> embedding;
  double speech_seconds = 0.0;
  std::uint32_t segment_count = 0;

  static const json::Record<MeetingSpeakerEmbedding>& json_record();
  bool operator==(const MeetingSpeakerEmbedding&) const = default;
};

struct MeetingEmbeddingsEnvelope {
  std::uint32_t schema_version = 1;
  std::string embedding_model_id;
  std::uint64_t embedding_dimension = 0;
  std::string normalization;
  std::map<std::string, MeetingSpeakerEmbedding> speakers;  // ordered by label

  static const json::Record<MeetingEmbeddingsEnvelope>& json_record();
  bool operator==(const MeetingEmbeddingsEnvelope&) const = default;
};

// The side file's bytes as an envelope, or else as the older layout (an object from
// label to embedding) lifted into one; none when neither reads.
std::optional<MeetingEmbeddingsEnvelope> parse_meeting_embedding_envelope(std::string_view bytes);

// None when the file is missing or unreadable too: the meeting has no stored embeddings.
std::optional<MeetingEmbeddingsEnvelope> load_meeting_embedding_envelope(const std::filesystem::path& path);

}  // namespace orvane::speakers::voice
