// What the settings and setup pages are told about speech: the entries of the Whisper
// model catalogue, the platform recognizer's capability report and what the Parakeet
// installer recorded, each as a value tree (its keys come out sorted); and the pick of
// the one model a summary provider's list recommends for a model family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"
#include "orvane/transcribe/parakeet_install.hpp"
#include "orvane/transcribe/speech_models.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_state::commands {

// One model of the built-in catalogue; its file name stays out of the pages.
struct SpeechModelCatalogEntry {
  std::string id;
  std::string label;
  std::string detail;
  std::optional<std::uint64_t> size_bytes;  // none when the catalogue pins no size
  bool verified_download = false;           // the catalogue pins a checksum
  bool installed = false;

  static const json::Record<SpeechModelCatalogEntry>& json_record();
  bool operator==(const SpeechModelCatalogEntry&) const = default;
};

// `installed` asks the engine's own rule about `models_dir` (the configured
// `transcription.model_path`).
SpeechModelCatalogEntry catalog_entry(const transcribe::speech_models::SpeechModelEntry& entry,
                                      const std::filesystem::path& models_dir);
// Every catalogue model in catalogue order: the `models` of the catalogue's answer.
nlohmann::json speech_model_catalog_models(const std::filesystem::path& models_dir);

// cmd_speech_model_catalog over the settings as loaded: {models, selected, effective,
// fallbackReason}, keys in that order; `selected` is `transcription.model` as written,
// `fallbackReason` null when the effective model is the selected one.
json::Json speech_model_catalog(const config::Config& config);

// The `report` of the settings' platform speech status.
nlohmann::json capability_report_tree(const transcribe::apple_speech::AppleSpeechCapabilityReport& report);
// The `metadata` of the Parakeet status block: null without recorded metadata.
nlohmann::json parakeet_metadata_tree(const std::optional<transcribe::parakeet::ParakeetInstallMetadata>& metadata);

}  // namespace orvane::desktop_state::commands

namespace orvane::desktop_state::summary_providers {

// The families the model catalogue recommends a model for, in the order it asks.
inline constexpr std::string_view recommended_families[] = {"sonnet", "haiku", "mini", "flash", "luna"};

// The index in `ids` of the best model of `family`, none without a candidate. A
// candidate holds the family word and none of "preview", "experimental", "deprecated",
// "beta" or a colon; the greatest key wins (its numbers before the first one of 100 or
// more, then having no such number, then the id), a tie going to the later entry. So a
// date stamp loses to the same id without it, and 4.6 beats 4.5.
std::optional<std::size_t> recommended_model(std::string_view family, std::span<const std::string> ids);

}  // namespace orvane::desktop_state::summary_providers
