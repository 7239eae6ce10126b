// What the pipeline takes from engines and subsystems that sit beside or above it:
// the transcriber (by default transcription's coordinator), and services that are not
// part of this library. An unset input gives nothing; an unset action answers
// "not available".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::pipeline {

using TranscribeResult = std::expected<transcribe::BatchTranscript, TranscribeError>;

// The transcription seam: a recording path, or a private-audio capability already
// revalidated by the caller.
struct Transcriber {
  std::function<TranscribeResult(const std::filesystem::path&, markdown::ContentType, const Config&,
                                 const transcribe::DecodeHints&)>
      transcribe_path;
  std::function<TranscribeResult(const std::filesystem::path&, markdown::ContentType, const Config&,
                                 const transcribe::DecodeHints&)>
      transcribe_capability;
};

// Transcription's coordinator for paths; the chunked meeting path or the configured
// engine for capabilities.
Transcriber coordinator_transcriber();

// A live transcript that covers the recording, completed by batch transcription of the
// spans it missed.
struct LiveReuse {
  transcribe::BatchTranscript transcript;
  std::uint64_t live_utterances = 0;
  std::uint64_t batch_spans = 0;
  std::uint64_t batch_audio_ms = 0;
};

// What name correction returns: the corrected text and what it changed.
struct CorrectedText {
  std::string text;
  std::vector<markdown::NameCorrection> corrections;
};

struct PipelineServices {
  Transcriber transcriber = coordinator_transcriber();
  // Live reuse; unset: never reused.
  std::function<std::optional<LiveReuse>(const std::filesystem::path&, markdown::ContentType, const Config&,
                                         const transcribe::DecodeHints&)>
      plan_live_reuse;
  // The user's vocabulary file; unset: no vocabulary. An absent file is an empty store.
  std::function<std::expected<vocabulary::VocabularyStore, std::string>()> load_vocabulary;
  // The name an attendee text carries; unset: the text trimmed.
  std::function<std::optional<std::string>(std::string_view)> attendee_name;
  // The attendee list the note shows, from the attendees and the speaker map; unset:
  // the attendees as given.
  std::function<std::vector<std::string>(const std::vector<std::string>&, const std::vector<markdown::SpeakerAttribution>&)>
      confirmed_attendees;
  // Misheard names corrected towards the meeting's participants: transcript, the
  // normalised attendees, the confirmed attendees, the vocabulary. Unset: no change.
  std::function<CorrectedText(std::string_view, const std::vector<std::string>&, const std::vector<std::string>&,
                              const Config&, const std::vector<vocabulary::VocabularyEntry>&)>
      correct_names;
  // The vocabulary's known misspellings corrected. Unset: no change.
  std::function<CorrectedText(std::string_view, const vocabulary::VocabularyStore&)> correct_spellings;
};

}  // namespace orvane::pipeline
