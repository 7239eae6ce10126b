#include "orvane/live/transcript_writer.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/transcript_line.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/transcribe/asr_text_guard.hpp"
#include "orvane/whisper_guard/segments.hpp"

namespace orvane::live::live_transcript {

namespace {

constexpr std::size_t buffer_size = 8u << 10;
constexpr std::uint64_t stall_ms = 90'000;

std::string_view trim(std::string_view s) { return base::text::trim(s); }

std::string_view after_prefix(std::string_view s) {
  const auto at = s.find("] ");
  return at == std::string_view::npos ? s : s.substr(at + 2);
}

base::timefmt::DateTime local_now() { return base::timefmt::to_local(base::timefmt::Clock::now()); }

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// RIFF sizes are 32-bit: a copy stops before they would wrap.
constexpr std::uint64_t riff_data_limit = 0xffffffffull - 36;

std::int16_t to_pcm16(float sample) {
  float v = sample * 32767.0f;
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));  // truncates toward zero
}

}  // namespace

// The audio copy: libsndfile keeps the header, our descriptor and write seam carry the
// bytes, so the file is private from creation and a full disk can be shown in tests.
struct WavCopy {
  base::util::UniqueFd fd;
  SNDFILE* file = nullptr;
  std::function<std::expected<void, IoError>(int, std::string_view)> write;
  std::optional<IoError> error;  // the first failed write
  std::uint64_t data_bytes = 0;
  bool failed = false;
};

namespace {

WavCopy& copy_of(void* user) { return *static_cast<WavCopy*>(user); }

SF_VIRTUAL_IO wav_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) -> sf_count_t {
    struct stat st{};
    return ::fstat(copy_of(user).fd.get(), &st) == 0 ? st.st_size : -1;
  };
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    return ::lseek(copy_of(user).fd.get(), offset, whence);
  };
  io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
    const auto n = ::read(copy_of(user).fd.get(), ptr, static_cast<std::size_t>(count));
    return n < 0 ? 0 : n;
  };
  io.write = [](const void* ptr, sf_count_t count, void* user) -> sf_count_t {
    auto& wav = copy_of(user);
    auto done = wav.write(wav.fd.get(), std::string_view(static_cast<const char*>(ptr), static_cast<std::size_t>(count)));
    if (done) return count;
    if (!wav.error) wav.error = done.error();
    return 0;
  };
  io.tell = [](void* user) -> sf_count_t { return ::lseek(copy_of(user).fd.get(), 0, SEEK_CUR); };
  return io;
}

std::expected<std::unique_ptr<WavCopy, WavCopyClose>, IoError> create_wav_copy(
    const std::filesystem::path& path, std::function<std::expected<void, IoError>(int, std::string_view)> write) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  std::unique_ptr<WavCopy, WavCopyClose> wav(new WavCopy);
  wav->fd = base::util::UniqueFd(fd);
  wav->write = std::move(write);
  (void)::fchmod(fd, 0600);
  SF_INFO info{};
  info.samplerate = 16'000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  static SF_VIRTUAL_IO io = wav_io();
  wav->file = sf_open_virtual(&io, SFM_WRITE, &info, wav.get());
  if (wav->file == nullptr) {
    auto error = wav->error.value_or(IoError(IoErrorKind::Other, sf_strerror(nullptr)));
    return std::unexpected(std::move(error));
  }
  return wav;
}

