// The standalone live session: claims the live files, listens to one input, cuts the
// speech into utterances and hands them to the transcribe thread, keeps the audio copy,
// and at the end hands the artifacts to the live-session promotion. The audio loop
// never decodes and never writes a file: it tests levels, hands each chunk to the audio
// copy's thread, segments and looks for stops, while a thread of its own heartbeats.
#include "orvane/live_transcriber/standalone.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "orvane/transcribe/apple_speech_shadow.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/device_monitor.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/capture/time_line.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/captures.hpp"
#include "orvane/storage/pid.hpp"
#include "standalone_session.hpp"
#include "standalone_transcribe.hpp"

namespace orvane::live_transcriber {
namespace standalone {
namespace {

namespace lt = live::live_transcript;
namespace pid = storage::pid;
using live::live_partials::LivePartialPublisher;
using live::live_partials::SupersedeReason;
using lt::LiveTranscriptSummary;

// Looked up each time, so a test's own logger of that name sees the events.
std::shared_ptr<spdlog::logger> log() { return base::diag::logger("orvane_core::live_transcriber"); }

constexpr auto chunk_wait = std::chrono::milliseconds(100);

void say(const std::string& line) { std::fprintf(stderr, "[pellum] %s\n", line.c_str()); }
// `pellum stop` waits 30 s for a session to end: a larger drain setting would outlast it.
constexpr std::uint64_t longest_stop_drain_ms = 25'000;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

base::timefmt::DateTime local_now() { return base::timefmt::to_local(base::timefmt::Clock::now()); }

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

std::uint64_t ms_since(Instant start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::expected<InputStream, CaptureError> open_microphone(const std::optional<std::string>& device,
                                                        const std::string& had) {
  if (had.empty() && !device) {
    auto input = capture::default_input();
    if (!input) return std::unexpected(input.error());
    if (!input->microphone) return InputStream{nullptr, input->name, nullptr, nullptr, nullptr};
  }
  auto stream = had.empty() ? capture::streaming::AudioStream::start(device)
                            : capture::streaming::AudioStream::reopen(device, had);
  if (!stream) return std::unexpected(stream.error());
  auto owned = std::make_shared<capture::streaming::AudioStream>(std::move(*stream));
  return InputStream{owned->receiver, owned->device_name, owned->error, owned->overloads(), owned};
}

// A stop request for this session. While another process records beside it, a plain
// `recording.stop` is that recording's (`record` waits for it), so
// only a request naming this process is taken.
bool stop_requested(std::uint32_t own_pid) {
  const auto sentinel = pid::stop_sentinel_path();
  if (!base::util::exists_no_follow(sentinel)) return false;
  const auto observed = pid::check_recording_observed();
  if (observed && observed->owner && !observed->owner->ours) {
    const auto text = base::util::read_file(sentinel, 4096);
    if (!text || base::text::trim_white_space(*text) != fmt::format("stop-pid:{}", own_pid)) return false;
  }
  return pid::check_and_clear_sentinel_for(own_pid);
}

// The status heartbeat ("live-status"), off the audio loop: a status is a synced file,
// and the line being written holds the writer for as long. Stops when dropped.
class StatusBeat {
 public:
  explicit StatusBeat(std::shared_ptr<TranscribeShared> shared) : shared_(std::move(shared)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "live-status");
      std::unique_lock lock(mutex_);
      while (!done_) {
        lock.unlock();
        beat();
        lock.lock();
        wake_.wait_for(lock, chunk_wait, [&] { return done_; });
      }
    });
  }
  ~StatusBeat() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  StatusBeat(const StatusBeat&) = delete;
  StatusBeat& operator=(const StatusBeat&) = delete;

 private:
  void beat() {
    std::lock_guard lock(shared_->writer.mutex);
    if (!shared_->writer.writer) return;
    auto& writer = *shared_->writer.writer;
    writer.speech_ms = shared_->speech_samples.load() * 1000 / 16'000;
    writer.pending_utterances = shared_->counters.pending.load();
    writer.dropped_utterances = shared_->counters.dropped.load();
    writer.heartbeat();
  }

