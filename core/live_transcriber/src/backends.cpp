#include "orvane/live_transcriber/backends.hpp"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>

#include "live_model.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::live_transcriber {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;

namespace {

constexpr std::string_view backends_target = "orvane_core::live_transcriber";
constexpr std::string_view scope_doc_ref = "docs/architecture/parakeet.md#scope";

constexpr std::string_view parakeet_scope_warning =
    "parakeet cannot receive secure private audio in this runtime; live transcription uses whisper (see "
    "docs/architecture/parakeet.md#scope)";
constexpr std::string_view apple_speech_scope_warning =
    "the authenticated apple-speech byte-transport service is unavailable or untrusted; live transcript uses sealed "
    "local Whisper for this session";

bool is_backend(std::string_view backend, std::string_view name) {
  return base::text::equals_ignore_ascii_case(backend, name);
}

void say(std::string_view note) { std::fprintf(stderr, "[pellum] %.*s\n", static_cast<int>(note.size()), note.data()); }

void append_warn_line(std::string_view step, std::string_view message, nlohmann::json extra) {
  nlohmann::json line = {{"ts", base::timefmt::rfc3339_now()}, {"level", "warn"},        {"step", std::string(step)},
                         {"file", ""},                         {"message", std::string(message)}, {"extra", std::move(extra)}};
  (void)base::logging::append_log(line);
}

// Safe words as they are, anything else quoted for the shell.
std::string shell_word(std::string_view word) {
  const bool safe = !word.empty() && std::ranges::all_of(word, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._-+/:=@,%").find(c) != std::string_view::npos;
  });
  return safe ? std::string(word) : base::text::shell_quote(word);
}

// Rule B3's steps 2 to 6: whether the explicit live model was found or the dictation
// model stood in for it.
fs::path check_explicit_live_model(fs::path resolved, const config::Config& config) {
  const std::string& written = config.live_transcript.model;
  const std::string requested(base::text::trim_white_space(written));
  if (requested.empty()) return resolved;
  if (resolved == fs::path(requested)) return resolved;
  if (!resolved.has_filename()) return resolved;
  if (base::text::to_valid_utf8(resolved.filename().string()).find(requested) != std::string::npos) return resolved;

  const std::string& fallback = config.dictation.model;
  const std::string message = fmt::format(
      "live transcript model \"{}\" was not found, so live transcription used the dictation model \"{}\" instead. "
      "Run `pellum setup --model {}` to install it, or set live_transcript.model to a model you already have.",
      requested, fallback, shell_word(requested));
  say(message);
  diag::emit(diag::Level::Warn, backends_target, message);
  append_warn_line("live_model_downgrade", message,
                   {{"requested", written}, {"resolved", resolved.string()}, {"fallback", fallback}});
  return resolved;
}

}  // namespace

std::string resolved_standalone_backend(const config::Config& config) {
  std::string backend = config.effective_live_transcript_backend();
  if (is_backend(backend, "parakeet") || is_backend(backend, "apple-speech")) return "whisper";
  return backend;
}

void warn_standalone_backend_scope(std::string_view effective_backend) {
  std::string_view message;
  if (is_backend(effective_backend, "parakeet"))
    message = parakeet_scope_warning;
  else if (is_backend(effective_backend, "apple-speech"))
    message = apple_speech_scope_warning;
  else
    return;
  const std::string engine(effective_backend);
  say(message);
  diag::emit(diag::Level::Warn, backends_target, message, {{"engine", engine}, {"source", "standalone"}});
  append_warn_line("live_transcript_scope", message,
                   {{"engine", engine}, {"source", "standalone"}, {"doc_ref", std::string(scope_doc_ref)}});
}

