// The system-audio back-ends over the audio layer: loopback through the streaming
// capture, the tap over the default output's monitor.
#include "orvane/capture/system_audio_backend.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/audio.hpp"

namespace orvane::capture::system_audio_backend {
namespace {

namespace audio = platform::audio;
using capture::AudioChunk;
using capture::Channel;
using capture::ChannelPtr;
using namespace std::chrono_literals;

constexpr std::string_view tap_value = "core-audio-tap";
constexpr std::size_t chunk_samples = 1'600;

CaptureError io(std::string message) { return CaptureError(IoError(IoErrorKind::Other, std::move(message))); }

std::string folded_trim(std::string_view text) {
  std::string out(base::text::trim_raw(text));
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Waits for chunks until the deadline, or until the channel ends.
SystemAudioProbeReport measure(Channel<AudioChunk>& channel, std::uint32_t seconds) {
  ProbeMeter meter;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, 100ms);
    AudioChunk chunk;
    const auto status = channel.receive(chunk, std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    if (status == Channel<AudioChunk>::Status::Ended) break;
    if (status == Channel<AudioChunk>::Status::Item) meter.add(chunk);
  }
  return meter.report();
}

// ---- Loopback --------------------------------------------------------------------

// A monitor's stream; one that follows the default output also reports that the default
// changed, so the recorder reopens the route on the new one.
class LoopbackHandle final : public SystemAudioStreamHandle {
 public:
  LoopbackHandle(capture::streaming::AudioStream stream, RouteDescription route, ChannelPtr<AudioChunk> sender,
                 std::unique_ptr<audio::DefaultsWatch> watch, std::shared_ptr<std::atomic<bool>> moved)
      : stream_(std::move(stream)),
        route_(std::move(route)),
        stop_(std::make_shared<std::atomic<bool>>(false)),
        watch_(std::move(watch)),
        moved_(std::move(moved)) {
    forwarder_ = std::thread([receiver = stream_.receiver, sender = std::move(sender), stop = stop_] {
      while (!stop->load()) {
        AudioChunk chunk;
        const auto status = receiver->receive(chunk, 50ms);
        if (status == Channel<AudioChunk>::Status::Ended) break;
        if (status != Channel<AudioChunk>::Status::Item) continue;
        chunk.source = note::markdown::CaptureSource::System;
        const auto deadline = std::chrono::steady_clock::now() + 50ms;
        while (!sender->try_send(chunk) && std::chrono::steady_clock::now() < deadline && !stop->load()) {
          std::this_thread::sleep_for(5ms);
        }
      }
    });
  }
  ~LoopbackHandle() override {
    watch_.reset();
    stop_->store(true);
    stream_.stop->store(true);
    if (forwarder_.joinable()) forwarder_.join();
  }

  bool has_error() override { return stream_failed() || (moved_ && moved_->load()); }
  bool stream_failed() override {
    if (stream_.overloads()) overruns_ += capture::resample::report_input_overloads(*stream_.overloads());
    return stream_.error->load();
  }
  std::uint64_t overruns() override {
    (void)stream_failed();
    return overruns_;
  }
  RouteDescription route() const override { return route_; }
  std::optional<std::chrono::microseconds> latency(std::chrono::milliseconds timeout) override {
    return stream_.latency(timeout);
  }

 private:
  capture::streaming::AudioStream stream_;
  RouteDescription route_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread forwarder_;
  std::uint64_t overruns_ = 0;  // the stream's counter is taken at each report
  std::unique_ptr<audio::DefaultsWatch> watch_;
  std::shared_ptr<std::atomic<bool>> moved_;  // set by the watch, which may outlive a read
};

// A named monitor, or (no name) the default output's as it is at each start.
class LoopbackBackend final : public SystemAudioBackend {
 public:
  explicit LoopbackBackend(std::optional<std::string> device_name)
      : device_name_(std::move(device_name)), route_{std::string(loopback_value), device_name_} {}

  std::expected<SystemAudioProbeReport, CaptureError> probe(std::uint32_t seconds) override {
    auto device = resolve_device();
    if (!device) return std::unexpected(device.error());
    auto stream = capture::streaming::AudioStream::start(*device);
    if (!stream) return std::unexpected(stream.error());
    return measure(*stream->receiver, seconds);
  }

