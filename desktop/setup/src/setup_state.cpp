#include "orvane/desktop_setup/setup_state.hpp"

#include <sys/stat.h>

#include <fmt/core.h>

#include <map>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"

namespace orvane::desktop_setup::commands {

using desktop_state::commands::ActivationProgress;

namespace fs = std::filesystem;

namespace {

fs::path model_file_path(const config::Config& config, std::string_view name) {
  return config.transcription.model_path / fmt::format("ggml-{}.bin", name);
}

// Its metadata can be read, links followed; any failure is "not there".
bool readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The transcriber's own checks (its lookup, the size floor of a released model, the
// walk of every tensor), kept per file while the file stays the same: the pages ask
// for the set-up state often and a walk reads every header of the file.
struct ModelCheck {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  std::optional<std::string> refusal;
};

std::optional<std::string> transcriber_refusal(const config::Config& config, const std::string& name) {
  auto path = transcribe::resolve_model_path(name, config);
  if (!path) return path.error().text();
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) {
    auto opened = transcribe::open_checked_whisper_model(*path);
    if (!opened) return opened.error().text();
    return std::nullopt;
  }
  const ModelCheck seen{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        std::nullopt};
  static std::mutex lock;
  static std::map<std::string, ModelCheck> checks;
  const std::lock_guard held(lock);
  auto& kept = checks[path->string()];
  const bool same = kept.device == seen.device && kept.inode == seen.inode && kept.size == seen.size &&
                    kept.modified_ns == seen.modified_ns && kept.inode != 0;
  if (same) return kept.refusal;
  kept = seen;
  if (auto checked = transcribe::open_checked_whisper_model(*path); !checked) kept.refusal = checked.error().text();
  return kept.refusal;
}

// A Whisper surface whose model file is there but that the transcriber would refuse is
// not ready: it says why and asks for the model again.
config::BackendReadiness checked_as_transcriber(const config::Config& config, config::BackendReadiness readiness) {
  if (!readiness.ready || readiness.resolved_backend != "whisper") return readiness;
  const auto refusal = transcriber_refusal(config, readiness.model_name);
  if (!refusal) return readiness;
  readiness.ready = false;
  readiness.next_action = "download-model";
  readiness.detail = fmt::format("The {} model is on disk but can't be used: {}. Download it again.",
                                 readiness.model_name, *refusal);
  return readiness;
}

nlohmann::json parakeet_tree(const config::Config& config) {
  return nlohmann::json(transcribe::transcription_coordinator::parakeet_backend_status(config).to_json());
}

// The model a surface found in place is the model-ready milestone's.
void record_surface_model_ready(const NeedsSetupServices& s, const config::Config& config,
                                const config::BackendReadiness& readiness) {
  if (s.activation == nullptr || readiness.resolved_backend != "whisper" || !readiness.ready) return;
  const fs::path file = model_file_path(config, readiness.model_name);
  if (readable(file)) desktop_state::commands::record_model_ready(*s.activation, s.activation_file, file, s.now());
}

}  // namespace

SpeechModelFile speech_model_file(const config::Config& config, std::string_view requested) {
  const std::string name =
      base::text::trim_white_space(requested).empty() ? config.transcription.model : std::string(requested);
  std::string effective = transcribe::speech_models::effective_model(name, config.transcription.model_path).effective;
  fs::path path = model_file_path(config, effective);
  const bool exists = readable(path);
  return {std::move(effective), exists, std::move(path)};
}

std::string parakeet_unavailable_reason(const storage::ParakeetCapability& c) {
  if (!c.private_transport)
    return "unavailable because the Parakeet process cannot receive secure private audio on this platform";
  if (!c.compiled) return "unavailable in this build";
  if (!c.platform_supported) return "unavailable on this platform";
  if (!c.private_storage) return "unavailable because secure private-audio storage is not available at runtime";
  return "unavailable";
}

std::string parakeet_unavailable_reason() {
  storage::ParakeetCapability capability = storage::parakeet_capability(false);
  capability.private_transport = false;
  return parakeet_unavailable_reason(capability);
}

