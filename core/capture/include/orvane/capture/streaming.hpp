// The streaming microphone capture every live consumer shares (dictation, the live
// transcript, the voice source of dual-source capture, the loopback back-end): 100 ms
// chunks of 16 kHz mono through a bounded channel. And the microphone mute: a
// process-wide flag mirrored across processes by the "mic_mute" file in the data
// directory.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/capture/channel.hpp"
#include "orvane/capture/resample.hpp"

namespace orvane::capture::streaming {

class AudioStream {
 public:
  static constexpr std::size_t channel_capacity = 64;
  // A recording's stream: when a recorder held up goes on, all its server kept for it
  // comes at once, a minute of it and more.
  static constexpr std::size_t recording_capacity = 600;
  static constexpr std::uint32_t sample_rate = 16'000;

  static std::expected<AudioStream, CaptureError> start(const std::optional<std::string>& requested,
                                                        std::size_t capacity = channel_capacity);
  // The microphone opened again after `had` failed or the default input moved
  // (`microphone_to_reopen`): never the monitor the server's default input falls to when
  // the microphone goes. DeviceNotFound while there is none.
  static std::expected<AudioStream, CaptureError> reopen(const std::optional<std::string>& requested,
                                                         const std::string& had,
                                                         std::size_t capacity = channel_capacity);
  AudioStream(AudioStream&&) noexcept = default;
  AudioStream& operator=(AudioStream&&) noexcept = default;
  // Stops the stream and reports its overloads one last time.
  ~AudioStream();

  capture::ChannelPtr<capture::AudioChunk> receiver;
  std::string device_name;
  resample::StartedStream stream;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> error;

  resample::OverloadCounter overloads() const { return stream.overloads; }
  // How long the server takes to deliver what it captured (InputStream::latency).
  std::optional<std::chrono::microseconds> latency(std::chrono::milliseconds timeout) const;

 private:
  AudioStream() = default;
};

// The process-wide mute flag; every recording writes silence for the microphone while
// it is set. A mute set while nothing records holds for the next recording, and a mute
// ends with the recording it held for.
std::atomic<bool>& mic_muted();

// Mutes or unmutes this process and, through the "mic_mute" sentinel, a recording of
// any other: the state now in effect, or why the sentinel could not say it (this
// process's own flag then says what the sentinel says, so no one is told of a mute that
// another process's recording does not honour).
std::expected<bool, IoError> set_mic_muted_with_sentinel(bool muted);
std::expected<bool, IoError> toggle_mic_mute_with_sentinel();
void refresh_mic_mute_from_sentinel();
// At the end of a recording that captured: unmutes, without an event, for the next.
void clear_mic_mute_after_recording();

}  // namespace orvane::capture::streaming
