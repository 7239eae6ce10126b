// One finished utterance: the final decode over its buffered audio, the text guard and
// the rule-based cleanup, and the record handed to the outputs. Also the utterance's
// recovery recording kept or discarded, and a saved recording decoded again.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/cleanup.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/dictation/target_kind.hpp"
#include "orvane/transcribe/streaming_whisper.hpp"

namespace orvane::dictation_session {

using dictation::DictationTargetKind;
using dictation::dictation_memory::DictationCommandProvenance;

enum class DictationFinalBackend : std::uint8_t { Whisper, Parakeet };

struct DictationResult {
  std::string raw_text;
  std::string text;
  std::vector<DictationCommandProvenance> command_provenance;
  std::string destination;
  std::string engine;
  std::optional<std::string> pre_command_text;
  std::optional<std::filesystem::path> file_path;
  std::optional<std::string> model;
  double duration_secs = 0;
  bool daily_note_logged = false;
  // Why the copy to the clipboard failed; empty when it was not attempted or succeeded.
  std::optional<std::string> clipboard_error;
  DictationTargetKind target_kind = DictationTargetKind::unknown;

  bool operator==(const DictationResult&) const = default;
};

using FinalTranscript = transcribe::streaming_whisper::StreamingTranscript;

// Always Whisper here (Parakeet is not ready on this platform); any other setting is
// logged once as a warning. The setting itself is left alone.
DictationFinalBackend dictation_final_backend(const config::Config& config);

// A final Whisper pass over the buffered utterance; nothing under one second or without a model.
inline constexpr std::size_t min_final_samples = 16'000;
// `prompt`: the recognition hint (empty: none). `kept`: the session's decoding state,
// made once, so that making one does not sit between the stop and the text.
std::optional<FinalTranscript> finalize_dictation_transcription(const config::Config& config,
                                                                std::span<const float> samples,
                                                                const transcribe::WhisperContext& context,
                                                                std::string_view prompt = {},
                                                                transcribe::streaming_whisper::PassState* kept = nullptr);

// Decoder text to one line: each line's leading "[...] " dropped, blank lines dropped,
// the rest joined with one space. Nothing when nothing is left.
std::optional<std::string> collapse_transcript_lines(std::string_view text);

dictation::dictation_cleanup::CleanupOptions cleanup_options(const config::Config& config, DictationTargetKind kind);

// The guarded, cleaned text of an utterance; nothing when no usable text remains.
std::optional<DictationResult> prepare_result(std::string_view raw_text, DictationFinalBackend backend,
                                              const config::Config& config, DictationTargetKind kind,
                                              double duration_secs);

// Where other parts of the application read the current recovery recording.
struct RecoveryPathSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

// Keeps (finished, synced) or discards the capture; a discard also clears the slot.
std::expected<void, OrvaneError> settle_recovery_capture(std::optional<dictation::DictationRecoveryCapture>& capture,
                                                         RecoveryPathSlot* slot, bool keep);

// A saved recovery recording decoded again with the day's hints and cleaned as a fresh utterance.
std::expected<DictationResult, OrvaneError> reprocess_recovery_audio_with_mode(const std::filesystem::path& path,
                                                                               const config::Config& config,
                                                                               DictationTargetKind kind);

}  // namespace orvane::dictation_session