config::BackendReadiness transcription_engine_availability(const config::Config& config) {
  const SpeechModelFile file = speech_model_file(config, config.transcription.model);
  config::BackendReadiness r;
  r.configured_backend = config.transcription.engine;
  r.resolved_backend = "whisper";
  r.ready = file.exists;
  r.model_name = file.name;
  r.next_action = file.exists ? "none" : "download-model";
  r.fallback_order = {"whisper"};
  const std::string path = file.path.string();
  if (config.transcription.engine == "parakeet")
    r.detail = file.exists ? fmt::format(
                                 "Parakeet is retained in configuration but {}. Batch and recording "
                                 "transcription resolve to Whisper; {} is installed at {}.",
                                 parakeet_unavailable_reason(), file.name, path)
                           : fmt::format(
                                 "Parakeet is retained in configuration but {}. Batch and recording "
                                 "transcription resolve to Whisper and need model {} at {}.",
                                 parakeet_unavailable_reason(), file.name, path);
  else
    r.detail = file.exists ? fmt::format("Batch and recording transcription use Whisper. {} is installed at {}.",
                                         file.name, path)
                           : fmt::format("Batch and recording transcription need a Whisper model. {} is missing at {}.",
                                         file.name, path);
  return checked_as_transcriber(config, std::move(r));
}

std::optional<std::string> parakeet_selection_refusal(std::string_view value, std::string_view label) {
  if (!base::text::equals_ignore_ascii_case(value, "parakeet")) return std::nullopt;
  return fmt::format(
      "Parakeet cannot be selected as the {}: {}. Use Whisper; an existing Parakeet preference is retained but "
      "resolves to Whisper.",
      label, parakeet_unavailable_reason());
}

std::optional<std::string> apple_speech_selection_refusal(std::string_view value, std::string_view label) {
  if (!base::text::equals_ignore_ascii_case(value, "apple-speech")) return std::nullopt;
  return fmt::format(
      "Apple Speech cannot be selected as the {}: the signed Apple Speech secure private audio byte-transport "
      "service is unavailable or untrusted. Use Whisper; an existing Apple Speech preference is retained but "
      "resolves to Whisper.",
      label);
}

nlohmann::json readiness_tree(const config::BackendReadiness& readiness) {
  return nlohmann::json(config::to_json(readiness));
}

nlohmann::json activation_step(const config::Config& config, std::string_view surface,
                               const config::BackendReadiness& readiness,
                               const ActivationProgress& progress, bool has_saved_artifact,
                               bool recording_now, bool processing_now) {
  nlohmann::json out = nlohmann::json::object();
  out["surface"] = surface;
  out["engine"] = readiness.resolved_backend;
  out["modelName"] = readiness.model_name;
  out["hasModel"] = readiness.ready;
  out["needsSetup"] = readiness.next_action != "none";
  out["parakeet"] = readiness.resolved_backend == "parakeet" ? parakeet_tree(config) : nlohmann::json(nullptr);
  out["activation"] = desktop_state::commands::activation_view(readiness.ready, progress, has_saved_artifact,
                                                               recording_now, processing_now);
  return out;
}

nlohmann::json needs_setup(const NeedsSetupServices& s) {
  const config::Config config = s.settings->load();
  const config::BackendReadiness batch = transcription_engine_availability(config);
  const config::BackendReadiness live = checked_as_transcriber(config, config::describe_live_transcript_backend(config));
  record_surface_model_ready(s, config, batch);
  record_surface_model_ready(s, config, live);
  const bool has_meetings_dir = readable(config.output_dir);
  const ActivationProgress progress =
      s.activation != nullptr ? s.activation->get() : ActivationProgress{};
  const bool saved = progress.first_artifact_saved_at.has_value();
  nlohmann::json batch_setup = activation_step(config, "batch", batch, progress, saved, false, false);
  nlohmann::json live_setup = activation_step(config, "standalone-live", live, progress, saved, false, false);
  const bool live_first = !batch_setup["needsSetup"].get<bool>() && live_setup["needsSetup"].get<bool>();
  const nlohmann::json& primary = live_first ? live_setup : batch_setup;

  nlohmann::json out = nlohmann::json::object();
  out["needsSetup"] = batch_setup["needsSetup"].get<bool>() || live_setup["needsSetup"].get<bool>();
  for (const char* key : {"hasModel", "engine", "modelName", "parakeet", "activation"}) out[key] = primary[key];
  out["batch_transcription"] = readiness_tree(batch);
  out["standalone_live"] = readiness_tree(live);
  out["hasMeetingsDir"] = has_meetings_dir;
  out["transcriptionSetup"] = {{"batch", std::move(batch_setup)}, {"standaloneLive", std::move(live_setup)}};
  return out;
}

}  // namespace orvane::desktop_setup::commands
