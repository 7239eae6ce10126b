#include "orvane/transcribe/transcription_coordinator.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/asr_text_guard.hpp"
#include "orvane/transcribe/chunked.hpp"
#include "orvane/transcribe/engine.hpp"
#include "parakeet_files.hpp"
#include "orvane/whisper_guard/segments.hpp"

namespace orvane::transcribe::transcription_coordinator {

GuardedTranscript guard_meeting_transcript(std::vector<std::string> lines) {
  namespace seg = whisper_guard::segments;
  GuardedTranscript out;
  const std::size_t entering = lines.size();
  auto guarded = asr_text_guard::guard_lines(std::move(lines), std::nullopt);
  asr_text_guard::log_report("meeting_transcript", guarded.report);
  out.stages.push_back({entering, guarded.lines.size(), 0});
  out.lines = std::move(guarded.lines);
  using Guard = seg::Lines (*)(const seg::Lines&);
  const Guard guards[] = {&seg::dedup_segments, &seg::dedup_interleaved, &seg::strip_foreign_script,
                          &seg::collapse_noise_markers, &seg::trim_trailing_noise};
  std::uint8_t stage = 1;
  for (Guard guard : guards) {
    const std::size_t before = out.lines.size();
    out.lines = guard(out.lines);
    out.stages.push_back({before, out.lines.size(), stage++});
  }
  return out;
}

}  // namespace orvane::transcribe::transcription_coordinator

// ---- Parakeet status and routing ------------------------------------------------------

namespace orvane::transcribe::transcription_coordinator {

namespace {

constexpr std::string_view guide_url = "https://github.com/pellum-app/pellum/blob/main/docs/parakeet.md";

// Warm Parakeet sidecars by "parakeet:<model>"; nothing in this build starts one.
struct WarmSidecars {
  std::mutex lock;
  std::set<std::string> keys;
};
WarmSidecars& warm_sidecars() {
  static WarmSidecars registry;
  return registry;
}

std::optional<std::string> shown(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return base::text::to_valid_utf8(p->string());
}

}  // namespace

ParakeetBackendStatus parakeet_backend_status(const config::Config& config) {
  const auto& t = config.transcription;
  ParakeetBackendStatus s;
  s.model = t.parakeet_model;
  s.binary = t.parakeet_binary;
  const std::string mode = !t.parakeet_sidecar_enabled ? "auto" : *t.parakeet_sidecar_enabled ? "forced on" : "forced off";
  s.sidecar = fmt::format(
      "unavailable ({}); Parakeet's pathname-only CLI cannot receive sealed private audio on this platform, so "
      "transcription uses Whisper",
      mode);
  auto binary = parakeet::resolve_parakeet_binary(t.parakeet_binary, false);
  const auto model = parakeet::resolve_model_file(config, t.parakeet_model);
  const auto tokenizer = parakeet::resolve_tokenizer_file(config, t.parakeet_model, t.parakeet_vocab);
  s.metadata = parakeet::read_install_metadata(config, t.parakeet_model);
  s.binary_found = binary.has_value();
  s.model_found = model.has_value();
  s.tokenizer_found = tokenizer.has_value();
  if (binary) s.binary_path = base::text::to_valid_utf8(binary->string());
  s.model_path = shown(model);
  s.tokenizer_path = shown(tokenizer);
  if (tokenizer) {
    const std::string name = tokenizer->filename().string();
    if (base::text::valid_utf8(name) && !name.empty()) s.tokenizer_label = name;
  }
  s.install_dir = base::text::to_valid_utf8((t.model_path / "parakeet" / t.parakeet_model).string());
  s.setup_command = fmt::format("pellum setup --parakeet --parakeet-model {}", t.parakeet_model);
  s.issues.emplace_back("Parakeet support is not compiled into this build");
  s.issues.emplace_back(
      "Parakeet's pathname-only CLI cannot receive Pellum's secure normalized audio on this platform; transcription "
      "uses Whisper");
  if (t.parakeet_model != "tdt-ctc-110m" && t.parakeet_model != "tdt-600m")
    s.issues.push_back(fmt::format("unknown parakeet model '{}'. Valid: tdt-ctc-110m, tdt-600m", t.parakeet_model));
  if (!binary) s.issues.push_back(fmt::format("binary '{}' could not be resolved", t.parakeet_binary));
  if (!model) s.issues.push_back(fmt::format("model assets for '{}' are not installed", t.parakeet_model));
  if (!tokenizer)
    s.issues.emplace_back("SentencePiece tokenizer is not installed");
  else if (model && !s.metadata)
    s.issues.emplace_back("install metadata is missing; rerun setup to persist provenance");
  if (t.parakeet_sidecar_enabled == true)
    s.issues.emplace_back(
        "warm sidecar requested, but no secure Parakeet private-audio transport is available on this platform; using "
        "Whisper");
  {
    auto& registry = warm_sidecars();
    std::lock_guard guard(registry.lock);
    s.warm = registry.keys.contains("parakeet:" + t.parakeet_model);
  }
  return s;
}

nlohmann::ordered_json ParakeetBackendStatus::to_json() const {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json meta = nullptr;
  if (metadata) {
    auto file = [](const parakeet::ParakeetInstallFile& f) {
      return nlohmann::ordered_json{{"filename", f.filename}, {"size_bytes", f.size_bytes}};
    };
    meta = {{"schema_version", metadata->schema_version}, {"model_id", metadata->model_id},
            {"source_repo", metadata->source_repo},       {"source_artifact", metadata->source_artifact},
            {"model_file", file(metadata->model_file)},   {"tokenizer_file", file(metadata->tokenizer_file)},
            {"installed_at", metadata->installed_at}};
  }
  return {{"backendId", "parakeet"},
          {"compiled", false},
          {"model", model},
          {"warm", warm},
          {"sidecar", sidecar},
          {"sidecarEnabled", false},
          {"sidecarBinaryFound", false},
          {"ready", false},
          {"binary", binary},
          {"binaryFound", binary_found},
          {"modelFound", model_found},
          {"tokenizerFound", tokenizer_found},
          {"binaryPath", text_or_null(binary_path)},
          {"modelPath", text_or_null(model_path)},
          {"tokenizerPath", text_or_null(tokenizer_path)},
          {"tokenizerLabel", text_or_null(tokenizer_label)},
          {"installDir", install_dir},
          {"setupCommand", setup_command},
          {"guideUrl", std::string(guide_url)},
          {"issues", issues},
          {"metadata", meta}};
}

std::expected<transcribe::BatchTranscript, TranscribeError> transcribe_path_for_content_with_hints(
    const std::filesystem::path& path, ContentType content, const config::Config& config, const transcribe::DecodeHints& hints) {
  auto it = path.begin();
  if (it != path.end() && *it == "/" && ++it != path.end() && *it == "orvane-private-audio")
    return std::unexpected(TranscribeError::UnsupportedFormat{"private audio tokens require the typed authorized entry point"});
  if (content == ContentType::Meeting) {
    RouteSeam::reach("route.chunked");
    return transcribe::transcribe_meeting_chunked(path, config, hints);
  }
  RouteSeam::reach("route.single_engine");
  return transcribe::transcribe_with_engine(path, config, hints);
}

}  // namespace orvane::transcribe::transcription_coordinator