  std::expected<std::unique_ptr<SystemAudioStreamHandle>, CaptureError> start(ChannelPtr<AudioChunk> sender) override {
    // Watching first, so a change while the stream opens is not missed.
    std::unique_ptr<audio::DefaultsWatch> watch;
    std::shared_ptr<std::atomic<bool>> moved;
    if (!device_name_) {
      moved = std::make_shared<std::atomic<bool>>(false);
      auto started = audio::DefaultsWatch::start({{}, [moved](const std::string&) { moved->store(true); }});
      if (!started) return std::unexpected(io("watch the default output: " + started.error().text()));
      watch = std::move(*started);
    }
    auto device = resolve_device();
    if (!device) return std::unexpected(device.error());
    auto stream = capture::streaming::AudioStream::start(*device, capture::streaming::AudioStream::recording_capacity);
    if (!stream) return std::unexpected(stream.error());
    RouteDescription route{std::string(loopback_value), stream->device_name};
    try {
      auto handle =
          std::make_unique<LoopbackHandle>(std::move(*stream), route, std::move(sender), std::move(watch), moved);
      route_ = route;
      return handle;
    } catch (const std::system_error& e) {
      return std::unexpected(io(e.what()));
    }
  }

  RouteDescription current_route() const override { return route_; }
  int kind() const override { return 3; }

 private:
  std::expected<std::string, CaptureError> resolve_device() const {
    if (device_name_) return *device_name_;
    if (auto found = detect_loopback_device()) return *found;
    return std::unexpected(io(SourceSettingError{SourceSettingError::NoSystemAudioDevice{}}.text()));
  }

  std::optional<std::string> device_name_;
  RouteDescription route_;
};

// ---- The tap over the default output -----------------------------------------------

class TapHandle final : public SystemAudioStreamHandle {
 public:
  TapHandle(RouteDescription route, std::shared_ptr<std::atomic<bool>> error) : route_(std::move(route)), error_(std::move(error)) {}
  ~TapHandle() override {
    watch_.reset();
    stream_.reset();
    if (sender_) sender_->sender_done();
  }
  bool has_error() override { return error_->load() || moved_->load(); }
  bool stream_failed() override { return error_->load(); }
  std::uint64_t overruns() override { return overruns_->load(); }
  RouteDescription route() const override { return route_; }
  std::optional<std::chrono::microseconds> latency(std::chrono::milliseconds timeout) override {
    return stream_ ? stream_->latency(timeout) : std::nullopt;
  }

  std::unique_ptr<audio::InputStream> stream_;
  std::unique_ptr<audio::DefaultsWatch> watch_;
  ChannelPtr<AudioChunk> sender_;
  // Set by the callbacks, which may outlive the handle's own reads.
  std::shared_ptr<std::atomic<bool>> moved_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> overruns_ = std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  RouteDescription route_;
  std::shared_ptr<std::atomic<bool>> error_;
};

std::expected<std::unique_ptr<TapHandle>, CaptureError> start_tap(ChannelPtr<AudioChunk> sender) {
  auto defaults = audio::server_defaults();
  if (!defaults || defaults->default_sink.empty() || defaults->default_sink_monitor.empty()) {
    return std::unexpected(io("Core Audio Process Tap requires a default output device, but none is available"));
  }
  auto sources = audio::list_sources();
  if (!sources) return std::unexpected(io("read process tap format: " + sources.error().text()));
  const audio::SourceInfo* monitor = nullptr;
  for (const auto& s : *sources) {
    if (s.name == defaults->default_sink_monitor) monitor = &s;
  }
  if (monitor == nullptr || monitor->sample_rate < 8'000 || monitor->sample_rate > 384'000 || monitor->channels == 0 ||
      monitor->channels > 64) {
    return std::unexpected(io("tap IO stream has an unsupported PCM format"));
  }
  const std::string output_name =
      base::text::trim(defaults->default_sink).empty() ? std::string("default output") : defaults->default_sink;
  auto error = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_unique<TapHandle>(
      RouteDescription{std::string(tap_value), "Core Audio Process Tap (" + output_name + ")"}, error);

  // A change of the default output ends this route; the recorder reopens the new one.
  auto watch = audio::DefaultsWatch::start({{}, [moved = handle->moved_](const std::string&) { moved->store(true); }});
  if (!watch) return std::unexpected(io("start tap format monitor: " + watch.error().text()));
  handle->watch_ = std::move(*watch);

  auto context = std::make_shared<TapIoContext>();
  context->sender = sender;
  context->pending.reserve(2 * chunk_samples);
  context->error = error;
  const std::uint16_t channels = monitor->channels;
  const double rate = monitor->sample_rate;
  audio::StreamCallbacks callbacks;
  callbacks.on_data = [context, channels, rate](std::span<const std::byte> bytes) {
    tap_io_cycle(*context, std::span<const float>(reinterpret_cast<const float*>(bytes.data()), bytes.size() / 4),
                 channels, rate);
  };
  callbacks.on_error = [error, overruns = handle->overruns_](audio::StreamErrorKind kind, const std::string& text) {
    if (kind == audio::StreamErrorKind::Overrun) {
      overruns->fetch_add(1);
      return;
    }
    spdlog::error("system audio tap stream error: {}", text);
    error->store(true);
  };
  auto stream = audio::InputStream::open(monitor->name, {monitor->sample_rate, channels, audio::SampleFormat::F32},
                                         std::move(callbacks));
  if (!stream) return std::unexpected(io("start process tap device: " + stream.error().text()));
  handle->stream_ = std::move(*stream);
  handle->sender_ = std::move(sender);
  return handle;
}

class TapBackend final : public SystemAudioBackend {
 public:
  std::expected<SystemAudioProbeReport, CaptureError> probe(std::uint32_t seconds) override {
    auto channel = std::make_shared<Channel<AudioChunk>>(64);
    auto handle = start_tap(channel);
    if (!handle) return std::unexpected(handle.error());
    const auto route = (*handle)->route();
    auto report = measure(*channel, seconds);
    handle->reset();
    spdlog::debug("Core Audio Process Tap probe completed route={} frames={}", route.device_name.value_or(""),
                  report.observed.frames_captured);
    return report;
  }

