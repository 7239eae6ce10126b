// Recording a short sample of one person speaking: a timer that ends a capture after a
// number of seconds, and the sample recorder of the voice commands, whose WAV lives in
// an owner-only folder of the temporary directory that goes away with the sample.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

// Sets the stop flag once `seconds` have passed; ending the timer sooner cancels it.
class StopTimer {
 public:
  StopTimer(std::shared_ptr<std::atomic<bool>> stop, std::uint64_t seconds);
  ~StopTimer();
  StopTimer(const StopTimer&) = delete;
  StopTimer& operator=(const StopTimer&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread thread_;
};

// The capture settings for a voice sample: the sample holds the voice and nothing else,
// so no live transcript is made of it and no screenshots are taken beside it.
config::Config voice_sample_config(const config::Config& config);

// A recorded `voice.wav` and the folder around it, removed when the sample goes.
class VoiceSample {
 public:
  VoiceSample(std::filesystem::path dir) : dir_(std::move(dir)) {}
  VoiceSample(VoiceSample&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  VoiceSample& operator=(VoiceSample&&) = delete;
  VoiceSample(const VoiceSample&) = delete;
  ~VoiceSample();

  std::filesystem::path wav() const { return dir_ / "voice.wav"; }
  const std::filesystem::path& dir() const { return dir_; }
  // Gives the folder up: it stays where it is.
  std::filesystem::path release() &&;

 private:
  std::filesystem::path dir_;
};

inline constexpr std::uint64_t max_voice_sample_seconds = 300;

// Records `seconds` (1 to 300) from the configured input into a new 0700 folder of the
// temporary directory. A capture that fails is removed with its folder, except when
// the recording storage was still finishing: that partial sample stays, and the error
// says where.
CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config);

}  // namespace orvane::cli_app
