// Ends a diarization run's model inferences at its deadline. An inference cannot be
// interrupted from the thread that runs it, so a small thread shares the run options
// and sets their terminate switch when the deadline passes or the run is cancelled;
// the running inference stops between graph nodes and every later one fails at once.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <onnxruntime_cxx_api.h>

#include "orvane/speakers/diarize_deadline.hpp"

namespace orvane::speakers::diarize {

class RunWatchdog {
 public:
  // The run options and a thread watching the deadline, which the watchdog owns.
  static std::expected<RunWatchdog, std::string> start(const DiarizationDeadline& deadline);

  RunWatchdog(RunWatchdog&&) noexcept = default;
  RunWatchdog& operator=(RunWatchdog&& other) noexcept;
  // Finishing tells the thread, which then ends without touching the options, and
  // waits for it.
  ~RunWatchdog();

  const Ort::RunOptions& options() const;
  // Whether the thread has switched the options off.
  bool terminated() const;
  // The same question, still answerable after the watchdog is finished.
  std::function<bool()> terminated_probe() const;

  struct State;

 private:
  RunWatchdog(std::shared_ptr<State> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  void finish();
  std::shared_ptr<State> state_;
  std::thread thread_;
};

namespace testing {
// How long the watchdog waits between looks at the deadline (100 ms).
std::atomic<std::chrono::milliseconds::rep>& watchdog_poll_ms();
}  // namespace testing

}  // namespace orvane::speakers::diarize
