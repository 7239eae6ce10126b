// The streaming capture and the microphone mute.
#include "orvane/capture/streaming.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/events/log.hpp"
#include "orvane/platform/audio.hpp"

namespace orvane::capture::streaming {
namespace {

std::filesystem::path mute_sentinel() { return base::data_dir() / base::data_files::mic_mute; }

bool sentinel_exists() { return base::util::shared_file::present(mute_sentinel()); }

}  // namespace

std::expected<AudioStream, CaptureError> AudioStream::start(const std::optional<std::string>& requested,
                                                            std::size_t capacity) {
  auto device = capture::select_input_device(requested);
  if (!device) return std::unexpected(device.error());
  AudioStream s;
  s.receiver = std::make_shared<capture::Channel<capture::AudioChunk>>(capacity);
  s.stop = std::make_shared<std::atomic<bool>>(false);
  s.error = std::make_shared<std::atomic<bool>>(false);
  auto stream = resample::build_chunk_stream(*device, s.stop, s.error, s.receiver);
  if (!stream) return std::unexpected(stream.error());
  s.stream = std::move(*stream);
  s.device_name = device->name;
  spdlog::info("streaming audio capture started device={}", s.device_name);
  return s;
}

std::expected<AudioStream, CaptureError> AudioStream::reopen(const std::optional<std::string>& requested,
                                                             const std::string& had, std::size_t capacity) {
  const auto chosen = capture::microphone_to_reopen(requested, had);
  // A named one that is gone is named, without a lookup that would log it at each look.
  if (!chosen)
    return std::unexpected(requested ? missing_device_error(*requested) : CaptureError(CaptureError::DeviceNotFound{}));
  return start(chosen, capacity);
}

std::optional<std::chrono::microseconds> AudioStream::latency(std::chrono::milliseconds timeout) const {
  return stream.stream ? stream.stream->latency(timeout) : std::nullopt;
}

AudioStream::~AudioStream() {
  if (!stop) return;  // moved from
  stop->store(true);
  if (stream.overloads) resample::report_input_overloads(*stream.overloads);
  stream.stream.reset();
  if (receiver) receiver->sender_done();
}

std::atomic<bool>& mic_muted() {
  static std::atomic<bool> muted{false};
  return muted;
}

std::expected<bool, IoError> set_mic_muted_with_sentinel(bool muted) {
  const auto path = mute_sentinel();
  const bool existed = sentinel_exists();
  std::optional<IoError> failed;
  if (muted) {
    if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made) failed = made.error();
    if (!failed)
      if (auto marked = base::util::shared_file::open(path, O_WRONLY | O_CREAT | O_TRUNC); !marked)
        failed = marked.error();
  } else if (auto removed = base::util::shared_file::remove(path); existed && !removed) {
    failed = removed.error();
  }
  if (failed) {
    spdlog::warn("failed to {} the mic_mute sentinel error={}", muted ? "write" : "remove", failed->text());
    mic_muted().store(existed);
    return std::unexpected(std::move(*failed));
  }
  mic_muted().store(muted);
  if (!existed && muted) events::append_event(events::MicMuted{"toggle"});
  if (existed && !muted) events::append_event(events::MicUnmuted{"toggle"});
  return muted;
}

std::expected<bool, IoError> toggle_mic_mute_with_sentinel() { return set_mic_muted_with_sentinel(!sentinel_exists()); }

void refresh_mic_mute_from_sentinel() { mic_muted().store(sentinel_exists()); }

void clear_mic_mute_after_recording() {
  mic_muted().store(false);
  (void)base::util::shared_file::remove(mute_sentinel());
}

}  // namespace orvane::capture::streaming