  std::shared_ptr<TranscribeShared> shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// The audio copy's appender ("live-wav"), off the audio loop: a write to the page cache
// can wait tens of milliseconds on a busy disk (writeback throttling, a journal commit
// that the session's own status syncs start), and the loop must take the next chunk in
// time. Up to a minute of audio waits here; past that the loop waits for room rather
// than lose any. The first failed write stops the copy, as the writer does. Dropping it
// writes what is queued, so the writer may be finished after it.
class AudioCopy {
 public:
  static constexpr std::size_t queued_chunks = 600;

  explicit AudioCopy(lt::LiveTranscriptWriter& writer) : writer_(writer) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "live-wav");
      std::vector<float> samples;
      for (;;) {
        const auto got = queue_.receive(samples, chunk_wait);
        if (got == capture::Channel<std::vector<float>>::Status::Ended) break;
        if (got != capture::Channel<std::vector<float>>::Status::Item) continue;
        if (auto wrote = writer_.write_wav(samples); !wrote) {
          log()->warn("WAV write failed (disk full?), continuing without: {}", wrote.error().text());
          queue_.receiver_done();
          break;
        }
      }
    });
  }
  ~AudioCopy() {
    queue_.sender_done();
    thread_.join();
  }
  AudioCopy(const AudioCopy&) = delete;
  AudioCopy& operator=(const AudioCopy&) = delete;

  // Audio where it was captured on the copy's time line, the time before it that
  // nothing delivered (a microphone away, a stream opened again) silence.
  void append(const capture::AudioChunk& chunk) {
    silence_to(chunk.began_at);
    line_.advance(chunk.samples.size());
    send(std::vector<float>(chunk.samples.begin(), chunk.samples.end()));
  }
  // Silence up to `now`, while nothing records.
  void silence_to(capture::TimeLine::Clock::time_point now) {
    if (const auto silence = line_.silence_before(now); silence != 0) send(std::vector<float>(silence, 0.0f));
  }

 private:
  void send(std::vector<float> samples) {
    if (samples.empty()) return;
    while (!queue_.try_send(samples)) {
      if (queue_.receiver_gone()) return;  // the copy has stopped
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  lt::LiveTranscriptWriter& writer_;
  capture::TimeLine line_;
  capture::Channel<std::vector<float>> queue_{queued_chunks};
  std::thread thread_;
};

// The audio loop's state, all on the session's thread but for what `shared` carries.
class AudioLoop {
 public:
  AudioLoop(std::shared_ptr<std::atomic<bool>> stop, const config::Config& config,
            std::optional<LivePartialPublisher>& publisher, SessionSeams& seams)
      : stop_(std::move(stop)),
        config_(config),
        publisher_(publisher),
        seams_(seams),
        own_pid_(static_cast<std::uint32_t>(::getpid())),
        longest_(longest_utterance_samples(config.live_transcript.max_utterance_secs)),
        draft_window_(std::max<std::size_t>(config.transcription.partial_max_secs, 1) * 16'000) {
    if (!seams_.open_input) seams_.open_input = open_microphone;
  }

  std::expected<void, OrvaneError> start(const std::optional<std::string>& session_id, const LiveDecoder& decoder);
  LiveTranscriptSummary run();

 private:
  enum class Turn { Next, Leave };
  Turn turn();
  Turn handle_chunk(capture::AudioChunk& chunk);
  void end_utterance();
  void close_utterance();
  void supersede(SupersedeReason reason);
  void discard_open_utterance(std::string_view across);
  Turn reconnect(bool after_disconnect);
  Turn while_missing();
  void publish_draft();
  LiveTranscriptSummary leave();

  std::shared_ptr<std::atomic<bool>> stop_;
  const config::Config& config_;
  std::optional<LivePartialPublisher>& publisher_;
  SessionSeams& seams_;
  std::uint32_t own_pid_;
  std::uint64_t longest_;
  std::size_t draft_window_;

  InputStream input_;
  std::optional<capture::DeviceMonitor> monitor_;
  // The microphone that went, while it is gone; its seconds are silence in the audio copy.
  std::optional<capture::MissingSource> missing_;
  std::shared_ptr<TranscribeShared> shared_ = std::make_shared<TranscribeShared>(finals_capacity);
  std::unique_ptr<TranscribeThread> transcriber_;
  std::optional<StatusBeat> beat_;
  std::optional<AudioCopy> copy_;  // after shared_: gone before the writer it appends to
  Instant opened_{};

  SpeechDetector detector_;
  std::uint64_t utterance_samples_ = 0;
  bool pending_ = false;
  std::vector<float> utterance_;
  std::uint64_t utterance_start_ = 0;  // speech clock at the utterance's first sample
  std::uint64_t since_draft_ = 0;
  std::uint64_t speech_clock_ = 0;
  std::uint64_t utterance_id_ = 1;
};

std::expected<void, OrvaneError> AudioLoop::start(const std::optional<std::string>& session_id,
                                                  const LiveDecoder& decoder) {
  const auto preflight = capture::preflight_microphone_only();
  if (preflight.refusal)
    return std::unexpected(LiveTranscriptError(LiveTranscriptError::PermissionBlocked{*preflight.refusal}));
  for (const auto& warning : preflight.warnings) {
    log()->warn("live transcript microphone permission preflight warning warning={}", warning);
  }
  const auto& device = config_.recording.device;
  auto input = seams_.open_input(device, {});
  if (!input) return std::unexpected(OrvaneError(input.error()));
  if (!input->receiver) {
    missing_.emplace("voice", std::string(capture::MissingSource::from_the_start));
    say(capture::microphone_none_text(*missing_, input->device_name,
                                    "The live transcript goes on, and it hears silence"));
    input->device_name.clear();
  }
  input_ = std::move(*input);
  log()->info("live transcript audio stream started device={}", input_.device_name);
  log_live_event("info", "live_transcript_input", "standalone live transcript captures a single input device",
                 {{"device", input_.device_name},
                  {"device_override", device ? nlohmann::json(*device) : nlohmann::json(nullptr)},
                  {"device_is_system_audio_route", capture::is_system_audio_device_name(input_.device_name)}});
  monitor_.emplace(input_.device_name, device.has_value() || !seams_.watch_default_input);

  auto writer = lt::LiveTranscriptWriter::open(config_.live_transcript.save_wav, session_id, false, seams_.writer);
  if (!writer) return std::unexpected(writer.error());
  opened_ = std::chrono::steady_clock::now();

  std::shared_ptr<transcribe::apple_speech_shadow::ShadowRunner> shadow;
  if (config_.transcription.apple_speech_shadow) {
    shadow = transcribe::apple_speech_shadow::spawn_live_shadow_runner(config_, "standalone");
    if (!shadow) {
      transcribe::apple_speech_shadow::log_shadow_disabled("standalone", "worker thread could not be spawned");
    } else {
      log()->info("apple-speech shadow measurement armed for this live session");
    }
  }
  writer->write_status(lt::LiveSessionState::Healthy, 0, std::nullopt);
  events::append_event(events::RecordingStarted{
      .session_id = writer->session_id(),
      .source = "live",
      .capabilities = {"audio.capture", "live.utterance.final"},
  });
  shared_->writer.writer = std::move(*writer);
  try {
    transcriber_ = std::make_unique<TranscribeThread>(config_, shared_, decoder, std::move(shadow));
    beat_.emplace(shared_);
    if (shared_->writer.writer->keeps_wav()) copy_.emplace(*shared_->writer.writer);
  } catch (const std::system_error& e) {
    return std::unexpected(OrvaneError(
        IoError(IoErrorKind::Other, fmt::format("could not start the live transcribe thread: {}", e.what()))));
  }
  warn_standalone_backend_scope(config_.effective_live_transcript_backend());
  log()->info("live transcript session started");
  return {};
}

LiveTranscriptSummary AudioLoop::run() {
  while (turn() == Turn::Next) {
  }
  return leave();
}

AudioLoop::Turn AudioLoop::turn() {
  if (shared_->write_failed.load()) {
    log()->error("JSONL write failed — stopping session to prevent data loss");
    if (utterance_samples_ > 0) supersede(SupersedeReason::discarded);
    close_utterance();
    return Turn::Leave;
  }
  if (stop_->load() || stop_requested(own_pid_)) {
    end_utterance();
    return Turn::Leave;
  }
  publish_draft();
  if (missing_) return while_missing();
  if (input_.overloads) capture::resample::report_input_overloads(*input_.overloads);
  if ((input_.error && input_.error->load()) || monitor_->has_device_changed()) return reconnect(false);

  capture::AudioChunk chunk;
  switch (input_.receiver->receive(chunk, chunk_wait)) {
    case capture::Channel<capture::AudioChunk>::Status::Empty:
      return Turn::Next;
    case capture::Channel<capture::AudioChunk>::Status::Ended:
      return reconnect(true);
    case capture::Channel<capture::AudioChunk>::Status::Item:
      return handle_chunk(chunk);
  }
  return Turn::Next;
}

AudioLoop::Turn AudioLoop::handle_chunk(capture::AudioChunk& chunk) {
  if (copy_) copy_->append(chunk);
  if (!detector_.classify(chunk.rms)) {
    if (pending_ && utterance_samples_ > 0) end_utterance();
    detector_.in_utterance = false;
    return Turn::Next;
  }
  const auto n = chunk.samples.size();
  if (utterance_samples_ == 0) shared_->warm_for.store(utterance_id_);
  utterance_samples_ = saturating_sum(utterance_samples_, n);
  if (publisher_) publisher_->mark_speech_started(chunk.captured_at);
  utterance_.insert(utterance_.end(), chunk.samples.begin(), chunk.samples.end());
  since_draft_ += n;
  if (publisher_ && since_draft_ >= draft_every_samples && utterance_.size() >= min_final_samples) {
    since_draft_ = 0;
    const auto take = std::min(utterance_.size(), draft_window_);
    const auto first = utterance_.size() - take;
    shared_->draft_requests.put(DraftRequest{
        .audio = std::vector<float>(utterance_.begin() + static_cast<std::ptrdiff_t>(first), utterance_.end()),
        .taken_at = chunk.captured_at,
        .utterance_id = utterance_id_,
        .start_ms = (utterance_start_ + first) / samples_per_ms,
    });
  }
  speech_clock_ = saturating_sum(speech_clock_, n);
  shared_->speech_samples.store(speech_clock_);
  if (utterance_samples_ < longest_) {
    detector_.in_utterance = true;
    pending_ = true;
    return Turn::Next;
  }
  log()->info("max utterance duration reached, force-finalizing");
  end_utterance();
  // Continuous speech goes on in a new utterance without waiting for silence.
  detector_.in_utterance = true;
  return Turn::Next;
}

void AudioLoop::supersede(SupersedeReason reason) {
  if (publisher_) publisher_->supersede_current(reason);
}

// The open utterance goes to the transcribe thread when it is long enough for a final
// pass; its partial text is then being finalized, else it is discarded.
void AudioLoop::end_utterance() {
  if (utterance_samples_ == 0) return close_utterance();
  auto reason = SupersedeReason::discarded;
  if (utterance_.size() >= min_final_samples) {
    reason = SupersedeReason::finalizing;
    const auto samples = utterance_.size();
    shared_->counters.pending.fetch_add(1);
    FinalJob job{UtteranceJob{std::move(utterance_), std::chrono::steady_clock::now(), utterance_start_},
                 utterance_id_};
    if (!shared_->finals.try_send(std::move(job))) {
      // The audio copy keeps it; only its line is lost.
      shared_->counters.pending.fetch_sub(1);
      const auto dropped = shared_->counters.dropped.fetch_add(1) + 1;
      log()->warn("live transcript transcription backlog: utterance dropped samples={} dropped_utterances={}", samples,
                  dropped);
      reason = SupersedeReason::discarded;
    }
  }
  supersede(reason);
  close_utterance();
}

void AudioLoop::close_utterance() {
  if (utterance_samples_ > 0) {
    ++utterance_id_;
    // In this order: a draft the thread takes now is dropped, one it already runs is aborted.
    shared_->current_utterance.store(utterance_id_);
    shared_->draft_abort->store(true);
    shared_->draft_requests.clear();
  }
  utterance_.clear();
  utterance_start_ = speech_clock_;
  utterance_samples_ = 0;
  since_draft_ = 0;
  pending_ = false;
}

void AudioLoop::discard_open_utterance(std::string_view across) {
  if (utterance_samples_ > 0) {
    log()->info("discarding partial utterance across {} reconnect samples_discarded={}", across, utterance_samples_);
    supersede(SupersedeReason::discarded);
  }
  close_utterance();
}

void AudioLoop::publish_draft() {
  auto result = shared_->draft_results.take();
  if (!result || !publisher_) return;
  // A draft of an utterance that has ended since would open a new one.
  if (result->utterance_id != utterance_id_ || utterance_samples_ == 0) return;
  (void)publisher_->try_publish_for_snapshot(std::move(result->text), ms_since(opened_), result->taken_at);
}

AudioLoop::Turn AudioLoop::reconnect(bool after_disconnect) {
  const auto old_name = input_.device_name;
  if (after_disconnect) {
    log()->warn("audio stream disconnected — attempting reconnect");
  } else {
    log()->info("audio stream error or device change — reconnecting device={}", old_name);
    input_ = {};  // the device is let go before it is opened again
  }
  auto next = seams_.open_input(config_.recording.device, old_name);
  if (!next) {
    if (after_disconnect) {
      log()->error("reconnect after disconnect failed: {}", next.error().text());
    } else {
      log()->error("live transcript reconnect failed: {}", next.error().text());
    }
    end_utterance();
    input_ = {};
    missing_.emplace("voice", old_name);
    say(capture::microphone_gone_text(*missing_, !config_.recording.device));
    return Turn::Next;
  }
  input_ = std::move(*next);
  log()->info("{} old={} new={}",
              after_disconnect ? "live transcript audio stream reconnected after disconnect"
                               : "live transcript audio stream reconnected",
              old_name, input_.device_name);
  monitor_->update_device(input_.device_name);
  discard_open_utterance(after_disconnect ? "stream" : "device");
  return Turn::Next;
}

// Silence up to now in the audio copy in place of the microphone (the speech detector
// keeps the room's level it learnt), and a look for it every 2 s or when the default
// input moves.
AudioLoop::Turn AudioLoop::while_missing() {
  if (copy_) copy_->silence_to(std::chrono::steady_clock::now());
  if (missing_->look_again() || monitor_->has_device_changed()) {
    monitor_->update_device(missing_->device());
    if (auto next = seams_.open_input(config_.recording.device, missing_->device())) {
      input_ = std::move(*next);
      say(capture::microphone_back_text(*missing_, input_.device_name));
      log()->info("live transcript microphone back device={}", input_.device_name);
      monitor_->update_device(input_.device_name);
      missing_.reset();
      return Turn::Next;
    }
  }
  std::this_thread::sleep_for(chunk_wait);
  return Turn::Next;
}

LiveTranscriptSummary AudioLoop::leave() {
  // The microphone is let go first; the queued finals then have the drain time, and
  // the audio copy is written to its end.
  input_ = {};
  missing_.reset();
  copy_.reset();
  beat_.reset();
  const bool failed_before = shared_->write_failed.load();
  const auto timing = transcriber_->finish(
      std::chrono::milliseconds(std::min(config_.live_transcript.stop_drain_ms, longest_stop_drain_ms)));
  if (!failed_before && shared_->write_failed.load()) {
    log()->error("JSONL write failed while finalizing last utterance on shutdown — last utterance may be lost");
  }
  if (timing.finals_skipped_at_stop > 0) {
    log()->warn("live transcript stop drain expired finals_skipped={}", timing.finals_skipped_at_stop);
  }
  transcriber_.reset();
  LiveTranscriptSummary summary;
  {
    std::lock_guard lock(shared_->writer.mutex);
    auto& writer = *shared_->writer.writer;
    writer.speech_ms = speech_clock_ * 1000 / 16'000;
    writer.pending_utterances = 0;
    writer.dropped_utterances = shared_->counters.dropped.load();
    summary = std::move(writer).finish();
    shared_->writer.writer.reset();
  }
  lt::clear_status_file();
  log()->info("live transcript session ended lines={} duration_secs={}", summary.line_count,
              fmt::format("{}", summary.duration_secs));
  monitor_.reset();
  return summary;
}

std::expected<LiveTranscriptSummary, OrvaneError> run_standalone_audio_loop(
    std::shared_ptr<std::atomic<bool>> stop, const config::Config& config, const std::optional<std::string>& session_id,
    std::optional<LivePartialPublisher>& publisher, const LiveDecoder& decoder, SessionSeams& seams) {
  // An exception here ends the session like any failure: the pid file is released and
  // the caller's thread goes on.
  try {
    AudioLoop loop(std::move(stop), config, publisher, seams);
    if (auto started = loop.start(session_id, decoder); !started) return std::unexpected(started.error());
    return loop.run();
  } catch (const std::exception& e) {
    return std::unexpected(
        OrvaneError(IoError(IoErrorKind::Other, fmt::format("live transcript failed: {}", e.what()))));
  }
}

using capture::live_session::LiveSessionOutcome;

std::filesystem::path primary_path(const LiveSessionOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> std::filesystem::path {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, capture::live_session::Promoted>) {
          return o.result;
        } else if constexpr (std::is_same_v<T, capture::live_session::Preserved>) {
          return o.wav;
        } else {
          return o.transcript;
        }
      },
      outcome);
}

