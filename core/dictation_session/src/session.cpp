#include "orvane/dictation_session/session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "orvane/base/logging.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/capture/device_monitor.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/capture/time_line.hpp"
#include "orvane/dictation/dictation.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/dictation_session/model_cache.hpp"
#include "orvane/dictation_session/outputs.hpp"
#include "orvane/events/log.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/transcribe/asr_text_guard.hpp"
#include "orvane/transcribe/whisper_pass.hpp"

namespace orvane::dictation_session {

namespace sw = transcribe::streaming_whisper;
using Clock = std::chrono::steady_clock;
using capture::streaming::AudioStream;

namespace {

constexpr std::size_t sample_rate = 16'000;
constexpr auto receive_timeout = std::chrono::milliseconds(100);

void say(const std::string& line) { std::fprintf(stderr, "[pellum] %s\n", line.c_str()); }
constexpr float initial_floor = 0.001f;

bool cancelled(const DictationSessionOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_acquire);
}

// The decode passes of one session, one at a time, on a thread of their own: a CPU pass
// takes seconds, and the loop that reads the microphone (its channel holds 6.4 s) must
// keep reading, recording and detecting speech meanwhile. Results come back in order
// and are handled on the session thread.
class DecodeWorker {
 public:
  struct Job {
    std::uint64_t utterance = 0;
    bool final = true;
    std::vector<float> samples;
  };
  struct Done {
    std::uint64_t utterance = 0;
    bool final = true;
    std::optional<std::string> text;  // plain text, nothing when the pass gave none
    double duration_secs = 0;
    std::uint64_t elapsed_ms = 0;
    bool cancelled = false;
  };

