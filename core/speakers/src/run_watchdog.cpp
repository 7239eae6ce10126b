#include "run_watchdog.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane::speakers::diarize {

struct RunWatchdog::State {
  Ort::RunOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  std::atomic<bool> terminated{false};
};

namespace testing {
std::atomic<std::chrono::milliseconds::rep>& watchdog_poll_ms() {
  static std::atomic<std::chrono::milliseconds::rep> poll{100};
  return poll;
}
}  // namespace testing

namespace {

void watch(const std::shared_ptr<RunWatchdog::State>& state, const DiarizationDeadline& deadline) {
  using Clock = DiarizationDeadline::Clock;
  const std::chrono::milliseconds poll{testing::watchdog_poll_ms().load()};
  std::unique_lock lock(state->mutex);
  for (;;) {
    const Clock::duration wait = std::min<Clock::duration>(deadline.time_left(), poll);
    if (state->wake.wait_for(lock, wait, [&] { return state->finished; })) return;
    if (deadline.is_cancelled() || Clock::now() >= deadline.instant) break;
  }
  try {
    state->options.SetTerminate();
  } catch (const Ort::Exception&) {
    // Nothing else can stop the run; its own deadline tests still will.
  }
  state->terminated.store(true, std::memory_order_release);
}

}  // namespace

std::expected<RunWatchdog, std::string> RunWatchdog::start(const DiarizationDeadline& deadline) {
  std::shared_ptr<State> state;
  try {
    state = std::make_shared<State>();
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  std::thread thread;
  try {
    thread = std::thread([state, deadline] { watch(state, deadline); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("diarization watchdog thread could not start: ") + e.what());
  }
  return RunWatchdog(std::move(state), std::move(thread));
}

RunWatchdog& RunWatchdog::operator=(RunWatchdog&& other) noexcept {
  if (this != &other) {
    finish();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

RunWatchdog::~RunWatchdog() { finish(); }

void RunWatchdog::finish() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->finished = true;
  }
  state_->wake.notify_all();
  // The thread sees `finished` at once, or is setting the switch: a moment either way.
  if (thread_.joinable()) thread_.join();
}

const Ort::RunOptions& RunWatchdog::options() const { return state_->options; }

bool RunWatchdog::terminated() const { return state_->terminated.load(std::memory_order_acquire); }

}  // namespace orvane::speakers::diarize

namespace orvane::speakers::diarize {

std::function<bool()> RunWatchdog::terminated_probe() const {
  return [state = state_] { return state->terminated.load(std::memory_order_acquire); };
}

}  // namespace orvane::speakers::diarize