std::optional<std::filesystem::path> wav_of(const LiveSessionOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> std::optional<std::filesystem::path> {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, capture::live_session::NoAudio>) {
          return std::nullopt;
        } else {
          return o.wav;
        }
      },
      outcome);
}

void mark_complete(const StandaloneServices& services, const config::Config& config, const std::string& id,
                   const LiveSessionOutcome& outcome, const LiveTranscriptSummary& summary) {
  const auto wav = wav_of(outcome);
  // With `process`, a WAV is still to become a meeting; whoever processes it marks it.
  if (config.live_transcript.promote_on_stop == config::PromoteOnStop::Process && wav) return;
  if (!services.desktop_context.mark_complete) return;
  const auto* promoted = std::get_if<capture::live_session::Promoted>(&outcome);
  nlohmann::json info = {
      {"line_count", summary.line_count},
      {"duration_secs", std::isfinite(summary.duration_secs) ? nlohmann::json(summary.duration_secs) : nullptr},
      {"meeting_path", promoted ? nlohmann::json(promoted->result) : nlohmann::json(nullptr)},
  };
  const auto transcript = std::visit([](const auto& o) { return o.transcript; }, outcome);
  services.desktop_context.mark_complete(id, transcript, wav, local_now(), info);
}

}  // namespace

