// The dictation microphone test.
#include "orvane/desktop_dictation/dictation_mic_test.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation_session/startup.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

using Clock = std::chrono::steady_clock;

void emit(const MicTestServices& services, const nlohmann::json& payload) {
  if (services.emit_to_all) services.emit_to_all("dictation:mic-test", payload.dump());
}

bool capture_running(const MicTestServices& services) { return services.capture_running && services.capture_running(); }

// Listens until the budget, a stop, a capture or the stream's end; the stream closes
// when the caller drops it.
void listen(const MicTestServices& services, MicStream& stream, const std::atomic<bool>& stop) {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < mic_test_budget && !stop.load() && !capture_running(services)) {
    capture::AudioChunk chunk;
    const auto status = stream.receiver->receive(chunk, std::chrono::milliseconds(100));
    if (status == capture::Channel<capture::AudioChunk>::Status::Item) {
      const std::optional<double> level = mic_test_level(chunk.rms);
      emit(services, {{"state", "level"}, {"level", level ? nlohmann::json(*level) : nlohmann::json(nullptr)}});
    }
    if (auto counter = stream.overloads()) capture::resample::report_input_overloads(*counter);
    if (status == capture::Channel<capture::AudioChunk>::Status::Ended || (stream.error && stream.error->load())) return;
  }
}

}  // namespace

std::optional<double> mic_test_level(float chunk_level) {
  const double level = static_cast<double>(chunk_level) * 800.0;
  if (!std::isfinite(level)) return std::nullopt;
  return std::clamp(level, 0.0, 100.0);
}

void run_microphone_test(const MicTestServices& services, const MicTestFlags& flags) {
  const config::Config config = services.settings->load();
  auto opened = services.open_stream ? services.open_stream(config) : dictation_session::start_audio_stream(config);
  if (!opened) {
    flags.released->store(true);
    emit(services, {{"state", "error"}, {"message", mic_test_open_failure}});
  } else {
    {
      // Closed at the end of this block, before anyone hears the microphone is free.
      MicStream stream = std::move(*opened);
      emit(services, {{"state", "listening"}, {"device", stream.device_name}});
      listen(services, stream, *flags.stop);
    }
    flags.released->store(true);
    emit(services, {{"state", "stopped"}});
  }
  // Last: once a waiting stop sees it, this thread uses nothing of its caller's.
  flags.done->store(true);
  flags.stop->store(true);
}

std::expected<void, DictationCommandError> MicTestState::start(const MicTestServices& services) {
  if (capture_running(services)) return std::unexpected(DictationCommandError::Message{std::string(mic_test_capture_refusal)});
  const std::lock_guard lock(mutex_);
  if (current_ && !current_->released->load())
    return std::unexpected(DictationCommandError::Message{std::string(mic_test_running_refusal)});
  MicTestFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  current_ = flags;
  try {
    std::thread([services, flags] { run_microphone_test(services, flags); }).detach();
  } catch (const std::system_error&) {
    // No thread, so nothing would ever mark the test done: forget it.
    current_.reset();
    return std::unexpected(DictationCommandError::Message{"Could not start the microphone test."});
  }
  return {};
}

void MicTestState::stop() {
  const std::lock_guard lock(mutex_);
  const std::optional<MicTestFlags> taken = std::exchange(current_, std::nullopt);
  if (!taken) return;
  taken->stop->store(true);
  const Clock::time_point asked = Clock::now();
  while (!taken->done->load() && Clock::now() - asked < mic_test_stop_wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

MicTestState& mic_test_state() {
  static MicTestState state;
  return state;
}

void stop_dictation_mic_test() { mic_test_state().stop(); }

}  // namespace orvane::desktop_dictation::commands
