// The speaker stage of the notes-first road: one diarization of the capture's audio
// (the fast stems pass, or the ML pass of the later refinement), its step line, the
// labelled transcript; then attribution names the labels, normalises the attendees and
// corrects names and spellings. Nothing here fails its caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::pipeline {

using SourceDiarization = speakers::diarize::DiarizationOutcome;
using TranscriptWindows = std::vector<std::pair<float, float>>;

class SpeakerDiarizer {
 public:
  virtual ~SpeakerDiarizer() = default;
  virtual SourceDiarization stems(const std::filesystem::path& audio, const config::Config& config,
                                  const TranscriptWindows& windows) = 0;
  virtual SourceDiarization ml(const std::filesystem::path& audio, const config::Config& config,
                               const TranscriptWindows& windows) = 0;
};

// Speaker identification's source-aware diarization, stems-only for the fast pass.
class DiarizeEngine final : public SpeakerDiarizer {
 public:
  SourceDiarization stems(const std::filesystem::path& audio, const config::Config& config,
                          const TranscriptWindows& windows) override;
  SourceDiarization ml(const std::filesystem::path& audio, const config::Config& config,
                       const TranscriptWindows& windows) override;
};

struct SpeakerStageOutcome {
  std::string transcript;
  std::optional<speakers::diarize::DiarizationResult> diarization;
  std::optional<note::markdown::RecordingHealth> health;
  std::optional<speakers::diarize::DiarizationUnavailable> kept_unavailability;  // ML pass only
  std::uint64_t elapsed_ms = 0;
  std::uint64_t speakers = 0;
  bool ml_pass = false;
  bool diarized = false;
  bool diarization_from_stems = false;
  bool ml_bleed_degraded = false;
};

struct AttributionStageOutcome {
  AttributionOutcome attribution;
  std::string transcript;  // names and spellings corrected
  std::vector<std::string> attendees;
  std::vector<note::markdown::NameCorrection> corrections;  // names first, then spellings
  std::size_t rendered_labels = 0;
  std::uint64_t elapsed_ms = 0;
};

// "disabled", "engine_unresolved", "engine_failed", ...
std::string_view unavailability_kind(const speakers::diarize::DiarizationUnavailable& unavailable);

SpeakerStageOutcome speaker_stage(const std::string& transcript, const std::filesystem::path& audio,
                                  const config::Config& config, const std::string& log_label, bool use_ml,
                                  SpeakerDiarizer& diarizer);

// Which corrections attribution applies to its transcript. The one-shot road corrects
// names itself once the summary has named the meeting's people.
struct AttributionCorrections {
  bool names = true;
  bool spellings = true;
  // A capture that is no meeting has no stems and no diarization to attribute from.
  bool meeting = true;
};

AttributionStageOutcome attribute_stage(bool quick, const SpeakerStageOutcome& stage, const std::filesystem::path& audio,
                                        const config::Config& config, const std::vector<std::string>& attendees,
                                        const std::optional<std::string>& source, AttributionCorrections corrections = {},
                                        const AttributionEngines& engines = default_attribution_engines());

// Misheard names corrected towards the meeting's people: the pool is the identity, the
// attendees and the vocabulary's first eight decode phrases; only confirmed
// participants' names are trusted targets.
CorrectedText correct_names_in_transcript(std::string_view transcript, const std::vector<std::string>& attendees,
                                          const std::vector<std::string>& confirmed, const config::Config& config,
                                          const std::vector<transcribe::vocabulary::VocabularyEntry>& vocabulary);

// The vocabulary's known misspellings corrected, each (as written, canonical) pair once.
CorrectedText correct_vocabulary_spellings(std::string_view transcript,
                                           const transcribe::vocabulary::VocabularyStore& store);

// The transcript given to the summarizer: confirmed names applied, and outside the ML
// pass, generic labels other than SPEAKER_0 removed from the line headers.
std::string summary_transcript_for(const SpeakerStageOutcome& stage, const AttributionStageOutcome& attribution);

// The attributions the summary may name, applied to the transcript.
std::string transcript_for_summary(std::string_view transcript, const std::vector<SpeakerAttribution>& attributions,
                                   bool source_backed);

}  // namespace orvane::pipeline
