// A live input loop's diagnostics: lock-free counters, the stage it is in and per-stage
// wall timings, written to the JSON-lines log by a detached reporter every 10 seconds
// and once more when the loop ends. Nothing here ever fails towards the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::live::live_input_progress {

// Running totals or gauges; which is which is the caller's choice.
enum class InputCounter : std::uint8_t {
  VoiceSamplesRead,
  SystemSamplesRead,
  SamplesSent,
  SamplesReceived,
  SamplesProcessed,
  SamplesGated,
  SpeakingWindows,
  SilenceWindows,
  PollErrors,
  EmptyPolls,
  VoicePendingSamples,
  SystemPendingSamples,
  ChunkRemainingSamples,
  SendsCompleted,
};
inline constexpr std::size_t counter_count = 14;

enum class InputStage : std::uint8_t {
  Idle,
  HeaderWait,
  VoicePoll,
  SystemPoll,
  Mix,
  Send,
  PollSleep,
  Receive,
  DraftGate,
  Vad,
  Segment,
  Heartbeat,
  PublishDraft,
  WorkerJoin,
  Finalize,
  VadInit,
};
inline constexpr std::size_t stage_count = 16;

std::string_view counter_key(InputCounter counter);
std::string_view stage_name(InputStage stage);

struct ProgressRecord;
class InputProgress;

// Times one visit of a stage; lives on the loop's stack.
class StageGuard {
 public:
  StageGuard(const StageGuard&) = delete;
  StageGuard& operator=(const StageGuard&) = delete;
  ~StageGuard();

 private:
  friend class InputProgress;
  StageGuard(ProgressRecord* record, InputStage stage);
  ProgressRecord* record_;
  InputStage stage_;
  std::chrono::steady_clock::time_point entered_;
};

class InputProgress {
 public:
  // Starts the reporter thread "live-input-progress" for `component` ("stem-feeder",
  // "sidecar-consumer"). If the thread cannot start, counting still works and nothing
  // is reported.
  static InputProgress start(std::string_view component);
  // The same with another reporting interval (tests).
  static InputProgress start(std::string_view component, std::chrono::milliseconds interval);

  InputProgress(InputProgress&&) noexcept;
  InputProgress& operator=(InputProgress&&) noexcept;
  // Wakes the reporter, which writes its last line with `ended` set and exits, and
  // waits for it.
  ~InputProgress();

  void add(InputCounter counter, std::uint64_t amount);
  void set(InputCounter counter, std::uint64_t value);
  void note_progress();
  [[nodiscard]] StageGuard enter_stage(InputStage stage);
  template <class Work>
  decltype(auto) in_stage(InputStage stage, Work&& work) {
    auto guard = enter_stage(stage);
    return std::forward<Work>(work)();
  }

  // Keys in lexicographic order; values read one at a time, not an atomic cut.
  nlohmann::json snapshot() const;
  std::uint64_t id() const;

  // The reporter's stop signal, shared with its thread.
  struct Reporter;

 private:
  InputProgress(std::shared_ptr<ProgressRecord> record, std::shared_ptr<Reporter> reporter, std::thread thread);
  void stop();
  std::shared_ptr<ProgressRecord> record_;
  std::shared_ptr<Reporter> reporter_;
  std::thread thread_;
};

}  // namespace orvane::live::live_input_progress
