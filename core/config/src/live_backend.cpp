#include "orvane/config/live_backend.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"

namespace orvane::config {

namespace {

using base::text::ascii_lower;
using base::text::trim;

// The Whisper model a setup screen would name: the requested model, else the
// transcription model, with its file in the models folder.
struct SpeechModelFile {
  std::string name;
  std::filesystem::path path;
  bool exists = false;
};

SpeechModelFile speech_model_file(const Config& config, std::string_view requested) {
  SpeechModelFile file;
  file.name = trim(requested).empty() ? config.transcription.model : std::string(requested);
  file.path = config.transcription.model_path / ("ggml-" + file.name + ".bin");
  std::error_code ec;
  file.exists = std::filesystem::exists(file.path, ec) && !ec;
  return file;
}

// This build carries no Parakeet engine, and no process of it could receive sealed
// private audio, so the reason is always the first one.
std::string_view parakeet_unavailable_reason() {
  return "unavailable because the Parakeet process cannot receive secure private audio on this platform";
}

}  // namespace

nlohmann::ordered_json to_json(const BackendReadiness& r) {
  return nlohmann::ordered_json{
      {"configuredBackend", r.configured_backend}, {"resolvedBackend", r.resolved_backend},
      {"ready", r.ready},                          {"modelName", r.model_name},
      {"detail", r.detail},                        {"nextAction", r.next_action},
      {"fallbackOrder", r.fallback_order},
  };
}

BackendReadiness describe_live_transcript_backend(const Config& config) {
  BackendReadiness out;
  const auto& stored = config.live_transcript.backend;
  out.configured_backend = trim(stored).empty() ? std::string("inherit") : stored;
  const std::string resolved = config.effective_live_transcript_backend();
  // The Parakeet engine is not built in, so Whisper is the whole fallback order.
  out.fallback_order = {"whisper"};

  const auto& live_model = config.live_transcript.model;
  auto model = speech_model_file(config, trim(live_model).empty() ? config.transcription.model : live_model);
  out.model_name = model.name;
  out.ready = model.exists;
  out.next_action = model.exists ? "none" : "download-model";
  std::string order;
  for (const auto& step : out.fallback_order) order += (order.empty() ? "" : " -> ") + step;
  const std::string path = model.path.string();

  if (resolved == "apple-speech") {
    out.resolved_backend = "whisper";
    constexpr std::string_view reason =
        "the signed Apple Speech secure private audio byte-transport service is unavailable or untrusted";
    out.detail = model.exists
                     ? fmt::format("Apple Speech is retained in configuration but {}. Standalone live transcript "
                                   "resolves to sealed local Whisper; {} is installed at {}. Fallback order: {}.",
                                   reason, model.name, path, order)
                     : fmt::format("Apple Speech is retained in configuration but {}. Install Whisper model {} at {}. "
                                   "Fallback order: {}.",
                                   reason, model.name, path, order);
  } else if (resolved == "parakeet") {
    out.resolved_backend = "whisper";
    auto reason = parakeet_unavailable_reason();
    out.detail = model.exists ? fmt::format("Parakeet is retained in configuration but {}. Standalone live transcript "
                                            "resolves to Whisper; {} is installed at {}.",
                                            reason, model.name, path)
                              : fmt::format("Parakeet is retained in configuration but {}. Standalone live transcript "
                                            "resolves to Whisper and needs model {} at {}.",
                                            reason, model.name, path);
  } else {
    out.resolved_backend = resolved;
    out.detail = model.exists
                     ? fmt::format("Standalone live transcript uses Whisper. {} is installed at {}.", model.name, path)
                     : fmt::format("Standalone live transcript needs a Whisper model. {} is missing at {}.",
                                   model.name, path);
  }
  return out;
}

bool openai_compatible_base_url_is_local(std::string_view url) {
  std::string_view host = trim(url);
  if (host.empty()) return false;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host = host.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.starts_with('[')) {
    host.remove_prefix(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string lowered = ascii_lower(host);
  return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1" || lowered == "0.0.0.0";
}

std::string Config::effective_live_transcript_backend() const {
  const auto& backend = live_transcript.backend;
  auto trimmed = base::text::trim(backend);
  if (!trimmed.empty() && !base::text::equals_ignore_ascii_case(trimmed, "inherit")) return backend;
  const auto& engine = transcription.engine;
  if (base::text::equals_ignore_ascii_case(engine, "apple-speech")) return "apple-speech";
  if (base::text::equals_ignore_ascii_case(engine, "auto")) return "whisper";
  return engine;
}

}  // namespace orvane::config