std::optional<std::string> recording_sidecar_backend_note(std::string_view effective_backend) {
  if (is_backend(effective_backend, "whisper")) return std::nullopt;
  if (is_backend(effective_backend, "apple-speech"))
    return fmt::format(
        "live_transcript.backend retained apple-speech, but Apple Speech {}; using sealed local Whisper for recording "
        "sidecar",
        "the signed Apple Speech secure private audio byte-transport service is unavailable or untrusted");
  if (is_backend(effective_backend, "parakeet"))
    // The Parakeet capability for live audio, asked with the non-private argument,
    // never reports that the Parakeet process can receive secure private audio.
    return fmt::format("live_transcript.backend retained parakeet, but Parakeet {}; using whisper for recording sidecar",
                       "unavailable because the Parakeet process cannot receive secure private audio on this platform");
  return fmt::format("live_transcript.backend resolved to unsupported recording-sidecar backend '{}'; using whisper",
                     effective_backend);
}

std::expected<fs::path, OrvaneError> resolve_live_model_path(const config::Config& config) {
  namespace models = transcribe::speech_models;
  const auto& transcription = config.transcription;

  // B1: the batch model, when it carries the live mark.
  if (auto adopted = models::live_model_from_transcription(config)) {
    const auto effective = models::effective_model(adopted->id, transcription.model_path);
    if (effective.fallback_reason)
      transcribe::log_model_fallback("live_model_fallback", effective.requested, effective.effective,
                                     *effective.fallback_reason);
    auto found = transcribe::find_model_file(effective.effective, config);
    if (!found) return std::unexpected(OrvaneError(std::move(found.error())));
    return *found;
  }

  // B2: a complete turbo model installed.
  if (auto installed = models::live_default_model(config)) {
    auto found = transcribe::find_model_file(installed->id, config);
    if (!found) return std::unexpected(OrvaneError(std::move(found.error())));
    return *found;
  }

  // B3: the model the live settings name.
  if (!config.live_transcript.model.empty()) {
    auto resolved = transcribe::resolve_model_path_by_name(config.live_transcript.model, config);
    if (!resolved) return std::unexpected(OrvaneError(std::move(resolved.error())));
    return check_explicit_live_model(std::move(*resolved), config);
  }

  // B4: the dictation model.
  auto dictation = transcribe::resolve_model_path_for_dictation(config);
  if (dictation) return *dictation;
  if (const auto* missing = std::get_if<TranscribeError::ModelNotFound>(&dictation.error().value))
    return std::unexpected(OrvaneError(TranscribeError(TranscribeError::ModelNotFound{fmt::format(
        "live transcript resolved to the dictation model \"{}\" because live_transcript.model is empty. Note that it "
        "does NOT inherit transcription.model (currently \"{}\"): live transcription is real-time and wants a small "
        "fast model.\n\n{}\nAlternatively set live_transcript.model to a model you already have.",
        config.dictation.model, transcription.model, missing->hint)})));
  return std::unexpected(OrvaneError(std::move(dictation.error())));
}

std::expected<transcribe::WhisperContext, OrvaneError> ensure_live_whisper_context(LiveWhisperSlot& slot,
                                                                                  const config::Config& config) {
  if (slot) return *slot;
  auto path = resolve_live_model_path(config);
  if (!path) return std::unexpected(std::move(path.error()));
  diag::emit(diag::Level::Info, backends_target, "loading whisper model for live transcript fallback",
             {{"model", diag::quoted(path->string())}});
  auto context = detail::create_live_context(*path);
  if (!context) return std::unexpected(std::move(context.error()));
  slot = *context;
  return *context;
}

namespace detail {

std::expected<transcribe::WhisperContext, OrvaneError> create_live_context(const fs::path& path) {
  const std::string text = path.string();
  if (!base::text::valid_utf8(text)) return std::unexpected(OrvaneError(TranscribeError(TranscribeError::ModelLoadError{"invalid path"})));
  transcribe::route_whisper_logs();
  auto checked = transcribe::open_checked_whisper_model(path);
  if (!checked) return std::unexpected(OrvaneError(std::move(checked.error())));
  transcribe::clear_whisper_load_error();
  whisper_context* context = whisper_init_from_file_with_params_no_state(
      checked->load_path().c_str(), transcribe::whisper_context_params_for_pellum());
  if (context == nullptr)
    return std::unexpected(
        OrvaneError(TranscribeError(TranscribeError::ModelLoadError{transcribe::whisper_load_failure_message()})));
  return transcribe::WhisperContext(context, &whisper_free);
}

}  // namespace detail

}  // namespace orvane::live_transcriber
