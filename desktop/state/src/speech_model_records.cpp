// The speech status records as value trees and the recommended-model pick.
#include "orvane/desktop_state/speech_model_records.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "orvane/config/config.hpp"

namespace orvane::desktop_state::commands {

const json::Record<SpeechModelCatalogEntry>& SpeechModelCatalogEntry::json_record() {
  using E = SpeechModelCatalogEntry;
  static const json::Record<E> r{"SpeechModelCatalogEntry",
                                 {
                                     json::required("id", &E::id),
                                     json::required("label", &E::label),
                                     json::required("detail", &E::detail),
                                     json::optional("sizeBytes", &E::size_bytes),
                                     json::required("verifiedDownload", &E::verified_download),
                                     json::required("installed", &E::installed),
                                 }};
  return r;
}

SpeechModelCatalogEntry catalog_entry(const transcribe::speech_models::SpeechModelEntry& entry,
                                      const std::filesystem::path& models_dir) {
  return {
      .id = std::string(entry.id),
      .label = std::string(entry.label),
      .detail = std::string(entry.detail),
      .size_bytes = entry.size_bytes,
      .verified_download = entry.sha256.has_value(),
      .installed = transcribe::speech_models::is_installed(entry, models_dir),
  };
}

nlohmann::json speech_model_catalog_models(const std::filesystem::path& models_dir) {
  std::vector<SpeechModelCatalogEntry> entries;
  for (const auto& entry : transcribe::speech_models::SPEECH_MODELS) entries.push_back(catalog_entry(entry, models_dir));
  return nlohmann::json(json::write(entries));
}

json::Json speech_model_catalog(const config::Config& config) {
  const auto& models_dir = config.transcription.model_path;
  std::vector<SpeechModelCatalogEntry> entries;
  for (const auto& entry : transcribe::speech_models::SPEECH_MODELS)
    entries.push_back(catalog_entry(entry, models_dir));
  const auto effective = transcribe::speech_models::effective_model(config.transcription.model, models_dir);
  json::Json out = json::Json::object();
  out["models"] = json::write(entries);
  out["selected"] = config.transcription.model;
  out["effective"] = effective.effective;
  out["fallbackReason"] =
      effective.fallback_reason ? json::Json(*effective.fallback_reason) : json::Json(nullptr);
  return out;
}

nlohmann::json capability_report_tree(const transcribe::apple_speech::AppleSpeechCapabilityReport& report) {
  return nlohmann::json(json::write(report));
}

nlohmann::json parakeet_metadata_tree(const std::optional<transcribe::parakeet::ParakeetInstallMetadata>& metadata) {
  return nlohmann::json(json::write(metadata));
}

}  // namespace orvane::desktop_state::commands

namespace orvane::desktop_state::summary_providers {

namespace {

constexpr std::array<std::string_view, 4> unstable_words = {"preview", "experimental", "deprecated", "beta"};

bool is_candidate(std::string_view id, std::string_view family) {
  if (id.find(family) == std::string_view::npos || id.find(':') != std::string_view::npos) return false;
  return std::ranges::none_of(unstable_words, [&](std::string_view w) { return id.find(w) != std::string_view::npos; });
}

struct Key {
  std::vector<std::uint32_t> prefix{};
  bool no_stamp = true;  // none of its numbers is 100 or more
  std::string_view id;

  auto operator<=>(const Key&) const = default;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

Key key_of(std::string_view id) {
  Key key{.id = id};
  bool in_prefix = true;
  for (std::size_t i = 0; i < id.size();) {
    if (!digit(id[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < id.size() && digit(id[end])) ++end;
    std::uint32_t number = 0;
    const auto [ptr, ec] = std::from_chars(id.data() + i, id.data() + end, number);
    i = end;
    // A run too long for 32 bits is no version number at all.
    if (ec != std::errc{} || ptr != id.data() + end) continue;
    if (number >= 100) {
      key.no_stamp = false;
      in_prefix = false;
    } else if (in_prefix) {
      key.prefix.push_back(number);
    }
  }
  return key;
}

}  // namespace

std::optional<std::size_t> recommended_model(std::string_view family, std::span<const std::string> ids) {
  std::optional<std::size_t> best;
  Key best_key;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!is_candidate(ids[i], family)) continue;
    Key key = key_of(ids[i]);
    if (!best || key >= best_key) {
      best = i;
      best_key = std::move(key);
    }
  }
  return best;
}

}  // namespace orvane::desktop_state::summary_providers
