#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "diarize_engine.hpp"
#include "failed_on_error.hpp"
#include "diarize_hybrid.hpp"
#include "diarize_input.hpp"
#include "orvane/speakers/diarize_models.hpp"

#include "orvane/base/diag.hpp"
#include "wav_source.hpp"

namespace orvane::speakers::diarize {

namespace {

namespace fs = std::filesystem;
using U = DiarizationUnavailable;

// The one lease: true from the start of a worker until it has finished its work.
std::atomic<bool> worker_lease{false};

bool take_lease() {
  bool expected = false;
  return worker_lease.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}
void give_back_lease() { worker_lease.store(false, std::memory_order_release); }

struct Panic {};

// A channel with room for one message. A message the caller no longer waits for is
// dropped on the worker's side.
template <class T>
struct Mailbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::variant<T, Panic>> message;

  void post(std::variant<T, Panic> m) {
    {
      const std::lock_guard lock(mutex);
      message = std::move(m);
    }
    ready.notify_one();
  }
  std::optional<std::variant<T, Panic>> wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex);
    ready.wait_until(lock, until, [&] { return message.has_value(); });
    return std::exchange(message, std::nullopt);
  }
};

auto worker_log() { return base::diag::logger("orvane_core::diarize"); }

// Runs `work` on a thread of its own under the lease and the deadline, waiting at most
// until the deadline. The worker gives the lease back before it posts, however the
// work ends; a thread that fails to start gives it back at once.
template <class T, class Work>
std::expected<T, WorkerFailure> run_bounded(const DiarizationDeadline& deadline, Work work) {
  if (!take_lease()) return std::unexpected(WorkerFailure::Busy);
  auto mailbox = std::make_shared<Mailbox<T>>();
  try {
    // Past the deadline the caller goes on without it; the program's end waits for it.
    base::util::late_threads::start([work = std::move(work), deadline, mailbox]() mutable {
      std::variant<T, Panic> message = Panic{};
      try {
        message = work(deadline);
      } catch (...) {
        message = Panic{};
      }
      give_back_lease();
      mailbox->post(std::move(message));
    });
  } catch (const std::system_error&) {
    give_back_lease();
    return std::unexpected(WorkerFailure::Panicked);
  }
  auto message = mailbox->wait_until(deadline.instant);
  if (message && std::holds_alternative<Panic>(*message)) return std::unexpected(WorkerFailure::Panicked);
  if (!message || deadline.passed()) {
    deadline.cancel();
    return std::unexpected(WorkerFailure::TimedOut);
  }
  return std::get<T>(std::move(*message));
}

EngineRunner current_engine() {
  const testing::WorkerSeam& seam = testing::worker_seam();
  return seam.engine ? seam.engine : EngineRunner(run_diarization_engine);
}

DiarizationDeadline new_deadline() { return DiarizationDeadline::after(testing::worker_seam().deadline); }

std::optional<double> known_duration(const fs::path& audio) {
  auto d = audio_duration_secs(audio);
  return d ? std::optional<double>(*d) : std::nullopt;
}

// Remote speech that the transcript confirms, enough to trust a quiet system stem.
bool transcript_confirms_remote_speech(const DiarizationResult& r, const std::vector<std::pair<float, float>>& windows) {
  std::vector<SpeakerSegment> remote;
  for (const SpeakerSegment& s : r.segments) {
    if (s.speaker != "SPEAKER_0" && s.start < s.end) remote.push_back(s);
  }
  std::stable_sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<std::pair<float, float>> intervals;
  for (const SpeakerSegment& s : remote) {
    const auto start = static_cast<float>(s.start), end = static_cast<float>(s.end);
    if (!intervals.empty() && start <= intervals.back().second + 0.25f) {
      intervals.back().second = std::max(intervals.back().second, end);
    } else {
      intervals.emplace_back(start, end);
    }
  }
  float total = 0.0f;
  int long_ones = 0;
  for (const auto& [is, ie] : intervals) {
    const bool confirmed = std::any_of(windows.begin(), windows.end(), [&](const auto& w) {
      return is - 1.0f < w.second && ie + 1.0f > w.first;
    });
    if (!confirmed) continue;
    total += ie - is;
    long_ones += ie - is >= 1.5f ? 1 : 0;
  }
  return total >= 30.0f || long_ones > 2;
}