  std::expected<std::unique_ptr<SystemAudioStreamHandle>, CaptureError> start(ChannelPtr<AudioChunk> sender) override {
    auto handle = start_tap(std::move(sender));
    if (!handle) return std::unexpected(handle.error());
    route_ = (*handle)->route();
    return std::unique_ptr<SystemAudioStreamHandle>(std::move(*handle));
  }

  RouteDescription current_route() const override { return route_; }
  int kind() const override { return 2; }

 private:
  RouteDescription route_{std::string(tap_value), std::string("Core Audio Process Tap")};
};

}  // namespace

void ProbeMeter::add(const AudioChunk& chunk) {
  observed_.frames_captured += chunk.samples.size();
  observed_.max_rms = std::max(observed_.max_rms, chunk.rms);
  for (float s : chunk.samples) sum_squares_ += static_cast<double>(s) * s;
}

SystemAudioProbeReport ProbeMeter::report() const {
  SystemAudioProbeReport report{std::nullopt, observed_};
  if (observed_.frames_captured > 0) {
    report.observed.avg_rms = static_cast<float>(std::sqrt(sum_squares_ / observed_.frames_captured));
  }
  if (observed_.frames_captured == 0) {
    report.failure_kind = ProbeFailure::SourceStarved;
  } else if (observed_.max_rms <= 0.001f) {
    report.failure_kind = ProbeFailure::Silent;
  }
  return report;
}

void tap_io_cycle(TapIoContext& context, std::span<const float> interleaved, std::uint16_t channels, double rate) {
  if (!std::isfinite(rate) || rate < 8'000 || rate > 384'000 || channels == 0 || channels > 64) {
    context.error->store(true);
    return;
  }
  if (rate != context.last_rate) {
    context.position *= rate / context.last_rate;
    context.last_rate = rate;
  }
  const std::size_t frames = (interleaved.size() + channels - 1) / channels;
  context.clock.heard(static_cast<double>(frames) / rate);
  const double step = rate / 16'000.0;
  while (context.position < static_cast<double>(frames)) {
    const auto frame = static_cast<std::size_t>(context.position);
    const std::size_t first = frame * channels;
    const std::size_t count = std::min<std::size_t>(channels, interleaved.size() - first);
    float sum = 0;
    for (std::size_t c = 0; c < count; ++c) sum += interleaved[first + c];
    context.pending.push_back(sum / static_cast<float>(count));
    context.position += step;
  }
  context.position -= static_cast<double>(frames);
  std::size_t taken = 0;
  while (context.pending.size() - taken >= chunk_samples) {
    AudioChunk chunk;
    chunk.samples.assign(context.pending.begin() + static_cast<std::ptrdiff_t>(taken),
                         context.pending.begin() + static_cast<std::ptrdiff_t>(taken + chunk_samples));
    taken += chunk_samples;
    double sum = 0;
    for (float s : chunk.samples) sum += static_cast<double>(s) * s;
    chunk.rms = static_cast<float>(std::sqrt(sum / chunk_samples));
    chunk.captured_at = std::chrono::steady_clock::now();
    chunk.began_at = context.clock.at(static_cast<double>(context.next_sequence * chunk_samples) / 16'000.0);
    chunk.sequence = context.next_sequence++;
    chunk.source = note::markdown::CaptureSource::System;
    if (context.sender) (void)context.sender->try_send(std::move(chunk));
  }
  context.pending.erase(context.pending.begin(), context.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

std::string SourceSettingError::text() const {
  struct Visitor {
    std::string operator()(const UnknownBackend& v) const {
      return fmt::format("unknown recording.capture_backend '{}'; expected '{}', 'core-audio-tap', or 'tapwell'", v.value,
                         loopback_value);
    }
    std::string operator()(const TapNeedsAuto& v) const {
      return fmt::format("recording.capture_backend = '{}' captures the default system output; set "
                         "[recording.sources] call = \"auto\" instead of '{}'",
                         "core-audio-tap", v.call);
    }
    std::string operator()(const TapwellNeedsApplication&) const {
      return "recording.capture_backend = 'tapwell' requires an application name, application ID, or pid:<process id> "
             "in [recording.sources] call";
    }
    std::string operator()(const NoSystemAudioDevice&) const {
      return "no loopback/system-audio device detected for dual-source capture";
    }
  };
  return std::visit(Visitor{}, value);
}

std::expected<CaptureBackendKind, SourceSettingError> parse_capture_backend(std::string_view text) {
  const auto value = folded_trim(text);
  if (value.empty() || value == loopback_value) return CaptureBackendKind::Loopback;
  if (value == "process-tap" || value == "coreaudio-tap" || value == "core-audio-tap" || value == "core_audio_tap") {
    return CaptureBackendKind::CoreAudioTap;
  }
  if (value == "tapwell") return CaptureBackendKind::Tapwell;
  return std::unexpected(SourceSettingError::UnknownBackend{std::string(value)});
}

bool core_audio_tap_source_is_supported(std::string_view call_source) {
  const auto value = folded_trim(call_source);
  return value.empty() || value == "auto" || value == "core-audio-tap" || value == "core_audio_tap" ||
         value == "coreaudio-tap";
}

std::expected<std::unique_ptr<SystemAudioBackend>, CaptureError> system_audio_backend_for_config(
    const config::Config& config, std::string_view call_source) {
  auto kind = parse_capture_backend(config.recording.capture_backend);
  if (!kind) return std::unexpected(io(kind.error().text()));
  switch (*kind) {
    case CaptureBackendKind::Loopback:
      if (folded_trim(call_source) == default_output) return make_default_output_backend();
      return make_loopback_backend(std::string(call_source));
    case CaptureBackendKind::CoreAudioTap:
      if (core_audio_tap_source_is_supported(call_source)) return make_core_audio_tap_backend();
      return std::unexpected(io(fmt::format(
          "recording.capture_backend = '{}' captures the default system output; set [recording.sources] call = "
          "\"auto\" instead of '{}'",
          tap_value, call_source)));
    case CaptureBackendKind::Tapwell: {
      const auto trimmed = base::text::trim(call_source);
      const bool bare = trimmed.empty() || (call_source.size() == 4 && folded_trim(call_source) == "auto");
      return std::unexpected(io(
          bare ? "recording.capture_backend = 'tapwell' requires an application name, application ID, or pid:<process "
                 "id> in [recording.sources] call"
               : "recording.capture_backend = 'tapwell' is not available on this platform; record the output with "
                 "'core-audio-tap' or a '.monitor' source instead"));
    }
  }
  return std::unexpected(io("unknown capture back-end"));
}

std::unique_ptr<SystemAudioBackend> make_loopback_backend(std::string device_name) {
  return std::make_unique<LoopbackBackend>(std::move(device_name));
}

std::unique_ptr<SystemAudioBackend> make_default_output_backend() { return std::make_unique<LoopbackBackend>(std::nullopt); }

std::unique_ptr<SystemAudioBackend> make_core_audio_tap_backend() { return std::make_unique<TapBackend>(); }

}  // namespace orvane::capture::system_audio_backend
