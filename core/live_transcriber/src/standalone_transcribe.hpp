// The standalone session's transcribe thread ("live-transcribe"). The audio loop hands
// it finished utterances and draft requests and never decodes itself, so a long pass
// can neither make the stream's queue drop audio nor hold up a stop. It loads the model
// at the first speech of an utterance (once per utterance: a missing model is not read
// again ten times a second), runs the finals in order before any draft and writes the
// lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "orvane/capture/channel.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live_transcriber/worker.hpp"

namespace orvane::transcribe::apple_speech_shadow {
class ShadowRunner;
}

namespace orvane::live_transcriber::standalone {

struct FinalJob {
  UtteranceJob job;
  std::uint64_t utterance_id = 0;
};

// What the loop and the threads share. The writer sits behind its mutex: the transcribe
// thread writes lines, the status thread heartbeats; the audio copy's thread appends
// without it (the copy is that thread's alone), and the loop counts the speech.
struct TranscribeShared {
  explicit TranscribeShared(std::size_t capacity) : finals(capacity) {}

  capture::Channel<FinalJob> finals;
  UtteranceCounters counters;
  DraftSlot<DraftRequest> draft_requests;
  DraftSlot<DraftResult> draft_results;
  SharedWriter writer;
  // Set when the stop's drain time ran out: queued finals are skipped, a pass stops.
  std::shared_ptr<std::atomic<bool>> drain_expired = std::make_shared<std::atomic<bool>>(false);
  // Set by the loop when the utterance a draft belongs to has ended.
  std::shared_ptr<std::atomic<bool>> draft_abort = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> current_utterance{1};
  std::atomic<std::uint64_t> speech_samples{0};  // the loop's speech clock, for the status
  std::atomic<std::uint64_t> warm_for{0};  // an utterance whose speech began
  std::atomic<bool> write_failed{false};   // a line could not be written
  std::atomic<std::uint64_t> load_attempts{0};
};

class TranscribeThread {
 public:
  TranscribeThread(config::Config config, std::shared_ptr<TranscribeShared> shared, LiveDecoder decoder,
                   std::shared_ptr<transcribe::apple_speech_shadow::ShadowRunner> shadow);
  ~TranscribeThread();
  TranscribeThread(const TranscribeThread&) = delete;
  TranscribeThread& operator=(const TranscribeThread&) = delete;

  // Ends the queue and lets the queued finals finish for up to `drain`; then the rest
  // are skipped, a pass in progress is aborted, and the thread is joined.
  WorkerTiming finish(std::chrono::milliseconds drain);

 private:
  void body();

  config::Config config_;
  std::shared_ptr<TranscribeShared> shared_;
  LiveDecoder decoder_;
  std::shared_ptr<transcribe::apple_speech_shadow::ShadowRunner> shadow_;
  WorkerTiming timing_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace orvane::live_transcriber::standalone
