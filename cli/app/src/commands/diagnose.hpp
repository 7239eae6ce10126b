// `pellum record --diagnose WAV_FILE`: an existing recording run through diarization,
// voice matching against the enrolled profiles and the full pipeline, with what each
// stage found, so a user can see why speakers were or were not recognised.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// Root mean square in single precision; NaN for an empty vector.
float embedding_rms(const std::vector<float>& values);
// Dot product over the product of the norms; 0 when the lengths differ or are empty.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

// One enrolled profile as the matching section shows it.
struct DiagnoseProfile {
  std::string person_slug;
  std::string name;
  std::vector<float> embedding;
};
// The enrolled profiles; a store that cannot be opened or read gives none.
using ProfileLoader = std::function<std::vector<DiagnoseProfile>()>;

struct DiarizationReport {
  std::string text;
  std::map<std::string, std::vector<float>> embeddings;  // none unless diarized
};
DiarizationReport diarization_report(const speakers::diarize::DiarizationOutcome& outcome);

// The matching section's lines; the loader is called only when there is something to
// match.
std::string voice_matching_report(const std::map<std::string, std::vector<float>>& embeddings,
                                  const config::VoiceConfig& voice, const ProfileLoader& load_profiles);

CliResult<> cmd_record_diagnose(const std::filesystem::path& wav, const std::optional<std::string>& title,
                                const config::Config& config);

}  // namespace orvane::cli_app
