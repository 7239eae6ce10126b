// The pipeline's transcription entry points: what audio a capture stands for (a native
// call's stem mix or surviving stem, sealed private audio, or the file itself), live
// text reuse, the authorized entry for private audio, and the vocabulary for hints.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/stem_probe.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"

namespace orvane::pipeline {

struct NotNativeCall {};
struct PendingStemMix {
  std::filesystem::path voice;
  std::filesystem::path system;
  std::filesystem::path capture;
};
struct SurvivingStem {
  std::filesystem::path stem;
  note::markdown::RecordingHealth health;
};
using PipelineAudio = std::variant<NotNativeCall, PendingStemMix, SurvivingStem, storage::AuthorizedAudio>;

// Why a quiet native call holds nothing to transcribe, from its two stem probes; none
// when a stem is invalid or usable, or both are missing.
std::optional<NothingToTranscribeReason> quiet_capture_verdict(const capture::stem_probe::StemProbe& voice,
                                                               const capture::stem_probe::StemProbe& system);

// The extension that decides whether a capture is a native call: the declared one, else
// the last component's text after its last dot (none for ".x", "x" or ".."), lower-cased.
std::string capture_extension(const std::filesystem::path& recording, std::optional<std::string_view> declared);

// A ".mov" capture with its stems beside it becomes a mix (now, or pending with
// `defer_mix`), the one stem that carries the call, or an empty-capture error.
std::expected<PipelineAudio, TranscribeError> resolve_native_call_input(const std::filesystem::path& recording,
                                                                       std::optional<std::string_view> declared_extension,
                                                                       bool defer_mix);

// How long a native call ran: the longer of its two stems, 0 without them.
double native_call_secs(const std::filesystem::path& capture);

std::expected<transcribe::BatchTranscript, TranscribeError> transcribe_authorized_audio(
    const storage::AuthorizedAudio& audio, note::markdown::ContentType content, const config::Config& config, transcribe::DecodeHints hints,
    const PipelineServices& services);

// Reuses live text when the plan covers the recording, mixes a pending stem pair (the
// mix replaces `audio`), then transcribes what `audio` or `authorized` stands for.
std::expected<transcribe::BatchTranscript, TranscribeError> transcribe_reusing_live_text(
    PipelineAudio& audio, const std::filesystem::path& recording, const storage::AuthorizedAudio* authorized,
    note::markdown::ContentType content, const config::Config& config, transcribe::DecodeHints hints, const std::string& file_label,
    const PipelineServices& services);

// The user's vocabulary file's entries; nothing for an absent or empty file or a load
// error.
std::optional<std::vector<transcribe::vocabulary::VocabularyEntry>> load_vocabulary_for_decode_hints();

// "apple-speech" in any letter case runs as "whisper" here; other names unchanged.
std::string resolved_apple_speech_backend(std::string_view backend);

}  // namespace orvane::pipeline
