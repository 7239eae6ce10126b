// The audio device layer: input devices (PulseAudio sources, also through PipeWire's
// Pulse server), the server's default source and sink, input streams with a data and an
// error callback, and a watch on the defaults. Every call connects to the server the
// environment names (PULSE_SERVER, else the user's own) and never starts one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/platform/errors.hpp"

namespace orvane::platform::audio {

// The sample formats streams deliver: the server converts anything else to F32.
enum class SampleFormat { S16, F32 };

// "i16", "f32".
std::string_view format_name(SampleFormat format);

// One input device: a source. The name is unique and stable; monitors of outputs are
// sources too and their names end in ".monitor".
struct SourceInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;  // what a stream on it delivers
  bool is_monitor = false;
};

struct ServerDefaults {
  std::string default_source;
  std::string default_sink;
  std::string default_sink_monitor;  // empty when the default sink has none
};

// Failures of the layer are whole sentences from the server or the library (Failed).
using Error = PlatformError;

// Every source of the server, in its order.
std::expected<std::vector<SourceInfo>, Error> list_sources();
std::expected<ServerDefaults, Error> server_defaults();

// What a stream reports besides data.
enum class StreamErrorKind {
  Overrun,  // the server dropped data we did not read in time
  Failed,   // the stream or the connection ended ("Entity killed", "Connection terminated")
};

struct StreamCallbacks {
  // Interleaved frames in the stream's format, on the layer's thread; must not block.
  std::function<void(std::span<const std::byte>)> on_data;
  std::function<void(StreamErrorKind, const std::string&)> on_error;
};

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// A running input stream on one source; destroying it stops it. A stream never follows
// its source elsewhere: a vanished source fails it.
class InputStream {
 public:
  static std::expected<std::unique_ptr<InputStream>, Error> open(const std::string& source_name,
                                                                  const StreamConfig& config,
                                                                  StreamCallbacks callbacks);
  virtual ~InputStream() = default;
  virtual const StreamConfig& config() const = 0;
  // How long audio the server has captured takes to be delivered, as the server
  // reports it now (its buffering and the stream's fragment); none when it does not
  // answer in `timeout`.
  virtual std::optional<std::chrono::microseconds> latency(std::chrono::milliseconds timeout) = 0;
};

// Calls back (on the layer's thread) when the server's default source or sink changes.
class DefaultsWatch {
 public:
  struct Callbacks {
    std::function<void(const std::string& new_source)> on_default_source;
    std::function<void(const std::string& new_sink)> on_default_sink;
  };
  static std::expected<std::unique_ptr<DefaultsWatch>, Error> start(Callbacks callbacks);
  virtual ~DefaultsWatch() = default;
};

}  // namespace orvane::platform::audio