DiarizationOutcome full_audio(const fs::path& audio, const config::DiarizationConfig& config,
                              const std::optional<std::string>& engine) {
  if (!engine) return U{U::NoEngine{}};
  auto r = run_on_worker(audio, config, *engine);
  if (!r) return std::move(r.error());
  return std::move(*r);
}

DiarizationOutcome checked_capture(const fs::path& audio, const config::DiarizationConfig& config,
                                   const DiarizationContext& context, const std::optional<std::string>& engine,
                                   const fs::path& voice, DiarizationResult r) {
  if (context.standalone || !r.capture_check) return r;
  StemCaptureFailure failure;
  if (r.capture_failure) {
    failure = *r.capture_failure;
  } else {
    if (!r.stem_attributed || !(r.system_dominant_ratio < 0.1f) || !(r.voice_dominant_ratio > r.system_dominant_ratio)) {
      return r;
    }
    failure.failure_kind = FailureKind{r.system_dominant_ratio <= 0.001f ? FailureKind::Silent : FailureKind::Sparse, {}};
    failure.voice_stem_active_ratio = r.voice_dominant_ratio;
    failure.system_stem_active_ratio = r.system_dominant_ratio;
    failure.observed = ObservedSignal{r.segments.size(), 0.0f, 0.0f};
  }
  if (const auto d = known_duration(audio); d && *d <= 60.0) return r;
  if (context.transcript_windows && !context.transcript_windows->empty() &&
      transcript_confirms_remote_speech(r, *context.transcript_windows)) {
    return r;
  }
  if (auto recovered = recover_with_voice_stem(audio, voice, config, engine, failure)) return std::move(*recovered);
  worker_log()->warn("source-aware diarization degraded; leaving primary transcript unlabeled failure_kind={} "
              "system_dominant_ratio={} voice_dominant_ratio={}",
              debug_form(failure.failure_kind), r.system_dominant_ratio, r.voice_dominant_ratio);
  return failure;
}

}  // namespace

namespace testing {
WorkerSeam& worker_seam() {
  thread_local WorkerSeam seam;
  return seam;
}
}  // namespace testing

std::string_view debug_form(WorkerFailure failure) {
  switch (failure) {
    case WorkerFailure::Busy: return "Busy";
    case WorkerFailure::Panicked: return "Panicked";
    case WorkerFailure::TimedOut: return "TimedOut";
  }
  return "Panicked";
}

bool worker_lease_held() { return worker_lease.load(std::memory_order_acquire); }

std::expected<DiarizationResult, DiarizationUnavailable> run_on_worker(const fs::path& audio,
                                                                       const config::DiarizationConfig& config,
                                                                       const std::string& engine) {
  worker_log()->info("running diarization engine={} file={}", engine, storage::audio_log_label(audio));
  EngineRunner run = current_engine();
  using Message = std::variant<DiarizationResult, DiarizeError>;
  auto outcome = run_bounded<Message>(new_deadline(), [run, audio, config, engine](const DiarizationDeadline& d) {
    auto r = run(audio, config, engine, d);
    return r ? Message(std::move(*r)) : Message(std::move(r.error()));
  });
  if (!outcome) {
    switch (outcome.error()) {
      case WorkerFailure::Busy:
        worker_log()->error("diarization skipped because a previous worker is still active");
        return std::unexpected(U{U::LeaseHeld{}});
      case WorkerFailure::Panicked:
        worker_log()->error("diarization thread panicked");
        return std::unexpected(U{U::Panicked{}});
      case WorkerFailure::TimedOut:
        worker_log()->error("diarization exceeded its bounded deadline; worker remains isolated");
        return std::unexpected(U{U::DeadlineExceeded{}});
    }
  }
  if (const auto* error = std::get_if<DiarizeError>(&*outcome)) {
    std::string message = error->text();
    worker_log()->error("diarization failed, continuing without speaker labels error={}", message);
    return std::unexpected(U{U::EngineFailed{std::move(message)}});
  }
  auto& result = std::get<DiarizationResult>(*outcome);
  worker_log()->info("diarization complete speakers={} segments={}", result.num_speakers, result.segments.size());
  return std::move(result);
}