// Writes the final header and syncs; the descriptor is closed either way.
std::expected<void, IoError> close_wav_copy(WavCopy& wav) {
  std::optional<IoError> failure;
  wav.error.reset();  // an earlier write error was reported when it happened
  if (wav.file != nullptr) {
    const int code = sf_close(wav.file);
    wav.file = nullptr;
    if (code != 0) failure = IoError(IoErrorKind::Other, sf_error_number(code));
  }
  if (!failure && wav.error) failure = wav.error;
  if (!failure && ::fsync(wav.fd.get()) != 0) failure = IoError::last_os_error();
  if (auto closed = wav.fd.close(); !closed && !failure) failure = closed.error();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

void WavCopyClose::operator()(WavCopy* wav) const {
  if (wav == nullptr) return;
  if (wav->file != nullptr) (void)close_wav_copy(*wav);
  delete wav;
}


bool is_bracketed_tag(std::string_view text) {
  auto s = trim(text);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.size() < 2 || s.size() > 42 || s.front() != '[' || s.back() != ']') return false;
  const auto inner = s.substr(1, s.size() - 2);
  if (inner.find_first_not_of("0123456789:") == std::string_view::npos) return false;
  std::size_t words = 0;
  bool in_word = false;
  for (const char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words <= 4;
}

std::optional<std::string> normalize_live_transcript_text(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    const auto piece = trim(after_prefix(text.substr(start, end - start)));
    if (!piece.empty()) lines.push_back(fmt::format("[0:00] {}", piece));
    start = end + 1;
  }
  if (lines.empty()) return std::nullopt;

  auto guarded = transcribe::asr_text_guard::guard_lines(std::move(lines), std::nullopt);
  transcribe::asr_text_guard::log_report("live_transcript", guarded.report);
  const auto kept_lines =
      whisper_guard::segments::collapse_noise_markers(whisper_guard::segments::strip_foreign_script(guarded.lines));

  std::string joined;
  for (const auto& line : kept_lines) {
    const auto piece = trim(after_prefix(line));
    if (piece.empty() || is_bracketed_tag(piece) || note::transcript_format::is_non_speech_annotation(piece))
      continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::expected<LiveTranscriptWriter, OrvaneError> LiveTranscriptWriter::open(bool save_wav,
                                                                            std::optional<std::string> session_id,
                                                                            bool recording_sidecar,
                                                                            LiveWriterSeams seams) {
  LiveTranscriptWriter w;
  w.session_id_ = session_id ? std::move(session_id) : recording_sidecar ? relay_session_id() : std::nullopt;
  w.recording_sidecar_ = recording_sidecar;
  const auto dir = base::data_dir();
  if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(OrvaneError(made.error()));
  w.path_ = dir / "live-transcript.jsonl";
  // Private from the first byte: created 0600, and an older file made wider is narrowed.
  // No link is followed: the transcript is never written through one.
  const int fd = ::open(w.path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(OrvaneError(IoError::last_os_error()));
  w.fd_ = base::util::UniqueFd(fd);
  (void)::fchmod(fd, 0600);
  w.buffer_.reserve(buffer_size);
  w.seams_ = std::move(seams);
  if (!w.seams_.now) w.seams_.now = std::chrono::steady_clock::now;
  if (!w.seams_.write) w.seams_.write = base::util::write_all;
  if (!w.seams_.wav_write) w.seams_.wav_write = base::util::write_all;
  const auto wav_path = storage::pid::live_transcript_wav_path();
  if (save_wav) {
    auto wav = create_wav_copy(wav_path, w.seams_.wav_write);
    if (wav) {
      w.wav_ = std::move(*wav);
    } else {
      spdlog::warn("could not create WAV file, continuing without: {}", wav.error().text());
    }
  }
  // A standalone session without its own copy must not leave an earlier session's
  // audio in the scratch slot: the promotion would pair it with this transcript.
  if (!w.wav_ && !recording_sidecar) {
    if (::unlink(wav_path.c_str()) != 0 && errno != ENOENT) {
      spdlog::warn("could not remove an earlier live WAV path={} error={}", wav_path.string(),
                   IoError::last_os_error().text());
    }
  }
  w.start_time_ = local_now();
  w.opened_ = w.seams_.now();
  const auto fresh = w.seams_.now();
  // The first heartbeat writes at once.
  w.last_status_write_ = fresh.time_since_epoch() >= std::chrono::seconds(1) ? fresh - std::chrono::seconds(1) : fresh;
  return w;
}

std::uint64_t LiveTranscriptWriter::ms_since_open() const {
  const auto elapsed = seams_.now() - opened_;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::expected<void, IoError> LiveTranscriptWriter::flush() {
  if (buffer_.empty()) return {};
  auto done = seams_.write(fd_.get(), buffer_);
  buffer_.clear();
  return done;
}

bool LiveTranscriptWriter::write_line(std::string_view text, double duration_secs) {
  const auto cleaned = normalize_live_transcript_text(text);
  if (!cleaned) return true;
  const auto display = formatter_.format(*cleaned);
  if (!display) return true;
  if (write_failed_) return false;

  TranscriptLine line;
  line.line = line_count_ + 1;
  line.offset_ms = ms_since_open();
  line.ts = local_now();
  const double ms = duration_secs * 1000.0;
  line.duration_ms = std::isnan(ms) || ms <= 0.0 ? 0
                     : ms >= 18446744073709551615.0 ? UINT64_MAX
                                                     : static_cast<std::uint64_t>(ms);
  line.text = *display;

  buffer_ += json::dump(json::write(line));
  buffer_ += '\n';
  if (auto flushed = flush(); !flushed) {
    spdlog::error("JSONL flush failed: {}", flushed.error().text());
    write_failed_ = true;
    return false;
  }
  // Counted once the line is on disk, so the numbers written stay contiguous after a failure.
  line_count_ = line.line;
  speech_ms_at_last_line_ = speech_ms;
  last_final_at_ = line.ts;
  write_status(LiveSessionState::Healthy, line.duration_ms, std::nullopt);

  events::append_event(events::LiveUtteranceFinal{
      .session_id = session_id_,
      .source = recording_sidecar_ ? "recording-sidecar" : "standalone",
      .transcript_path = path_.string(),
      .line = line.line,
      .text = line.text,
      .speaker = std::nullopt,
      .offset_ms = line.offset_ms,
      .duration_ms = line.duration_ms,
  });
  return true;
}

void LiveTranscriptWriter::write_status(LiveSessionState state, std::uint64_t last_duration_ms,
                                        std::optional<std::string> diag) {
  if (!diag) {
    if (dropped_utterances != 0)
      diag = fmt::format("transcription backlog: {} utterance(s) dropped", dropped_utterances);
    else
      diag = diagnostic;
  }
  LiveStatus status;
  status.start_time = start_time_;
  status.updated_at = local_now();
  status.state = state;
  status.line_count = line_count_;
  status.last_offset_ms = ms_since_open();
  status.last_duration_ms = last_duration_ms;
  status.last_final_at = last_final_at_;
  status.session_id = session_id_;
  status.diagnostic = std::move(diag);
  if (pending_utterances != 0) status.pending_utterances = pending_utterances;
  if (dropped_utterances != 0) status.dropped_utterances = dropped_utterances;
  write_status_file(status);
  last_status_write_ = seams_.now();
}

void LiveTranscriptWriter::heartbeat() {
  const auto since = seams_.now() - last_status_write_;
  if (since < std::chrono::seconds(1)) return;
  if (failure) return write_status(LiveSessionState::Failed, 0, *failure);
  const auto gap = saturating_sub(speech_ms, speech_ms_at_last_line_);
  if (pending_utterances == 0 && gap >= stall_ms) {
    write_status(LiveSessionState::Degraded, 0,
                 fmt::format("live transcription stalled: {}s of speech detected since the last transcribed line "
                             "({} line(s) so far); the transcription engine is not producing output",
                             gap / 1000, line_count_));
  } else {
    write_status(LiveSessionState::Healthy, 0, std::nullopt);
  }
}

bool LiveTranscriptWriter::keeps_wav() const { return wav_ && !wav_->failed; }

std::expected<void, IoError> LiveTranscriptWriter::write_wav(std::span<const float> samples) {
  if (!keeps_wav() || samples.empty()) return {};
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    wav_->failed = true;
    return std::unexpected(std::move(error));
  };
  if (wav_->data_bytes + 2 * samples.size() > riff_data_limit) {
    return fail(IoError(IoErrorKind::FileTooLarge, "the WAV copy reached the 4 GiB RIFF limit"));
  }
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), to_pcm16);
  const auto written = sf_write_short(wav_->file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  if (written > 0) wav_->data_bytes += 2 * static_cast<std::uint64_t>(written);
  if (written != static_cast<sf_count_t>(pcm.size())) {
    return fail(wav_->error.value_or(IoError(IoErrorKind::Other, sf_strerror(wav_->file))));
  }
  return {};
}

LiveTranscriptSummary LiveTranscriptWriter::finish() && {
  write_status(LiveSessionState::Stopped, 0, std::nullopt);
  if (wav_) {
    if (auto closed = close_wav_copy(*wav_); !closed) spdlog::warn("WAV finalize failed: {}", closed.error().text());
    wav_.reset();
  }
  const auto elapsed = seams_.now() - opened_;
  LiveTranscriptSummary summary{path_, line_count_,
                                elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count()};
  (void)flush();
  (void)fd_.close();
  return summary;
}

}  // namespace orvane::live::live_transcript
