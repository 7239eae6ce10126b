// The pieces of recording a short sample of one person speaking, shared by the command
// line and the desktop: the owner-only folder the sample lives in (gone with the
// sample), the capture settings of a sample, and a timer that ends a capture after a
// number of seconds. The capture itself belongs to the caller, which sits above speakers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::speakers::voice_sample {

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
  explicit VoiceSample(std::filesystem::path dir) : dir_(std::move(dir)) {}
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

// A new folder "pellum-voice-{pid}-{ns}-XXXXXX" inside `parent` (created 0700 when
// missing), made by mkdtemp: a name nobody can claim first, owner-only from the start.
std::expected<VoiceSample, IoError> reserve_voice_sample(const std::filesystem::path& parent);

}  // namespace orvane::speakers::voice_sample