std::optional<DiarizationResult> recover_with_voice_stem(const fs::path& audio, const fs::path& voice_stem,
                                                         const config::DiarizationConfig& config,
                                                         const std::optional<std::string>& engine,
                                                         const StemCaptureFailure& failure) {
  if (!engine) return std::nullopt;
  if (const auto d = known_duration(audio); d && *d <= 120.0) return std::nullopt;
  auto r = run_on_worker(voice_stem, config, *engine);
  if (!r) return std::nullopt;
  if (r->num_speakers < 2) {
    worker_log()->warn("source-aware diarization degraded; voice-stem ML fallback did not recover multiple speakers "
                "failure_kind={} voice_stem={} speakers={} segments={}",
                debug_form(failure.failure_kind), voice_stem.string(), r->num_speakers, r->segments.size());
    return std::nullopt;
  }
  r->capture_failure = failure;
  r->stem_attributed = false;
  r->capture_check = false;
  worker_log()->warn("source-aware diarization degraded; recovered with low-confidence voice-stem ML diarization "
              "failure_kind={} voice_stem={} speakers={} segments={}",
              debug_form(failure.failure_kind), voice_stem.string(), r->num_speakers, r->segments.size());
  return std::move(*r);
}

DiarizationOutcome diarize_with_sources(const fs::path& audio, const config::DiarizationConfig& config,
                                        const DiarizationContext& context, bool stems_only) {
  if (storage::is_capability_path(audio)) {
    worker_log()->warn("private audio token rejected by ordinary diarization entry point");
    return U{U::CapabilityRejected{}};
  }
  if (config.engine == "none") return U{U::Disabled{}};
  const std::optional<std::string> engine = stems_only ? std::nullopt : resolve_engine(config);

  const EngineRunner ml = current_engine();
  auto stage = run_bounded<SourceAwareOutcome>(new_deadline(), [audio, config, engine, ml](const DiarizationDeadline& d) {
    return source_aware_work(audio, config, engine, d, ml);
  });
  if (!stage) {
    worker_log()->warn("bounded source-aware diarization worker failed error={}", debug_form(stage.error()));
    return full_audio(audio, config, engine);
  }
  using O = SourceAwareOutcome;
  if (auto* both = std::get_if<O::Both>(&stage->value)) {
    if (both->result) return checked_capture(audio, config, context, engine, both->voice, std::move(*both->result));
    if (engine) {
      worker_log()->warn("source-aware stem diarization failed, falling back to system-stem ML diarization system_stem={}",
                  both->system.string());
      if (auto r = run_on_worker(both->system, config, *engine)) return std::move(*r);
    }
    worker_log()->warn("source-aware stem diarization failed, falling back to ML engine");
    return full_audio(audio, config, engine);
  }
  if (auto* only = std::get_if<O::SystemOnly>(&stage->value)) {
    if (only->result) return std::move(*only->result);
    if (!engine) return U{U::NoEngine{}};
    if (!base::util::same_path(only->system, audio)) {
      worker_log()->warn("system-stem-only diarization failed, falling back to full-audio ML diarization system_stem={} audio={}",
                  only->system.string(), audio.string());
      return full_audio(audio, config, engine);
    }
    worker_log()->warn("system-stem-only diarization failed; keeping the transcript unlabeled system_stem={}",
                only->system.string());
    return U{U::SystemStemOnlyFailed{}};
  }
  if (auto* voice = std::get_if<O::VoiceOnly>(&stage->value)) {
    const auto d = known_duration(audio);
    if (!context.standalone && !(d && *d <= 60.0)) {
      StemCaptureFailure failure;
      failure.failure_kind = FailureKind{FailureKind::Silent, {}};
      failure.voice_stem_active_ratio = 1.0f;
      failure.system_stem_active_ratio = 0.0f;
      failure.observed = voice->observed;
      if (auto r = recover_with_voice_stem(audio, voice->voice, config, engine, failure)) return std::move(*r);
      worker_log()->warn("system stem is silent; leaving primary transcript unlabeled failure_kind={} voice={} system={}",
                  debug_form(failure.failure_kind), voice->voice.string(), voice->system.string());
      return failure;
    }
    worker_log()->warn("system stem is silent outside primary guard; skipping source-aware diarization voice={} system={}",
                voice->voice.string(), voice->system.string());
  }
  return full_audio(audio, config, engine);
}

