// The system-audio source of dual-source capture: the far end of a call, taken from
// the output. Two back-ends behind one interface: the loopback back-end opens a source
// by name (a sink's ".monitor") through the streaming capture; the tap back-end follows
// the default output's monitor itself and reports a change of the default output as an
// error so the recorder reopens it. Both deliver system-marked 100 ms chunks into the
// caller's channel and can run a timed probe of the route.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/channel.hpp"
#include "orvane/capture/resample.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture::system_audio_backend {

enum class CaptureBackendKind { Loopback, CoreAudioTap, Tapwell };

// The loopback back-end's settings value (the default of recording.capture_backend).
inline constexpr std::string_view loopback_value = "loopback-device";
// The call source that is whatever output the user hears: the default output's monitor,
// followed when the default changes.
inline constexpr std::string_view default_output = "auto";

struct RouteDescription {
  std::string capture_backend;
  std::optional<std::string> device_name;
  bool operator==(const RouteDescription&) const = default;
};

struct ObservedSignal {
  std::uint64_t frames_captured = 0;
  float max_rms = 0;
  float avg_rms = 0;
  bool operator==(const ObservedSignal&) const = default;
};

enum class ProbeFailure { Silent, SourceStarved };

struct SystemAudioProbeReport {
  std::optional<ProbeFailure> failure_kind;
  ObservedSignal observed;
};

class SystemAudioStreamHandle {
 public:
  virtual ~SystemAudioStreamHandle() = default;
  // True when the recorder must reopen the route: its stream failed, or (the tap) the
  // default output changed under it.
  virtual bool has_error() = 0;
  // Only the first of those: a route that moved to another output is no fault of the
  // capture.
  virtual bool stream_failed() = 0;
  // Overruns reported since the stream started: audio lost before it was read.
  virtual std::uint64_t overruns() = 0;
  virtual RouteDescription route() const = 0;
  // How long the server takes to deliver what it captured (InputStream::latency).
  virtual std::optional<std::chrono::microseconds> latency(std::chrono::milliseconds timeout) = 0;
};

class SystemAudioBackend {
 public:
  virtual ~SystemAudioBackend() = default;
  virtual std::expected<SystemAudioProbeReport, CaptureError> probe(std::uint32_t seconds) = 0;
  virtual std::expected<std::unique_ptr<SystemAudioStreamHandle>, CaptureError> start(
      capture::ChannelPtr<capture::AudioChunk> sender) = 0;
  virtual RouteDescription current_route() const = 0;
  virtual int kind() const = 0;  // 2 tap, 3 loopback
};

// A call-source setting that cannot be captured as written; text() names the setting
// and what to write instead.
struct SourceSettingError {
  struct UnknownBackend { std::string value; };  // folded and trimmed, as shown
  struct TapNeedsAuto { std::string call; };
  struct TapwellNeedsApplication {};
  struct NoSystemAudioDevice {};
  using Variant = std::variant<UnknownBackend, TapNeedsAuto, TapwellNeedsApplication, NoSystemAudioDevice>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SourceSettingError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

std::expected<CaptureBackendKind, SourceSettingError> parse_capture_backend(std::string_view text);
bool core_audio_tap_source_is_supported(std::string_view call_source);
std::expected<std::unique_ptr<SystemAudioBackend>, CaptureError> system_audio_backend_for_config(
    const config::Config& config, std::string_view call_source);

std::unique_ptr<SystemAudioBackend> make_loopback_backend(std::string device_name);
// The default output's monitor as it is at each start; its stream reports a change of
// the default as an error, so the recorder opens the new one.
std::unique_ptr<SystemAudioBackend> make_default_output_backend();
std::unique_ptr<SystemAudioBackend> make_core_audio_tap_backend();

// The report of the chunks a probe saw: starved without frames, silent at or below
// 0.001 RMS.
class ProbeMeter {
 public:
  void add(const capture::AudioChunk& chunk);
  SystemAudioProbeReport report() const;

 private:
  ObservedSignal observed_;
  double sum_squares_ = 0;
};

// The tap procedure: interleaved float frames at any rate become system-marked 16 kHz
// mono chunks by stepping, the position carried across cycles.
struct TapIoContext {
  capture::ChannelPtr<capture::AudioChunk> sender;
  std::vector<float> pending;
  std::uint64_t next_sequence = 0;
  std::shared_ptr<std::atomic<bool>> error;
  double last_rate = 16'000.0;
  double position = 0.0;
  platform::audio::SampleClock clock;
};
void tap_io_cycle(TapIoContext& context, std::span<const float> interleaved, std::uint16_t channels, double rate);

}  // namespace orvane::capture::system_audio_backend
