// The recording sidecar: one consumer loop on capture's "live-sidecar" thread cuts the
// recording's audio into windows, finds speech and utterances and keeps the status
// going; "live-sidecar-transcribe" decodes (worker.cpp) and "live-sidecar-drain" holds
// the stop deadline. Whatever fails inside is contained here, never in capture.
#include "orvane/live_transcriber/sidecar.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <variant>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_attachment.hpp"
#include "orvane/live_transcriber/relay_bridge.hpp"
#include "orvane/live/input_progress.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/transcribe/streaming_whisper.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "sidecar_seam.hpp"
#include "sidecar_segments.hpp"

namespace orvane::live_transcriber {

namespace diag = whisper_guard::diag;
namespace lt = live::live_transcript;
namespace progress = live::live_input_progress;
using namespace std::chrono_literals;
using live::live_partials::LivePartialPublisher;
using live::live_partials::SupersedeReason;
using progress::InputCounter;
using progress::InputStage;

namespace {

constexpr std::string_view sidecar_target = "orvane_core::live_transcriber";
constexpr std::uint64_t no_lines_speech_samples = 480'000;  // 30 s

// Linux keeps 15 bytes of a thread's name; messages name the thread in full.
void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::uint64_t elapsed_ms(Instant since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

std::uint64_t samples_to_ms(std::uint64_t samples) { return saturating_mul_u64(samples, 1000) / samples_per_second; }

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("sidecar panicked: {}", e.what());
  } catch (const std::string& text) {
    return fmt::format("sidecar panicked: {}", text);
  } catch (const char* text) {
    return fmt::format("sidecar panicked: {}", text);
  } catch (...) {
    return "sidecar panicked";
  }
}

void log_error_event(const std::string& line) {
  if (auto logger = spdlog::get(std::string(sidecar_target))) {
    logger->error("{}", line);
  } else {
    spdlog::error("{}", line);
  }
}

// "live-sidecar-drain": once the recording stops, gives the sidecar `stop_drain_ms`
// more, then tells every part of it to let go.
void watch_drain(std::shared_ptr<std::atomic<bool>> recording_stopped, std::shared_ptr<std::atomic<bool>> consumer_done,
                 std::shared_ptr<std::atomic<bool>> drain_expired, std::uint64_t stop_drain_ms) {
  while (!recording_stopped->load()) {
    if (consumer_done->load()) return;
    std::this_thread::sleep_for(10ms);
  }
  const Instant stopped_at = std::chrono::steady_clock::now();
  while (!consumer_done->load()) {
    if (elapsed_ms(stopped_at) >= stop_drain_ms) {
      drain_expired->store(true);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// What the transcribe thread leaves behind: its timing, or what ended it.
struct WorkerOutcome {
  std::optional<WorkerTiming> timing;
  std::exception_ptr panic;
};

// The sidecar's two threads, joined on every way out: an error or exception in the
// loop must never leave a joinable thread behind, which would end the process.
struct SidecarThreads {
  std::shared_ptr<capture::Channel<UtteranceJob>> finals;
  std::shared_ptr<std::atomic<bool>> consumer_done;
  std::shared_ptr<std::atomic<bool>> drain_expired;
  std::thread transcribe;
  std::thread drain;
  bool queue_closed = false;

  void close_queue() {
    if (queue_closed) return;
    queue_closed = true;
    finals->sender_done();
  }
  void join_transcribe() {
    close_queue();
    if (transcribe.joinable()) transcribe.join();
  }
  void join_drain() {
    consumer_done->store(true);
    if (drain.joinable()) drain.join();
  }
  ~SidecarThreads() {
    // Leaving early: skip the waiting finals and abort a pass in progress.
    if (transcribe.joinable()) drain_expired->store(true);
    join_transcribe();
    join_drain();
  }
};

enum class LoopEnd { Deadline, Disconnected };

class RecordingSidecar {
 public:
  RecordingSidecar(capture::ChannelPtr<capture::SampleBatch> chunks,
                   std::shared_ptr<std::atomic<bool>> recording_stopped, const config::Config& config,
                   std::optional<LivePartialPublisher> publisher, LiveDecoder decoder)
      : chunks_(std::move(chunks)),
        recording_stopped_(std::move(recording_stopped)),
        config_(config),
        publisher_(std::move(publisher)),
        decoder_(std::move(decoder)),
        progress_(progress::InputProgress::start("sidecar-consumer")),
        segmenter_(max_utterance_samples(config.live_transcript.max_utterance_secs)) {}

  std::expected<void, OrvaneError> run() {
    if (auto started = start(); !started) return started;
    const LoopEnd end = consume();
    return finish(end);
  }

 private:
  std::expected<void, OrvaneError> start();
  void open_backend_note(const std::optional<std::string>& note);
  void log_backend_note(const std::string& backend, const std::string& note) const;
  std::expected<void, OrvaneError> start_threads();
  void log_start_line() const;

  LoopEnd consume();
  void publish_draft();
  void heartbeat();
  void see_stop();
  void process_chunk(const capture::SampleBatch& chunk);
  void process_window(std::span<const float> window);
  void queue(std::optional<Utterance> utterance);
  void close_drafts();

  std::expected<void, OrvaneError> finish(LoopEnd end);
  void log_summaries(const lt::LiveTranscriptSummary& summary) const;
  void log_end_line(const lt::LiveTranscriptSummary& summary, const WorkerOutcome& worker) const;

  capture::ChannelPtr<capture::SampleBatch> chunks_;
  std::shared_ptr<std::atomic<bool>> recording_stopped_;
  const config::Config& config_;
  std::optional<LivePartialPublisher> publisher_;
  LiveDecoder decoder_;
  progress::InputProgress progress_;

  std::shared_ptr<SharedWriter> writer_ = std::make_shared<SharedWriter>();
  std::optional<SidecarVad> vad_;
  Segmenter segmenter_;
  std::shared_ptr<capture::Channel<UtteranceJob>> finals_;
  std::shared_ptr<UtteranceCounters> counters_;
  std::shared_ptr<DraftSlot<DraftRequest>> requests_;
  std::shared_ptr<DraftSlot<DraftResult>> results_;
  std::optional<lt::CoverageRecorder> coverage_;
  std::shared_ptr<std::atomic<bool>> drain_expired_;
  std::shared_ptr<std::atomic<bool>> consumer_done_;
  std::shared_ptr<WorkerOutcome> worker_ = std::make_shared<WorkerOutcome>();
  std::optional<DraftGate> gate_;

  GatingTotals totals_;
  std::optional<std::string> last_published_;
  bool stop_seen_ = false;
  std::optional<Instant> drain_clock_;
  bool drain_hit_ = false;

  // Last, so its threads are joined before anything they share goes.
  std::optional<SidecarThreads> threads_;
};

// ---- Start-up ------------------------------------------------------------------------------

std::expected<void, OrvaneError> RecordingSidecar::start() {
  // Linux has no process-activity service to hold: nothing throttles a process that is
  // recording, and idle sleep is the desktop's call.
  lt::update_status_state(lt::LiveSessionState::Starting, std::nullopt);
  std::error_code ec;
  std::filesystem::remove(lt::running_manifest_path(), ec);

  auto opened = lt::LiveTranscriptWriter::open(false, std::nullopt, true);
  if (!opened) return std::unexpected(opened.error());
  writer_->writer.emplace(std::move(*opened));

  // Whatever the settings ask for, the sidecar transcribes with Whisper.
  const std::string backend = config_.effective_live_transcript_backend();
  const std::optional<std::string> note = recording_sidecar_backend_note(backend);
  open_backend_note(note);

  auto vad = progress_.in_stage(InputStage::VadInit, [&] { return select_sidecar_vad(config_); });
  if (!vad) return std::unexpected(LiveTranscriptError{LiveTranscriptError::PermissionBlocked{vad.error().text()}});
  vad_.emplace(std::move(*vad));

  if (note) log_backend_note(backend, *note);

  finals_ = std::make_shared<capture::Channel<UtteranceJob>>(3);
  counters_ = std::make_shared<UtteranceCounters>();
  requests_ = std::make_shared<DraftSlot<DraftRequest>>();
  results_ = std::make_shared<DraftSlot<DraftResult>>();
  coverage_.emplace();
  drain_expired_ = std::make_shared<std::atomic<bool>>(false);
  consumer_done_ = std::make_shared<std::atomic<bool>>(false);
  if (auto started = start_threads(); !started) return started;

  if (publisher_) gate_.emplace(config_.transcription.partial_max_secs);
  diag::emit(diag::Level::Info, sidecar_target, "live sidecar started (recording mode)",
             {{"current_speech_drafts", bool_text(publisher_.has_value())}});
  reset_process_counters();
  log_start_line();
  return {};
}

void RecordingSidecar::open_backend_note(const std::optional<std::string>& note) {
  const std::lock_guard lock(writer_->mutex);
  writer_->writer->diagnostic = note;
  writer_->writer->write_status(lt::LiveSessionState::Healthy, 0, std::nullopt);
}

void RecordingSidecar::log_backend_note(const std::string& backend, const std::string& note) const {
  fmt::print(stderr, "[pellum] {}\n", note);
  diag::emit(diag::Level::Warn, sidecar_target, "recording sidecar live backend downgraded",
             {{"requested_backend", diag::quoted(backend)}, {"resolved_backend", diag::quoted("whisper")}});
  nlohmann::json entry = {{"ts", base::timefmt::rfc3339_now()},
                          {"level", "warn"},
                          {"step", "live_transcript_backend"},
                          {"file", ""},
                          {"message", base::text::to_valid_utf8(note)},
                          {"extra",
                           {{"source", "recording-sidecar"},
                            {"requested_backend", base::text::to_valid_utf8(backend)},
                            {"resolved_backend", "whisper"}}}};
  (void)base::logging::append_log(entry);
}

std::expected<void, OrvaneError> RecordingSidecar::start_threads() {
  threads_.emplace();
  threads_->finals = finals_;
  threads_->consumer_done = consumer_done_;
  threads_->drain_expired = drain_expired_;
  try {
    sidecar_seam::reach("sidecar.start_drain");
    threads_->drain = std::thread([stopped = recording_stopped_, done = consumer_done_, expired = drain_expired_,
                                   ms = config_.live_transcript.stop_drain_ms] {
      try {
        name_this_thread("live-sidecar-drain");
        watch_drain(stopped, done, expired, ms);
      } catch (...) {
        // Without the watch the consumer's own drain clock still ends the loop.
      }
    });
  } catch (const std::system_error& e) {
    diag::emit(diag::Level::Warn, sidecar_target, "could not start live-sidecar-drain; the stop deadline is the loop's own",
               {{"error", diag::quoted(e.what())}});
  }

  auto worker_config = std::make_shared<const config::Config>(config_);
  WorkerInputs inputs{.config = worker_config.get(),
                      .finals = finals_,
                      .counters = counters_,
                      .draft_requests = requests_,
                      .draft_results = results_,
                      .coverage = *coverage_,
                      .writer = writer_,
                      .drain_expired = drain_expired_,
                      .decoder = decoder_};
  try {
    sidecar_seam::reach("sidecar.start_transcribe");
    threads_->transcribe = std::thread([inputs = std::move(inputs), worker_config, outcome = worker_,
                                        finals = finals_]() mutable {
      try {
        name_this_thread("live-sidecar-transcribe");
        outcome->timing = run_transcribe_worker(std::move(inputs));
      } catch (...) {
        outcome->panic = std::current_exception();
      }
      try {
        // Later finals find the queue closed and are recorded as missing.
        finals->receiver_done();
      } catch (...) {
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(TranscribeError(IoError::from_error_code(e.code())));
  }
  return {};
}

void RecordingSidecar::log_start_line() const {
  const std::string requested = base::text::ascii_lower(base::text::trim_raw(config_.transcription.vad_engine));
  std::string message = "live transcript sidecar started";
  std::string_view level = "info";
  if (vad_->mode() == "energy") {
    message = fmt::format("VAD engine \"{}\" unavailable; using energy VAD, which segments on volume alone", requested);
    level = "warn";
  } else if (requested == "ort" || requested == "ort-silero" || requested == "silero-ort") {
    message =
        "VAD engine \"ort-silero\" unavailable (this build lacks the vad-ort feature or silero-vad-v6.2.0.onnx is "
        "missing from model_path); using whisper-silero";
    level = "warn";
  }
  log_live_event(level, "live_sidecar_started", base::text::to_valid_utf8(message),
                 {{"vad_requested", base::text::to_valid_utf8(config_.transcription.vad_engine)},
                  {"vad_resolved", std::string(vad_->mode())},
                  {"backend", "whisper"},
                  {"current_speech_drafts", publisher_.has_value()}});
}

// ---- The consumer loop ---------------------------------------------------------------------

LoopEnd RecordingSidecar::consume() {
  while (true) {
    publish_draft();
    heartbeat();
    const bool stopped = recording_stopped_->load();
    if (stopped && !stop_seen_) see_stop();

    capture::SampleBatch chunk;
    {
      auto stage = progress_.enter_stage(InputStage::Receive);
      if (stop_seen_) {
        if (!drain_clock_) drain_clock_ = std::chrono::steady_clock::now();
        if (elapsed_ms(*drain_clock_) >= config_.live_transcript.stop_drain_ms) return LoopEnd::Deadline;
      }
      const auto got = chunks_->receive(chunk, stopped ? 10ms : 100ms);
      if (got == capture::Channel<capture::SampleBatch>::Status::Ended) {
        // Capture stops the recording before it ends the channel; a stop set between
        // this turn's look and the end is still a stop.
        if (!stop_seen_ && recording_stopped_->load()) see_stop();
        return LoopEnd::Disconnected;
      }
      if (got == capture::Channel<capture::SampleBatch>::Status::Empty) continue;
    }
    process_chunk(chunk);
  }
}

void RecordingSidecar::publish_draft() {
  auto stage = progress_.enter_stage(InputStage::PublishDraft);
  std::optional<DraftResult> result = results_->take();
  if (!result || !publisher_ || !gate_) return;
  // A result for speech that has ended since, or a text already shown, is dropped.
  if (result->utterance_id != publisher_->utterance_sequence() || !gate_->in_speech()) return;
  if (last_published_ == result->text) return;
  publisher_->try_publish_for_snapshot(result->text, result->start_ms, result->taken_at);
  last_published_ = std::move(result->text);
}

void RecordingSidecar::heartbeat() {
  auto stage = progress_.enter_stage(InputStage::Heartbeat);
  // The transcribe thread holds the lock while it writes a line; the heartbeat waits
  // for no one and simply comes next turn.
  std::unique_lock lock(writer_->mutex, std::try_to_lock);
  if (!lock.owns_lock() || !writer_->writer) return;
  lt::LiveTranscriptWriter& writer = *writer_->writer;
  writer.pending_utterances = counters_->pending.load();
  writer.dropped_utterances = counters_->dropped.load();
  writer.speech_ms = samples_to_ms(segmenter_.speech_samples());
  writer.heartbeat();
}

void RecordingSidecar::close_drafts() {
  requests_->clear();
  if (!gate_ || !publisher_) return;
  gate_->reset();
  publisher_->supersede_current(SupersedeReason::discarded);
}

void RecordingSidecar::see_stop() {
  stop_seen_ = true;
  close_drafts();
}

void RecordingSidecar::process_chunk(const capture::SampleBatch& chunk) {
  progress_.add(InputCounter::SamplesReceived, chunk.size());
  progress_.note_progress();
  std::uint64_t remaining = chunk.size();
  progress_.set(InputCounter::ChunkRemainingSamples, remaining);
  for (const std::span<const float> window : chunk_windows(chunk)) {
    // Past the stop deadline the rest of the audio is let go unheard.
    if (drain_expired_->load()) {
      drain_hit_ = true;
      return;
    }
    process_window(window);
    remaining -= window.size();
    progress_.set(InputCounter::ChunkRemainingSamples, remaining);
  }
}

void RecordingSidecar::process_window(std::span<const float> window) {
  sidecar_seam::reach("sidecar.window");
  const float rms = window_rms(window);
  const std::uint64_t n = window.size();
  if (gate_ && publisher_ && !recording_stopped_->load()) {
    auto stage = progress_.enter_stage(InputStage::DraftGate);
    DraftStep step = gate_->step(window, segmenter_.samples_seen(), *publisher_, rms);
    if (auto* request = std::get_if<DraftRequest>(&step)) {
      requests_->put(std::move(*request));
    } else if (std::holds_alternative<SpeechEnded>(step)) {
      requests_->clear();
      last_published_.reset();
    }
  }

  VadDecision decision;
  {
    auto stage = progress_.enter_stage(InputStage::Vad);
    decision = vad_->step(window, rms);
  }
  totals_.samples_fed = saturating_add_u64(totals_.samples_fed, n);
  progress_.add(InputCounter::SamplesProcessed, n);
  if (decision.speaking) {
    totals_.speaking_windows = saturating_add_u64(totals_.speaking_windows, 1);
    progress_.add(InputCounter::SpeakingWindows, 1);
  } else {
    totals_.samples_gated = saturating_add_u64(totals_.samples_gated, n);
    totals_.silence_windows = saturating_add_u64(totals_.silence_windows, 1);
    progress_.add(InputCounter::SamplesGated, n);
    progress_.add(InputCounter::SilenceWindows, 1);
  }
  progress_.note_progress();

  auto stage = progress_.enter_stage(InputStage::Segment);
  queue(segmenter_.window(window, decision.speaking));
}

void RecordingSidecar::queue(std::optional<Utterance> utterance) {
  if (!utterance) return;
  queue_utterance(*finals_, std::move(utterance->audio), utterance->start_sample, *counters_, *coverage_);
}

// ---- After the loop ------------------------------------------------------------------------

std::expected<void, OrvaneError> RecordingSidecar::finish(LoopEnd end) {
  close_drafts();
  queue(segmenter_.take_rest());
  {
    auto stage = progress_.enter_stage(InputStage::WorkerJoin);
    threads_->join_transcribe();
  }
  threads_->join_drain();

  lt::LiveTranscriptSummary summary;
  {
    auto stage = progress_.enter_stage(InputStage::Finalize);
    std::optional<lt::LiveTranscriptWriter> writer;
    {
      const std::lock_guard lock(writer_->mutex);
      writer = std::exchange(writer_->writer, std::nullopt);
    }
    if (writer) summary = std::move(*writer).finish();
  }
  log_summaries(summary);
  log_end_line(summary, *worker_);

  if (end == LoopEnd::Disconnected && !stop_seen_)
    return std::unexpected(OrvaneError(IoError(
        IoErrorKind::BrokenPipe, "live transcript audio feeder disconnected while recording was still active")));
  // A transcribe thread that died took finals with it that are neither covered nor
  // missing: no final manifest, so the last checkpoint (true as far as it goes) stands.
  if (worker_->panic) std::rethrow_exception(worker_->panic);

  const bool complete = end != LoopEnd::Deadline && !drain_hit_;
  coverage_->write_manifest(samples_to_ms(segmenter_.samples_seen()), complete);
  lt::clear_status_file();
  return {};
}

void RecordingSidecar::log_summaries(const lt::LiveTranscriptSummary& summary) const {
  diag::emit(diag::Level::Info, sidecar_target, "live sidecar gating summary",
             {{"vad_mode", diag::quoted(vad_->mode())},
              {"samples_fed", std::to_string(totals_.samples_fed)},
              {"samples_gated", std::to_string(totals_.samples_gated)},
              {"speaking_windows", std::to_string(totals_.speaking_windows)},
              {"silence_windows", std::to_string(totals_.silence_windows)}});
  if (gate_) {
    const GatingTotals& gate = gate_->totals();
    diag::emit(diag::Level::Info, sidecar_target, "live draft gating summary",
               {{"vad_mode", diag::quoted("energy")},
                {"samples_fed", std::to_string(gate.samples_fed)},
                {"samples_gated", std::to_string(gate.samples_gated)},
                {"speaking_windows", std::to_string(gate.speaking_windows)},
                {"silence_windows", std::to_string(gate.silence_windows)}});
  }
  diag::emit(diag::Level::Info, sidecar_target, "live sidecar ended (recording mode)",
             {{"lines", std::to_string(summary.line_count)},
              {"duration_secs", fmt::format("{}", summary.duration_secs)},
              {"draft_jobs_replaced", std::to_string(requests_->replaced())},
              {"draft_results_replaced", std::to_string(results_->replaced())}});
}

std::string live_model_name(const config::Config& config) {
  const auto path = resolve_live_model_path(config);
  if (!path || !path->has_filename()) return "unavailable";
  return base::text::to_valid_utf8(path->filename().string());
}

void RecordingSidecar::log_end_line(const lt::LiveTranscriptSummary& summary, const WorkerOutcome& worker) const {
  const std::uint64_t dropped = counters_->dropped.load();
  const std::uint64_t speech = segmenter_.speech_samples();
  std::string_view level = "info";
  std::string_view message = "live transcript sidecar ended";
  if (summary.line_count == 0 && speech >= no_lines_speech_samples) {
    level = "warn";
    message = "live transcript sidecar ended with no lines despite detected speech";
  } else if (dropped != 0) {
    level = "warn";
    message = "live transcript sidecar ended; some utterances were dropped because transcription could not keep up";
  }
  nlohmann::json extra = {
      {"lines", summary.line_count},
      {"duration_secs", fmt::format("{}", summary.duration_secs)},
      {"vad_mode", std::string(vad_->mode())},
      {"speaking_windows", totals_.speaking_windows},
      {"silence_windows", totals_.silence_windows},
      {"speech_secs", speech / samples_per_second},
      {"dropped_utterances", dropped},
      {"skipped_utterances", skipped_utterances().load()},
      {"whisper_failures", transcribe::streaming_whisper::failure_count()},
      {"language_redecodes", language_redecodes().load()},
      {"live_model", live_model_name(config_)},
      {"samples_fed", totals_.samples_fed},
      {"samples_gated", totals_.samples_gated},
      {"input_progress", progress_.snapshot()},
      {"worker_timing", worker.timing ? worker.timing->to_json() : nlohmann::json(nullptr)},
  };
  log_live_event(level, "live_sidecar_ended", message, std::move(extra));
}

}  // namespace

// ---- Entry points --------------------------------------------------------------------------

std::expected<void, OrvaneError> run_recording_sidecar(capture::ChannelPtr<capture::SampleBatch> chunks,
                                                       std::shared_ptr<std::atomic<bool>> recording_stopped,
                                                       const config::Config& config,
                                                       std::optional<LivePartialPublisher> publisher,
                                                       LiveDecoder decoder) {
  if (storage::pid::holder(base::data_dir() / base::data_files::live_transcript_pid)) {
    // A standalone session owns the live files.
    diag::emit(diag::Level::Info, sidecar_target, "standalone live transcript active — skipping recording sidecar");
    return {};
  }
  RecordingSidecar sidecar(std::move(chunks), std::move(recording_stopped), config, std::move(publisher),
                           std::move(decoder));
  return sidecar.run();
}

void run_sidecar_mpsc(capture::ChannelPtr<capture::SampleBatch> chunks,
                      std::shared_ptr<std::atomic<bool>> recording_stopped, const config::Config& config,
                      std::optional<LivePartialPublisher> publisher, LiveDecoder decoder) {
  std::string message;
  bool panicked = false;
  try {
    auto ran = run_recording_sidecar(std::move(chunks), std::move(recording_stopped), config, std::move(publisher),
                                     std::move(decoder));
    if (ran) return;
    message = ran.error().text();
  } catch (...) {
    panicked = true;
    message = exception_text(std::current_exception());
  }
  try {
    fmt::print(stderr,
               "[pellum] Live transcript unavailable: {} — recording continues without real-time transcript\n",
               message);
    if (panicked) {
      log_error_event(fmt::format("live sidecar panicked: {}", message));
    } else {
      diag::emit(diag::Level::Warn, sidecar_target, fmt::format("live sidecar stopped: {}", message));
    }
    lt::update_status_state(lt::LiveSessionState::Failed, message);
  } catch (...) {
    // Reporting must not end the recording either.
  }
}

void install_recording_sidecar() {
  capture::sidecar_body() = [](capture::ChannelPtr<capture::SampleBatch> chunks, const config::Config& config,
                               std::shared_ptr<std::atomic<bool>> stop,
                               std::optional<copilot::RelayAttachment> attachment) {
    if (!attachment) {
      run_sidecar_mpsc(std::move(chunks), std::move(stop), config, std::nullopt);
      return;
    }
    // Partials reach the capture relay through a bridge of their own, so neither side
    // ever waits; without it the coach gets the final lines only.
    auto [publisher, subscriber] = live::live_partials::channel(attachment->session(), 8, "recording-sidecar");
    auto bridge = RelayBridge::start(std::move(subscriber), std::move(*attachment));
    if (!bridge) {
      diag::emit(diag::Level::Warn, sidecar_target, "could not start live-partials-relay; the coach gets final lines only",
                 {{"error", diag::quoted(bridge.error().text())}});
    }
    run_sidecar_mpsc(std::move(chunks), std::move(stop), config, std::move(publisher));
  };
}

}  // namespace orvane::live_transcriber