bool SpeechDetector::classify(float level) {
  if (level > 4.0f * floor_) {
    hangover_ = hangover_chunks;
    return true;
  }
  if (hangover_ > 0) {
    --hangover_;
    return in_utterance;
  }
  floor_ += (level - floor_) * (level > floor_ ? 0.02f : 0.06f);
  floor_ = std::clamp(floor_, 0.0001f, 0.02f);
  return false;
}

std::uint64_t longest_utterance_samples(std::uint64_t max_utterance_secs) {
  const auto secs = std::max<std::uint64_t>(max_utterance_secs, 5);
  return secs > u64_max / 16'000 ? u64_max : secs * 16'000;
}

std::expected<LiveTranscriptSummary, OrvaneError> run_session(std::shared_ptr<std::atomic<bool>> stop,
                                                              const config::Config& config,
                                                              std::optional<std::string> desktop_session_id,
                                                              std::optional<LivePartialPublisher> publisher,
                                                              bool caller_queues_processing,
                                                              std::function<void()> on_capture_released,
                                                              StandaloneServices services, SessionSeams seams) {
  const auto& marks = services.desktop_context;
  auto refuse = [&](OrvaneError error) -> std::unexpected<OrvaneError> {
    if (desktop_session_id && marks.mark_failed) marks.mark_failed(*desktop_session_id, local_now(), error.text());
    return std::unexpected(std::move(error));
  };
  const auto dir = base::data_dir();
  namespace files = base::data_files;
  if (auto busy = capture_refusal(base::captures::Capture::LiveTranscript)) return refuse(std::move(*busy));
  // A stop left from an earlier run would end this session at once.
  (void)pid::check_and_clear_sentinel_for(static_cast<std::uint32_t>(::getpid()));
  auto guard = pid::create_pid_guard(dir / files::live_transcript_pid);
  if (!guard) {
    if (const auto* held = std::get_if<PidError::AlreadyRecording>(&guard.error().value)) {
      return refuse(LiveTranscriptError(LiveTranscriptError::AlreadyActive{held->pid}));
    }
    return refuse(OrvaneError(guard.error()));
  }
  std::optional<storage::PidGuard> held(std::move(*guard));
  // A capture that started while this one looked is seen now, as it sees this one.
  if (auto busy = capture_refusal(base::captures::Capture::LiveTranscript)) return refuse(std::move(*busy));
  if (services.began) services.began();
  // A killed session's audio and transcript are in the slot this one writes over.
  if (services.file_abandoned) services.file_abandoned();
  lt::update_status_state(lt::LiveSessionState::Starting, std::nullopt);
  std::optional<std::string> session_id = std::move(desktop_session_id);
  if (!session_id && marks.maybe_start_session) session_id = marks.maybe_start_session(config, local_now());
  // Linux has no process activity to hold: nothing here keeps the machine from idling.

  auto fail = [&](OrvaneError error) -> std::unexpected<OrvaneError> {
    if (session_id && marks.mark_failed) marks.mark_failed(*session_id, local_now(), error.text());
    return std::unexpected(std::move(error));
  };
  auto loop = run_standalone_audio_loop(std::move(stop), config, session_id, publisher, services.decoder, seams);
  if (!loop) {
    held.reset();
    if (on_capture_released) on_capture_released();
    return fail(loop.error());
  }

  const auto wav = pid::live_transcript_wav_path();
  capture::live_session::SessionGuard hand_over{std::move(held), std::move(on_capture_released)};
  // Without a processing step a `process` session is preserved: nothing is left half done.
  auto outcome = caller_queues_processing || !services.process
                     ? capture::live_session::keep_live_transcript(config, wav, loop->path, std::move(hand_over))
                     : capture::live_session::promote_live_transcript(config, wav, loop->path, std::move(hand_over),
                                                                      services.process);
  // The free-text variant: the promotion's own sentence, shown as it is.
  if (!outcome) return fail(LiveTranscriptError(LiveTranscriptError::PermissionBlocked{outcome.error().text()}));
  if (session_id) mark_complete(services, config, *session_id, *outcome, *loop);
  return LiveTranscriptSummary{primary_path(*outcome), loop->line_count, loop->duration_secs};
}

}  // namespace standalone

std::optional<LiveTranscriptError> capture_refusal(base::captures::Capture starting) {
  using base::captures::Capture;
  auto running = storage::captures::running_beside(starting, note::sensitive::running_title);
  if (!running) return std::nullopt;
  namespace files = base::data_files;
  if (running->pid_file() == files::recording_pid) return LiveTranscriptError::RecordingActive{};
  if (running->pid_file() == files::dictation_pid) return LiveTranscriptError::DictationActive{};
  if (running->pid_file() == files::voice_pid) return LiveTranscriptError::VoiceActive{};
  return LiveTranscriptError::SensitiveActive{std::move(running->title)};
}

std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError> run_standalone_session(
    std::shared_ptr<std::atomic<bool>> stop, const config::Config& config,
    std::optional<std::string> desktop_session_id, std::optional<live::live_partials::LivePartialPublisher> publisher,
    bool caller_queues_processing, std::function<void()> on_capture_released, StandaloneServices services) {
  return standalone::run_session(std::move(stop), config, std::move(desktop_session_id), std::move(publisher),
                                 caller_queues_processing, std::move(on_capture_released), std::move(services), {});
}

}  // namespace orvane::live_transcriber
