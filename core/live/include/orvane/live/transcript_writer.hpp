// The one writer of a live session's output: numbered transcript lines in
// `live-transcript.jsonl`, status heartbeats, the optional audio copy
// `live-transcript.wav`, and the cleanup every final utterance passes before it is
// written.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/live/status.hpp"
#include "orvane/note/transcript_format.hpp"

namespace orvane::live::live_transcript {

// Cleans an utterance for display: time-stamp prefixes, decoder garbage, foreign
// script, noise markers, bracketed tags and non-speech annotations go. None when
// nothing is left.
std::optional<std::string> normalize_live_transcript_text(std::string_view text);

// A short bracketed tag ("[MUSIC]", "[BLANK AUDIO]."), not a clock time or a sentence.
bool is_bracketed_tag(std::string_view text);

struct LiveTranscriptSummary {
  std::filesystem::path path;
  std::uint64_t line_count = 0;
  double duration_secs = 0.0;
};

// What tests replace: the monotonic clock, and the writes of the transcript and of the
// audio copy (so a full disk can be shown without filling one).
struct LiveWriterSeams {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<std::expected<void, IoError>(int fd, std::string_view bytes)> write;
  std::function<std::expected<void, IoError>(int fd, std::string_view bytes)> wav_write;
};

struct WavCopy;
struct WavCopyClose {
  void operator()(WavCopy* wav) const;
};

// No lock of its own: one thread at a time; a session that shares it guards each call
// and its direct field updates with one mutex. The audio copy is apart: one thread may
// append to it (`write_wav`) beside the others' calls, and `finish` after that thread.
class LiveTranscriptWriter {
 public:
  // `save_wav` keeps a 16 kHz mono 16-bit copy of the audio the loop appends; a copy
  // that cannot be created is warned about and the session goes on without one.
  static std::expected<LiveTranscriptWriter, OrvaneError> open(bool save_wav, std::optional<std::string> session_id,
                                                               bool recording_sidecar,
                                                               LiveWriterSeams seams = {});

  LiveTranscriptWriter(LiveTranscriptWriter&&) noexcept = default;
  LiveTranscriptWriter& operator=(LiveTranscriptWriter&&) noexcept = default;

  // False once the transcript can no longer be written (sticky); true also when the
  // text was cleaned away or repeats the previous line and nothing was written.
  bool write_line(std::string_view text, double duration_secs);
  void write_status(LiveSessionState state, std::uint64_t last_duration_ms, std::optional<std::string> diagnostic);
  // Writes a status at most once per whole second.
  void heartbeat();
  // Publishes `stopped` and closes the file; a writer dropped without it writes no
  // `stopped` status.
  LiveTranscriptSummary finish() &&;

  // Appends samples to the audio copy. The first failure is returned and stops the copy
  // for the session (what was written is still finalized at `finish`); without a copy,
  // or after a failure, nothing is written and nothing is reported.
  std::expected<void, IoError> write_wav(std::span<const float> samples);
  // A copy is open and has not failed.
  bool keeps_wav() const;

  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  std::uint64_t line_count() const { return line_count_; }

  // Set directly by the session loop.
  std::uint64_t pending_utterances = 0;
  std::uint64_t dropped_utterances = 0;
  std::uint64_t speech_ms = 0;
  std::optional<std::string> diagnostic;
  // Why the session cannot transcribe (its model will not load): while set, each
  // heartbeat says "failed" with it instead of "healthy".
  std::optional<std::string> failure;

 private:
  LiveTranscriptWriter() = default;
  std::uint64_t ms_since_open() const;
  std::expected<void, IoError> flush();

  std::optional<std::string> session_id_;
  bool recording_sidecar_ = false;
  std::filesystem::path path_;
  base::util::UniqueFd fd_;
  std::string buffer_;
  LiveWriterSeams seams_;
  note::transcript_format::LineFormatter formatter_;
  std::chrono::steady_clock::time_point opened_;
  base::timefmt::DateTime start_time_;
  std::chrono::steady_clock::time_point last_status_write_;
  std::uint64_t line_count_ = 0;
  std::uint64_t speech_ms_at_last_line_ = 0;
  std::optional<base::timefmt::DateTime> last_final_at_;
  bool write_failed_ = false;
  std::unique_ptr<WavCopy, WavCopyClose> wav_;
};

}  // namespace orvane::live::live_transcript
