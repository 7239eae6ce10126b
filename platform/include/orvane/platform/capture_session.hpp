// A capture session: one connection to the Pulse server carrying record streams in
// each source's own format (nothing converted by the server), with the server's error
// numbers on every failure, and reports of removed sources and default-sink changes.
// The recorder helper makes one per capture segment. A stream that fails ends alone: the
// connection and the other stream go on, and the slot may be opened again.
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
#include <vector>

#include "orvane/platform/audio.hpp"
#include "orvane/platform/sample_clock.hpp"

namespace orvane::platform::audio {

// Sample encodings as the server names them.
enum class RawEncoding {
  U8, S16LE, S16BE, F32LE, F32BE, S32LE, S32BE, S24LE, S24BE, S24_32LE, S24_32BE, ALaw, ULaw, Unknown
};

struct RawFormat {
  RawEncoding encoding = RawEncoding::Unknown;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
};

// A failure with the server's error number (PA_ERR_*: 11 connection terminated, 12
// entity killed, 6 connection refused, ...) and its sentence.
struct SessionError {
  int code = 0;
  std::string message;
};

struct SessionSource {
  std::string name;
  bool is_monitor = false;
  RawFormat format;
};

class CaptureSession {
 public:
  // Called on the session's own thread; they must not call back into the session.
  struct Callbacks {
    // `captured`: when the data's first frame was captured, by its stream's own clock
    // (SampleClock), from the moment the stream was opened.
    std::function<void(int slot, std::span<const std::byte> data, const RawFormat& format,
                       SampleClock::Clock::time_point captured)>
        on_data;
    // The connection (slot -1) or one stream failed: once for the connection, after
    // which nothing more is reported, and once for each stream a slot was opened with.
    std::function<void(int slot, const SessionError& error)> on_failed;
    // The source a stream records from was removed from the server.
    std::function<void(int slot, const std::string& source)> on_source_removed;
    std::function<void(const std::string& new_sink)> on_default_sink;
  };

  static std::expected<std::unique_ptr<CaptureSession>, SessionError> open(const char* client_name,
                                                                            Callbacks callbacks);
  virtual ~CaptureSession() = default;

  virtual std::expected<std::vector<SessionSource>, SessionError> sources() = 0;
  virtual std::expected<ServerDefaults, SessionError> defaults() = 0;
  // Starts a record stream in the slot (replacing what it held) on a source, in the
  // source's own format, 20 ms fragments, never moved to another source.
  virtual std::expected<RawFormat, SessionError> open_stream(int slot, const std::string& source) = 0;
  virtual void close_stream(int slot) = 0;
  // What the server reports of a stream's latency: how long after its capture a sample
  // reaches the reader (the source's latency and what waits in the stream). None for an
  // empty slot or when the server does not answer.
  virtual std::optional<std::chrono::microseconds> latency(int slot) = 0;
};

}  // namespace orvane::platform::audio
