#include "standalone_transcribe.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "orvane/transcribe/apple_speech_shadow.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/live/transcript_writer.hpp"
#include "standalone_session.hpp"

namespace orvane::live_transcriber::standalone {
namespace {

// Looked up each time, so a test's own logger of that name sees the events.
std::shared_ptr<spdlog::logger> log() { return base::diag::logger("orvane_core::live_transcriber"); }

constexpr auto final_wait = std::chrono::milliseconds(25);

void lower(std::atomic<std::uint64_t>& counter) {
  std::uint64_t v = counter.load();
  while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
  }
}

void raise(std::uint64_t& value) {
  if (value != std::numeric_limits<std::uint64_t>::max()) ++value;
}

template <class Fn>
auto timed(StageStat& stat, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  auto result = fn();
  stat.record(std::chrono::steady_clock::now() - start);
  return result;
}

// The thread's own state: the model and the utterance it last tried to load it for.
struct ModelSlot {
  std::optional<transcribe::WhisperContext> context;
  std::optional<std::uint64_t> tried_for;
  std::string error;
};

}  // namespace

TranscribeThread::TranscribeThread(config::Config config, std::shared_ptr<TranscribeShared> shared, LiveDecoder decoder,
                                   std::shared_ptr<transcribe::apple_speech_shadow::ShadowRunner> shadow)
    : config_(std::move(config)), shared_(std::move(shared)), decoder_(std::move(decoder)), shadow_(std::move(shadow)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "live-transcribe");
    // An exception leaving a thread ends the process and the session with it.
    try {
      body();
    } catch (const std::exception& e) {
      log()->error("live transcript transcribe thread failed error={}", e.what());
    } catch (...) {
      log()->error("live transcript transcribe thread failed");
    }
    // Nothing more is taken: the loop counts later utterances as dropped.
    shared_->finals.receiver_done();
    std::lock_guard lock(done_mutex_);
    done_ = true;
    done_cv_.notify_all();
  });
}

TranscribeThread::~TranscribeThread() {
  if (thread_.joinable()) (void)finish(std::chrono::milliseconds(0));
}

WorkerTiming TranscribeThread::finish(std::chrono::milliseconds drain) {
  shared_->finals.sender_done();
  {
    std::unique_lock lock(done_mutex_);
    if (!done_cv_.wait_for(lock, drain, [&] { return done_; })) shared_->drain_expired->store(true);
  }
  shared_->draft_abort->store(true);
  if (thread_.joinable()) thread_.join();
  return timing_;
}

void TranscribeThread::body() {
  ModelSlot model;
  const auto language = LiveLanguageState::from_config(config_).forced();

  // One load per utterance: a failed load is tried again only for a later one.
  auto ensure_model = [&](std::uint64_t utterance) -> const transcribe::WhisperContext* {
    if (model.context) return &*model.context;
    if (model.tried_for == utterance) return nullptr;
    model.tried_for = utterance;
    shared_->load_attempts.fetch_add(1);
    auto loaded = timed(timing_.whisper_model_load, [&] { return decoder_.load(config_); });
    if (!loaded) {
      model.error = loaded.error().text();
      return nullptr;
    }
    model.context = std::move(*loaded);
    return &*model.context;
  };

  auto transcribe_final = [&](FinalJob item) {
    auto& job = item.job;
    if (shared_->drain_expired->load()) {
      raise(timing_.finals_skipped_at_stop);
      lower(shared_->counters.pending);
      return;
    }
    timing_.final_queue_wait.record(std::chrono::steady_clock::now() - job.enqueued_at);
    const auto* context = ensure_model(item.utterance_id);
    if (context == nullptr) {
      log()->error("failed to load whisper backend for live transcript error={}", model.error);
      lower(shared_->counters.pending);
      return;
    }
    auto result = timed(timing_.final_inference, [&] {
      return decoder_.transcribe(*context, job.audio, language, shared_->drain_expired, true);
    });
    lower(shared_->counters.pending);
    if (!result) return;
    bool written = false;
    {
      const auto wait_start = std::chrono::steady_clock::now();
      std::lock_guard lock(shared_->writer.mutex);
      timing_.writer_lock_wait.record(std::chrono::steady_clock::now() - wait_start);
      if (shared_->writer.writer) {
        written = timed(timing_.writer_write,
                        [&] { return shared_->writer.writer->write_line(result->text, result->audio_secs); });
      }
    }
    if (!written) {
      shared_->write_failed.store(true);
      return;
    }
    if (!shadow_ || job.audio.size() > shadow_limit_samples) return;
    if (auto text = live::live_transcript::normalize_live_transcript_text(result->text)) {
      (void)shadow_->try_submit(std::move(job.audio), std::move(*text));
    }
  };

  auto transcribe_draft = [&](DraftRequest request) {
    raise(timing_.drafts_taken);
    shared_->draft_abort->store(false);
    // Cut for an utterance that has ended since: its text would open a new one.
    if (request.utterance_id != shared_->current_utterance.load()) return;
    const auto* context = ensure_model(request.utterance_id);
    if (context == nullptr) return;
    auto result = timed(timing_.draft_inference, [&] {
      return decoder_.transcribe(*context, request.audio, language, shared_->draft_abort, false);
    });
    if (!result) return;
    auto text = live::live_transcript::normalize_live_transcript_text(result->text);
    if (!text) return;
    shared_->draft_results.put(DraftResult{std::move(*text), request.taken_at, request.utterance_id, request.start_ms});
  };

  for (;;) {
    FinalJob item;
    const auto status = shared_->finals.receive(item, std::chrono::milliseconds(0));
    if (status == capture::Channel<FinalJob>::Status::Item) {
      transcribe_final(std::move(item));
      continue;
    }
    // Once the loop has ended, drafts are of no use: only the finals are drained.
    if (status == capture::Channel<FinalJob>::Status::Ended) break;
    if (const auto warm = shared_->warm_for.exchange(0); warm != 0) (void)ensure_model(warm);
    if (auto request = shared_->draft_requests.take()) {
      transcribe_draft(std::move(*request));
      continue;
    }
    if (shared_->finals.receive(item, final_wait) == capture::Channel<FinalJob>::Status::Item) {
      transcribe_final(std::move(item));
    }
  }
}

}  // namespace orvane::live_transcriber::standalone
