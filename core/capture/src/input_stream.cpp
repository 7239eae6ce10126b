// Building input streams on the audio device layer, the error callback and the
// overload report.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/platform/audio.hpp"

namespace orvane::capture::resample {
namespace {

namespace audio = platform::audio;

CaptureError io(std::string message, IoErrorKind kind = IoErrorKind::Other) {
  return CaptureError(IoError(kind, std::move(message)));
}

// The device's own configuration, read afresh from the server.
std::expected<audio::StreamConfig, CaptureError> default_input_config(const capture::InputDevice& device) {
  auto sources = audio::list_sources();
  if (!sources) return std::unexpected(io("input config: " + sources.error().text()));
  for (const auto& source : *sources) {
    if (source.name != device.name) continue;
    if (source.sample_rate == 0 || source.channels == 0) {
      return std::unexpected(
          io("audio device reported an empty sample rate or channel layout", IoErrorKind::InvalidInput));
    }
    return audio::StreamConfig{source.sample_rate, source.channels, source.format};
  }
  return std::unexpected(io("input config: audio source '" + device.name + "' is not present"));
}

template <class State, class PushI16, class PushF32>
std::expected<StartedStream, CaptureError> open_stream(const capture::InputDevice& device, std::shared_ptr<State> state,
                                                       std::shared_ptr<std::atomic<bool>> stream_error,
                                                       PushI16 push_i16, PushF32 push_f32) {
  auto config = default_input_config(device);
  if (!config) return std::unexpected(config.error());
  spdlog::info("audio capture config sample_rate={} channels={} format={}", config->sample_rate, config->channels,
               audio::format_name(config->format));
  state->resampler = Resampler::make(config->sample_rate);
  state->channels = config->channels;

  StartedStream started;
  started.overloads = std::make_shared<std::atomic<std::uint64_t>>(0);
  audio::StreamCallbacks callbacks;
  if (config->format == audio::SampleFormat::S16) {
    callbacks.on_data = [state, push_i16](std::span<const std::byte> bytes) {
      push_i16(*state, std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(bytes.data()),
                                                     bytes.size() / sizeof(std::int16_t)));
    };
  } else {
    callbacks.on_data = [state, push_f32](std::span<const std::byte> bytes) {
      push_f32(*state,
               std::span<const float>(reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float)));
    };
  }
  callbacks.on_error = [overloads = started.overloads, stream_error](audio::StreamErrorKind kind,
                                                                      const std::string& text) {
    on_stream_error(kind, text, *overloads, *stream_error);
  };
  // The layer starts the stream once it is connected: building and playing are one step.
  auto stream = audio::InputStream::open(device.name, *config, std::move(callbacks));
  if (!stream) return std::unexpected(io("build stream: " + stream.error().text()));
  started.stream = std::move(*stream);
  return started;
}

}  // namespace

StartedStream::StartedStream() = default;
StartedStream::StartedStream(StartedStream&&) noexcept = default;
StartedStream& StartedStream::operator=(StartedStream&&) noexcept = default;
StartedStream::~StartedStream() = default;

std::expected<StartedStream, CaptureError> build_input_stream(const capture::InputDevice& device,
                                                              std::shared_ptr<capture::CaptureQueue> queue,
                                                              std::shared_ptr<std::atomic<bool>> stop,
                                                              std::shared_ptr<std::atomic<bool>> stream_error) {
  auto state = std::make_shared<CaptureCallbackState>();
  state->queue = std::move(queue);
  state->stop = std::move(stop);
  return open_stream(
      device, state, std::move(stream_error),
      [](CaptureCallbackState& s, std::span<const std::int16_t> v) { push_capture_frames(s, v); },
      [](CaptureCallbackState& s, std::span<const float> v) { push_capture_frames(s, v); });
}

std::expected<StartedStream, CaptureError> build_chunk_stream(const capture::InputDevice& device,
                                                              std::shared_ptr<std::atomic<bool>> stop,
                                                              std::shared_ptr<std::atomic<bool>> stream_error,
                                                              capture::ChannelPtr<capture::AudioChunk> sender) {
  auto state = std::make_shared<ChunkCallbackState>();
  state->stop = std::move(stop);
  state->sender = std::move(sender);
  state->pending.reserve(2 * chunk_samples);
  return open_stream(
      device, state, std::move(stream_error),
      [](ChunkCallbackState& s, std::span<const std::int16_t> v) { push_stream_frames(s, v); },
      [](ChunkCallbackState& s, std::span<const float> v) { push_stream_frames(s, v); });
}

void on_stream_error(audio::StreamErrorKind kind, const std::string& text, std::atomic<std::uint64_t>& overloads,
                     std::atomic<bool>& stream_error) {
  if (kind == audio::StreamErrorKind::Overrun) {
    overloads.fetch_add(1);
    return;
  }
  spdlog::error("audio stream error: {}", text);
  stream_error.store(true);
}

std::uint64_t report_input_overloads(std::atomic<std::uint64_t>& overloads) {
  const auto count = overloads.exchange(0);
  if (count == 0) return 0;
  static constexpr const char* message =
      "audio input overload: possible audio gaps; continuing the existing stream; review the saved recording";
  spdlog::warn("{} xruns={}", message, count);
  nlohmann::json entry;
  entry["ts"] = base::timefmt::rfc3339_now();
  entry["level"] = "warn";
  entry["step"] = "audio_input_overload";
  entry["xruns"] = count;
  entry["message"] = message;
  if (auto logged = base::logging::append_log(entry); !logged) {
    spdlog::warn("failed to write audio overload diagnostic error={}", logged.error().text());
  }
  return count;
}

}  // namespace orvane::capture::resample
