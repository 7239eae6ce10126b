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

#include <onnxruntime_cxx_api.h>

#include "orvane/speakers/diarize_deadline.hpp"

namespace orvane::speakers::diarize {

class RunWatchdog {
 public:
  // The run options and a detached thread watching the deadline.
  static std::expected<RunWatchdog, std::string> start(const DiarizationDeadline& deadline);

  RunWatchdog(RunWatchdog&&) noexcept = default;
  RunWatchdog& operator=(RunWatchdog&&) noexcept = default;
  // Finishing tells the thread, which then ends without touching the options.
  ~RunWatchdog();

  const Ort::RunOptions& options() const;
  // Whether the thread has switched the options off.
  bool terminated() const;
  // The same question, still answerable after the watchdog is finished.
  std::function<bool()> terminated_probe() const;

  struct State;

 private:
  explicit RunWatchdog(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

namespace testing {
// How long the watchdog waits between looks at the deadline (100 ms).
std::atomic<std::chrono::milliseconds::rep>& watchdog_poll_ms();
}  // namespace testing

}  // namespace orvane::speakers::diarize
