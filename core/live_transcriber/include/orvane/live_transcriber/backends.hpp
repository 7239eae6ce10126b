// Which engine and which model a live transcriber uses. Both live modes transcribe with
// local Whisper whatever the settings ask; another engine asked for only gets a note
// saying so. The model has its own fallbacks, unlike batch and dictation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/whisper_pass.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::live_transcriber {

// "whisper" for a configured "parakeet" or "apple-speech", else the effective backend.
std::string resolved_standalone_backend(const config::Config& config);

// The standalone session's warning for "parakeet" or "apple-speech"; nothing otherwise.
void warn_standalone_backend_scope(std::string_view effective_backend);

// The recording sidecar's note for a backend other than "whisper"; none for "whisper".
std::optional<std::string> recording_sidecar_backend_note(std::string_view effective_backend);

std::expected<std::filesystem::path, OrvaneError> resolve_live_model_path(const config::Config& config);

// A session's one model: loaded on first call, kept for the session. A failed load
// leaves the slot empty, so the next call tries again.
using LiveWhisperSlot = std::optional<transcribe::WhisperContext>;
std::expected<transcribe::WhisperContext, OrvaneError> ensure_live_whisper_context(LiveWhisperSlot& slot,
                                                                                  const config::Config& config);

}  // namespace orvane::live_transcriber