std::optional<DiarizationResult> diarize(const fs::path& audio, const config::DiarizationConfig& config) {
  DiarizationOutcome outcome = diarize_with_sources(audio, config, DiarizationContext{std::nullopt, true}, false);
  if (auto* result = std::get_if<DiarizationResult>(&outcome)) return std::move(*result);
  return std::nullopt;
}

namespace {

// The capability's backing is still registered and its path still resolves to it.
std::expected<void, std::string> revalidate(const storage::PrivateAudio& audio) {
  if (auto backing = storage::private_audio_backing(audio); !backing) return std::unexpected(backing.error().text());
  auto opened = storage::open_private_audio(audio.path());
  if (!opened) return std::unexpected(opened.error().text());
  if (std::holds_alternative<storage::NotPrivate>(*opened)) {
    return std::unexpected(std::string("authorized process input rejected: retained audio capability is empty"));
  }
  return {};
}

std::expected<double, std::string> duration_of(transcribe::wav::Reader& reader, const fs::path& audio) {
  auto format = reader.open();
  if (!format) return std::unexpected(fmt::format("failed to open audio {}: {}", audio.string(), format.error().message));
  if (format->sample_rate == 0) return std::unexpected(std::string("audio has zero sample rate"));
  const std::uint64_t width = std::max<std::uint64_t>(1, (format->bits + 7u) / 8u);
  const std::uint64_t samples = format->data_bytes / width;
  const std::uint64_t frames = format->channels == 0 ? 0 : samples / format->channels;
  return static_cast<double>(frames) / format->sample_rate;
}

}  // namespace

DiarizationOutcome diarize_proof_bound_audio(const storage::PrivateAudio& audio, const config::DiarizationConfig& config) {
  if (auto valid = revalidate(audio); !valid) {
    worker_log()->warn("authorized diarization capability failed revalidation error={}", valid.error());
    return U{U::CapabilityRejected{}};
  }
  if (config.engine == "none") return U{U::Disabled{}};
  const std::optional<std::string> engine = resolve_engine(config);
  if (!engine) return U{U::NoEngine{}};
  auto r = run_on_worker(audio.path(), config, *engine);
  if (!r) return std::move(r.error());
  return std::move(*r);
}

DiarizeResult<double> audio_duration_secs_authorized(const storage::PrivateAudio& audio) {
  if (auto valid = revalidate(audio); !valid) return std::unexpected(diarize_failed(std::move(valid.error())));
  if (fs::path(audio.path()).extension() != ".wav") {
    return std::unexpected(diarize_failed("authorized private duration currently supports bounded WAV input only"));
  }
  auto reader = audio.open_reader();
  if (!reader) return std::unexpected(diarize_failed("authorized private audio capability is unavailable"));
  transcribe::wav::Reader wav([&reader](std::span<std::byte> out) { return reader->read(out); });
  return diarize_failed_on_error(duration_of(wav, audio.path()));
}

DiarizeResult<double> audio_duration_secs(const fs::path& audio) {
  if (storage::is_capability_path(audio)) {
    return std::unexpected(diarize_failed("private audio tokens require the typed authorized entry point"));
  }
  const fs::path name = audio.filename();
  if (name.empty() || name == "." || name == ".." || name.stem().empty() || name.stem() == "." ||
      !has_wav_extension(audio)) {
    return std::unexpected(diarize_failed("safe audio duration probing requires bounded WAV input"));
  }
  auto source = open_wav_source(audio);
  if (!source) return std::unexpected(diarize_failed(fmt::format("failed to open audio {}: {}", audio.string(), source.error())));
  return diarize_failed_on_error(duration_of(*(*source)->reader, audio));
}

}  // namespace orvane::speakers::diarize
