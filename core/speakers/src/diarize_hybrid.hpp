// Source-aware diarization on its bounded worker: stem discovery, then the stem
// attribution refined by ML diarization of the system stem, where only remote voices
// are, so one "other side" becomes SPEAKER_2, SPEAKER_3, ... while the user's time
// stays exactly as the stems say.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_stems.hpp"

namespace orvane::speakers::diarize {

struct SourceAwareOutcome {
  struct NotApplicable {};
  struct SystemOnly {
    std::filesystem::path system;
    std::optional<InvalidStem> invalid_partner;
    std::optional<DiarizationResult> result;
  };
  struct VoiceOnly {
    std::filesystem::path voice, system;
    std::optional<InvalidStem> invalid_partner;
    ObservedSignal observed;
  };
  struct Both {
    std::filesystem::path voice, system;
    std::optional<DiarizationResult> result;
  };
  std::variant<NotApplicable, SystemOnly, VoiceOnly, Both> value;
};

// `ml` diarizes one file (the engine runner); none when no engine is selected.
std::optional<DiarizationResult> hybrid_source_aware(const std::filesystem::path& voice,
                                                     const std::filesystem::path& system,
                                                     const config::DiarizationConfig& config,
                                                     const std::optional<std::string>& engine,
                                                     const DiarizationDeadline& deadline, const EngineRunner& ml);

// The worker's whole work; the caller sends the outcome after giving back the lease.
SourceAwareOutcome source_aware_work(const std::filesystem::path& recording, const config::DiarizationConfig& config,
                                     const std::optional<std::string>& engine, const DiarizationDeadline& deadline,
                                     const EngineRunner& ml);

}  // namespace orvane::speakers::diarize
