#include "orvane/speakers/voice_sample.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

namespace orvane::speakers::voice_sample {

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

std::expected<VoiceSample, IoError> reserve_voice_sample(const fs::path& parent) {
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    // Only the folder made here: an existing one keeps the mode its owner gave it.
    if (::chmod(parent.c_str(), 0700) != 0) return std::unexpected(IoError::last_os_error());
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  std::string pattern = (parent / fmt::format("pellum-voice-{}-{}-XXXXXX", ::getpid(), nanos)).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(IoError::last_os_error());
  return VoiceSample{fs::path(pattern)};
}

}  // namespace orvane::speakers::voice_sample
