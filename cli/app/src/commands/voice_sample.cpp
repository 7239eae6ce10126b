#include "commands/voice_sample.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/capture/recorder.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

StopTimer::StopTimer(std::shared_ptr<std::atomic<bool>> stop, std::uint64_t seconds) {
  // A count past the clock's range would wrap around and stop at once: a year is
  // "never" for a sample.
  const std::chrono::seconds after(std::min<std::uint64_t>(seconds, 365ull * 24 * 3600));
  thread_ = std::thread([this, stop = std::move(stop), after] {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, after, [this] { return cancelled_; })) stop->store(true);
  });
}

StopTimer::~StopTimer() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

config::Config voice_sample_config(const config::Config& config) {
  config::Config sample = config;
  sample.live_transcript.recording_sidecar = false;
  sample.screen_context.enabled = false;
  return sample;
}

VoiceSample::~VoiceSample() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec) spdlog::warn("voice sample folder could not be removed path={} error={}", dir_.string(), ec.message());
}

fs::path VoiceSample::release() && { return std::exchange(dir_, {}); }

CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config) {
  if (seconds < 1 || seconds > max_voice_sample_seconds)
    return std::unexpected(
        CliError(fmt::format("capture duration must be between 1 and {} seconds", max_voice_sample_seconds)));

  // mkdtemp: a name nobody can claim first, owner-only from the start.
  std::error_code ec;
  const fs::path parent = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  std::string pattern = (parent / fmt::format("orvane-voice-{}-{}-XXXXXX", ::getpid(), nanos)).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(CliError::from_io(IoError::last_os_error()));
  VoiceSample sample{fs::path(pattern)};

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::expected<void, CaptureError> captured;
  {
    StopTimer timer(stop, seconds);
    captured = capture::record_to_wav_with_lifecycle(sample.wav(), stop, voice_sample_config(config), std::nullopt);
  }
  if (captured) return sample;
  if (std::holds_alternative<CaptureError::StorageRetiring>(captured.error().value)) {
    const fs::path wav = sample.wav();
    (void)std::move(sample).release();
    return std::unexpected(CliError::from_core(captured.error())
                               .context(fmt::format("partial voice recording retained at {}", wav.string())));
  }
  return std::unexpected(CliError::from_core(captured.error()));
}

}  // namespace orvane::cli_app