  DecodeWorker(const config::Config& config, transcribe::WhisperContext context, std::string prompt,
               std::shared_ptr<std::atomic<bool>> cancel, std::function<void(std::span<const float>)> before_final)
      : config_(config), context_(std::move(context)), prompt_(std::move(prompt)), cancel_(std::move(cancel)),
        before_final_(std::move(before_final)) {
    thread_ = std::thread([this] { run(); });
  }
  ~DecodeWorker() {
    {
      const std::scoped_lock lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  void submit(Job job) {
    {
      const std::scoped_lock lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }
  // A partial only when nothing waits or runs: finals are never delayed by one.
  bool idle() const {
    const std::scoped_lock lock(mutex_);
    return jobs_.empty() && !busy_;
  }
  bool has_final_pending() const {
    const std::scoped_lock lock(mutex_);
    return busy_final_ || std::ranges::any_of(jobs_, [](const Job& j) { return j.final; });
  }
  std::vector<Done> take_done() {
    const std::scoped_lock lock(mutex_);
    std::vector<Done> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }
  // Waits up to `timeout` for every queued pass to finish.
  bool wait_drained(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, timeout, [&] { return jobs_.empty() && !busy_; });
  }

 private:
  bool is_cancelled() const { return cancel_ && cancel_->load(std::memory_order_acquire); }

  void run() {
    // One decoding state for the session's passes: making one costs about as much as a
    // short pass, and it would otherwise sit between the stop and the text.
    if (context_) pass_state_.for_context(context_);
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      // Closing drops what still waits: the session ended without wanting it.
      if (closing_) {
        jobs_.clear();
        return;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      busy_final_ = job.final;
      lock.unlock();
      Done done = decode(std::move(job));
      lock.lock();
      done_.push_back(std::move(done));
      busy_ = false;
      busy_final_ = false;
      drained_.notify_all();
    }
  }

  Done decode(Job job) {
    Done done{job.utterance, job.final, std::nullopt, static_cast<double>(job.samples.size()) / sample_rate, 0, false};
    const auto start = Clock::now();
    // The cancel flag is read before and after a pass; a pass itself is never interrupted.
    if (job.final && before_final_) before_final_(job.samples);
    if (!is_cancelled()) {
      if (auto transcript = finalize_dictation_transcription(config_, job.samples, context_, prompt_, &pass_state_))
        done.text = std::move(transcript->text);
    }
    done.cancelled = is_cancelled();
    if (done.cancelled) done.text.reset();
    done.elapsed_ms = elapsed_ms(start, Clock::now());
    return done;
  }

  const config::Config& config_;
  transcribe::WhisperContext context_;
  sw::PassState pass_state_;
  std::string prompt_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::function<void(std::span<const float>)> before_final_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Job> jobs_;
  std::deque<Done> done_;
  bool busy_ = false;
  bool busy_final_ = false;
  bool closing_ = false;
  std::thread thread_;
};

bool recording_observed() {
  auto observed = storage::pid::check_recording_observed();
  if (observed) return observed->owner.has_value();
  return std::holds_alternative<PidError::AlreadyRecording>(observed.error().value);
}

struct Vad {
  float floor = initial_floor;
  bool speaking = false;
  int hangover = 0;
};

void voice_activity(Vad& vad, float level, int hangover_chunks) {
  if (level > 4.0f * vad.floor) {
    vad.speaking = true;
    vad.hangover = hangover_chunks;
  } else if (vad.hangover > 0) {
    --vad.hangover;
  } else {
    vad.speaking = false;
    const float rate = level > vad.floor ? 0.02f : 0.06f;
    vad.floor = std::clamp(vad.floor + (level - vad.floor) * rate, 0.0001f, 0.02f);
  }
}

}  // namespace

void complete_dictation(const config::Config& config, std::string_view raw_text, double duration_secs,
                        const DictationSessionOptions& options, std::vector<DictationResult>& accumulated,
                        const DeliveryTarget& delivery) {
  auto result = prepare_result(raw_text, DictationFinalBackend::Whisper, config, options.target_kind, duration_secs);
  if (!result) return;
  if (config.dictation.accumulate) {
    // "stdout" prints each utterance as it comes; the joined text is not printed again.
    if (config.dictation.destination == "stdout" && delivery.deliver) delivery.deliver(*result);
    accumulated.push_back(std::move(*result));
    return;
  }
  std::optional<DictationResult> written = std::move(result);
  if (delivery.write_outputs) written = delivery.write_outputs(std::move(*written), options.cancel.get());
  if (written && delivery.deliver) delivery.deliver(*written);
}

DeliveryTarget core_delivery(const config::Config& config, std::function<void(const DictationResult&)> deliver) {
  DeliveryTarget target;
  target.write_outputs = [&config](DictationResult result, const std::atomic<bool>* cancel) {
    return write_result_outputs_unless_cancelled(std::move(result), config, cancel);
  };
  target.finish_session = [&config](const std::vector<DictationResult>& results, const std::atomic<bool>* cancel,
                                    bool caller_polishes) {
    return finish_session_unless_cancelled(results, config, cancel, caller_polishes);
  };
  target.deliver = std::move(deliver);
  return target;
}

void finish_accumulated_session(const config::Config& config, const DictationSessionOptions& options,
                                std::vector<DictationResult>& accumulated, const DeliveryTarget& delivery,
                                const EventSink& sink) {
  dictation::FlushSteps<DictationResult, DictationResult> steps;
  steps.finish = [&](const std::vector<DictationResult>& items) -> std::optional<DictationResult> {
    if (!delivery.finish_session) return std::nullopt;
    return delivery.finish_session(items, options.cancel.get(), options.caller_polishes);
  };
  steps.finishing_event = [&](const DictationResult&) { sink(event::Success{}); };
  steps.deliver = [&](DictationResult result) {
    if (delivery.deliver) delivery.deliver(result);
  };
  dictation::flush_accumulated(accumulated, config.dictation, options.cancel.get(), steps);
}

std::expected<void, OrvaneError> run_inner(std::atomic<bool>& stop, const config::Config& config,
                                           const DictationSessionOptions& options, const EventSink& sink,
                                           const DeliveryTarget& delivery, const SessionHooks& hooks) {
  const auto session_start = Clock::now();
  const auto& d = config.dictation;
  const std::string model_name = d.model;
  startup_debug("run_inner_start", model_name, std::nullopt, std::nullopt);
  const DictationFinalBackend backend = dictation_final_backend(config);

  // The model: kept from the last session, else loaded now.
  SharedModel context = take_cached_model(model_name);
  const bool warm = context != nullptr;
  if (warm) {
    spdlog::info("using preloaded whisper model (model={})", model_name);
    startup_debug("model_cache_hit", model_name, elapsed_ms(session_start, Clock::now()), std::nullopt);
  } else {
    startup_debug("model_cache_miss_load_start", model_name, elapsed_ms(session_start, Clock::now()), std::nullopt);
    const auto load_start = Clock::now();
    auto loaded = load_model_for_dictation(config);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    context = std::move(*loaded);
    spdlog::info("whisper model loaded for dictation session");
    startup_debug("model_load_done", model_name, elapsed_ms(load_start, Clock::now()), std::nullopt);
  }
  sink(event::Engine{warm});

  const auto preflight = capture::preflight_microphone_only();
  if (preflight.refusal) return std::unexpected(OrvaneError(DictationError(DictationError::PermissionBlocked{*preflight.refusal})));
  for (const auto& warning : preflight.warnings)
    spdlog::warn("dictation microphone permission preflight warning (warning={})", warning);

  startup_debug("audio_stream_start", model_name, elapsed_ms(session_start, Clock::now()),
                config.recording.device ? std::optional<std::string_view>(*config.recording.device) : std::nullopt);
  const auto open_start = Clock::now();
  auto opened = start_audio_stream(config);
  if (!opened) return std::unexpected(OrvaneError(std::move(opened.error())));
  std::optional<AudioStream> stream(std::move(*opened));
  FirstFrameReadiness readiness(Clock::now());
  startup_debug("audio_stream_done", model_name, elapsed_ms(open_start, Clock::now()), stream->device_name);
  spdlog::info("dictation audio stream started (device={})", stream->device_name);

  std::optional<dictation::DictationRecoveryCapture> recovery;
  if (options.recovery_path) {
    auto created = dictation::DictationRecoveryCapture::create();
    if (!created) return std::unexpected(OrvaneError(std::move(created.error())));
    recovery.emplace(std::move(*created));
    const std::scoped_lock lock(options.recovery_path->mutex);
    options.recovery_path->path = recovery->path();
  }
  RecoveryPathSlot* slot = options.recovery_path.get();

  events::append_event(events::RecordingStarted{std::nullopt, "dictation", {"audio.capture", "dictation"}});

  // Only the shared default input follows the server's default source.
  const bool no_device = !config.recording.device || config.recording.device->empty();
  const bool pinned = !(no_device && d.experience.microphone_mode == "shared");
  capture::DeviceMonitor monitor(stream->device_name, pinned);

  const int hangover_chunks =
      backend == DictationFinalBackend::Whisper && d.accumulate && !options.end_on_silence ? 10 : 5;
  const std::size_t max_utterance = static_cast<std::size_t>(d.max_utterance_secs) * sample_rate;
  const std::size_t partial_window = static_cast<std::size_t>(config.transcription.partial_max_secs) * sample_rate;
  // No dictionary hint for a terminal, nor when the cleanup is switched off outright.
  const std::string prompt = d.cleanup_engine == "none" || options.target_kind == DictationTargetKind::terminal_code
                                 ? std::string()
                                 : d.experience.recognition_hint();
  const std::function<bool()> recording_in_progress =
      hooks.recording_in_progress ? hooks.recording_in_progress : std::function<bool()>(recording_observed);

  std::optional<DecodeWorker> worker;
  worker.emplace(config, context, prompt, options.cancel, hooks.before_final_decode);
  std::vector<DictationResult> accumulated;
  std::optional<OrvaneError> pending;
  Vad vad;
  bool utterance_open = false;
  bool heard = false;
  bool listening_emitted = false;
  std::uint64_t utterance_id = 0;
  std::vector<float> utterance;  // this utterance's samples, for its final pass
  std::size_t since_partial = 0;
  std::uint64_t silence_ms = 0;
  bool ending = false;  // no `Listening` once the session is on its way out
  const std::uint64_t silence_timeout = d.silence_timeout_ms;

  // The passes that finished, handled in order on this thread.
  const auto handle_done = [&] {
    for (auto& done : worker->take_done()) {
      if (!done.final) {
        if (done.utterance != utterance_id || !utterance_open || !done.text) continue;
        const auto& language = config.transcription.language;
        auto guarded = transcribe::asr_text_guard::guard_text(
            *done.text, language ? std::optional<std::string_view>(*language) : std::nullopt);
        if (!guarded.text.empty()) sink(event::Partial{std::move(guarded.text)});
        continue;
      }
      base::logging::log_step("dictation_final_decode", "dictation", done.elapsed_ms,
                              {{"has_result", done.text.has_value()}, {"cancelled", done.cancelled}});
      if (done.text && !cancelled(options)) {
        complete_dictation(config, *done.text, done.duration_secs, options, accumulated, delivery);
        sink(event::Success{});
      }
      if (!cancelled(options) && !ending) sink(event::Listening{});
    }
  };
  // The open utterance handed to the worker; the loop goes on listening.
  const auto cut_utterance = [&] {
    sink(event::Processing{});
    worker->submit({utterance_id, true, std::exchange(utterance, {})});
    ++utterance_id;
    since_partial = 0;
    utterance_open = false;
  };
  // Every queued pass finished and handled (a pass is never interrupted).
  const auto drain = [&] {
    while (!worker->wait_drained(receive_timeout)) {
    }
    handle_done();
  };
  // Stop, yield, silence timeout and a failed reconnect after audio all end alike: the
  // open utterance decoded, the recording kept when speech was heard, the joined text.
  const auto finish = [&](bool keep) -> std::expected<void, OrvaneError> {
    ending = true;
    if (!utterance.empty()) cut_utterance();
    drain();
    if (cancelled(options)) return {};
    if (auto settled = settle_recovery_capture(recovery, slot, keep); !settled) return settled;
    finish_accumulated_session(config, options, accumulated, delivery, sink);
    return {};
  };
  const auto cancel_path = [&]() -> std::expected<void, OrvaneError> {
    drain();
    accumulated.clear();
    if (auto settled = settle_recovery_capture(recovery, slot, false); !settled) return settled;
    sink(event::Cancelled{});
    return {};
  };
  const auto exit_steps = [&]() -> std::expected<void, OrvaneError> {
    worker.reset();
    if (auto settled = settle_recovery_capture(recovery, slot, heard); !settled) return settled;
    return_model_to_cache(model_name, std::move(context));
    if (pending) return std::unexpected(std::move(*pending));
    return {};
  };
  // A reconnect that failed: before any audio its error is the session's; after audio
  // the buffered speech is still decoded and delivered and the recording kept, and the
  // error is still reported so the user knows the microphone went away.
  const auto reconnect_failed = [&](CaptureError error) -> std::expected<void, OrvaneError> {
    spdlog::error("dictation reconnect failed: {}", error.text());
    if (!readiness.first_frame_seen()) {
      pending = OrvaneError(std::move(error));
      return exit_steps();
    }
    if (auto finished = finish(true); !finished) return finished;
    if (cancelled(options)) {
      if (auto c = cancel_path(); !c) return c;
    }
    pending = OrvaneError(std::move(error));
    return exit_steps();
  };

  // The microphone that went after audio came, while it is gone: silence stands in for
  // it, so a pause ends the utterance and the silence timeout runs, until it is back.
  std::optional<capture::MissingSource> missing;
  std::size_t silent_chunks = 0;
  // The dictation's time line, from its first chunk: the time its microphone was away,
  // and the opening of one again, is silence in it.
  std::optional<capture::TimeLine> line;
  const auto went_missing = [&](const std::string& device) {
    missing.emplace("voice", device);
    say(capture::microphone_gone_text(*missing, !pinned));
  };
  // True when a chunk of silence is owed now; otherwise looks for the microphone.
  const auto silence_owed = [&] {
    if (silent_chunks == 0 && line) {
      silent_chunks = line->silence_until(Clock::now()) / capture::resample::chunk_samples;
      line->advance(silent_chunks * capture::resample::chunk_samples);
    }
    if (silent_chunks > 0) {
      --silent_chunks;
      return true;
    }
    if (missing->look_again() || (!monitor.pinned() && monitor.has_device_changed())) {
      monitor.update_device(missing->device());
      if (auto back = start_audio_stream(config, missing->device())) {
        say(capture::microphone_back_text(*missing, back->device_name));
        monitor.update_device(back->device_name);
        stream.emplace(std::move(*back));
        missing.reset();
        return false;
      }
    }
    std::this_thread::sleep_for(receive_timeout);
    return false;
  };

  while (true) {
    handle_done();
    if (cancelled(options)) {
      if (auto c = cancel_path(); !c) return c;
      return exit_steps();
    }
    if (stop.load(std::memory_order_relaxed)) {
      if (auto f = finish(heard); !f) return f;
      if (cancelled(options)) continue;
      return exit_steps();
    }
    if (!readiness.first_frame_seen() &&
        readiness.observe(Clock::now(), std::nullopt, false) == FirstFrameStatus::TimedOut) {
      pending = OrvaneError(IoError(IoErrorKind::TimedOut, std::string(no_audio_text)));
      return exit_steps();
    }
    if (recording_in_progress()) {
      spdlog::info("recording started — yielding dictation");
      if (auto f = finish(heard); !f) return f;
      if (cancelled(options)) continue;
      sink(event::Yielded{});
      return exit_steps();
    }
    capture::AudioChunk chunk;
    if (missing) {
      if (!silence_owed()) continue;
      chunk.samples.assign(capture::resample::chunk_samples, 0.0f);
      chunk.captured_at = std::chrono::steady_clock::now();
    } else {
      if (auto counter = stream->overloads()) capture::resample::report_input_overloads(*counter);
      const bool failed = stream->error && stream->error->load();
      if (failed || (!monitor.pinned() && monitor.has_device_changed())) {
        spdlog::info("dictation stream error or device change — reconnecting (device={})", monitor.device_name());
        const std::string old = stream->device_name;
        // A default input that is no microphone (an output's monitor) is not followed.
        if (!failed && capture::microphone_to_reopen(std::nullopt, old) == old) {
          monitor.update_device(old);
          continue;
        }
        stream.reset();
        auto reopened = start_audio_stream(config, old);
        if (!reopened && !readiness.first_frame_seen()) return reconnect_failed(std::move(reopened.error()));
        if (!reopened) {
          went_missing(old);
          continue;
        }
        spdlog::info("dictation audio stream reconnected (old={}, new={})", old, reopened->device_name);
        monitor.update_device(reopened->device_name);
        stream.emplace(std::move(*reopened));
        continue;
      }
      const auto status = stream->receiver->receive(chunk, receive_timeout);
      if (status == capture::Channel<capture::AudioChunk>::Status::Empty) continue;
      if (status == capture::Channel<capture::AudioChunk>::Status::Ended) {
        spdlog::warn("dictation audio stream disconnected — attempting reconnect");
        const std::string old = stream->device_name;
        auto reopened = start_audio_stream(config, old);
        if (!reopened && !readiness.first_frame_seen()) return reconnect_failed(std::move(reopened.error()));
        stream.reset();
        if (!reopened) {
          went_missing(old);
          continue;
        }
        spdlog::info("dictation audio stream reconnected after disconnect (old={}, new={})", old,
                     reopened->device_name);
        monitor.update_device(reopened->device_name);
        stream.emplace(std::move(*reopened));
        continue;
      }
    }
    if (readiness.observe(Clock::now(), chunk.samples.size(), false) != FirstFrameStatus::Ready ||
        chunk.samples.empty())
      continue;
    if (!listening_emitted) {
      listening_emitted = true;
      sink(event::Listening{});
      startup_debug("listening_emitted", model_name, elapsed_ms(session_start, Clock::now()), stream->device_name);
    }
    // A chunk of the microphone lies where it was captured; one of silence where it is owed.
    if (!line) line.emplace(missing || chunk.began_at == capture::TimeLine::Clock::time_point{} ? Clock::now()
                                                                                                 : chunk.began_at);
    const auto gap = missing ? 0 : line->silence_before(chunk.began_at);
    if (!missing) line->advance(chunk.samples.size());
    if (recovery) {
      auto appended = recovery->append_samples(std::vector<float>(gap, 0.0f));
      if (appended) appended = recovery->append_samples(chunk.samples);
      if (!appended) {
        // The file stays as far as it was written; the slot keeps naming it.
        worker.reset();
        recovery.reset();
        return std::unexpected(OrvaneError(std::move(appended.error())));
      }
    }
    voice_activity(vad, chunk.rms, hangover_chunks);
    sink(event::Level{capture::resample::streaming_level().load()});

    if (vad.speaking) {
      if (!utterance_open) {
        sink(event::Accumulating{});
        silence_ms = 0;
      }
      utterance_open = true;
      heard = true;
      utterance.insert(utterance.end(), chunk.samples.begin(), chunk.samples.end());
      since_partial += chunk.samples.size();
      // A partial every 2 s of new audio once 1 s is buffered, only while the worker is free.
      if (utterance.size() >= sw::min_pass_samples && since_partial >= sw::samples_per_pass && worker->idle()) {
        since_partial = 0;
        const std::size_t from = utterance.size() > partial_window ? utterance.size() - partial_window : 0;
        worker->submit({utterance_id, false, std::vector<float>(utterance.begin() + static_cast<std::ptrdiff_t>(from),
                                                                utterance.end())});
      }
      if (utterance.size() >= max_utterance) {
        spdlog::info("max utterance duration reached, force-processing");
        cut_utterance();
      }
      continue;
    }
    if (utterance_open) {
      cut_utterance();
      silence_ms = 0;
      if (!options.end_on_silence) continue;
    }
    if (!options.end_on_silence) continue;
    silence_ms += 100;
    if (!heard) continue;
    if (silence_ms < silence_timeout) {
      sink(event::Silence{silence_timeout, silence_timeout - silence_ms});
      continue;
    }
    spdlog::info("silence timeout — ending dictation (silence_ms={})", silence_ms);
    if (auto f = finish(true); !f) return f;
    if (cancelled(options)) continue;
    return exit_steps();
  }
}

std::expected<void, OrvaneError> run_session(std::atomic<bool>& stop, const config::Config& config,
                                             const DictationSessionOptions& options, const EventSink& sink,
                                             const DeliveryTarget& delivery) {
  dictation::Session session;
  session.preflight_model = [&] {
    auto checked = preflight_model(config);
    if (checked) return true;
    sink(event::ModelMissing{std::move(checked.error())});
    return false;
  };
  session.body = [&] { return run_inner(stop, config, options, sink, delivery); };
  session.sensitive_meeting = note::sensitive::running_title;
  return dictation::run(session);
}

}  // namespace orvane::dictation_session
