// The coach's side of the capture relay: find a live relay, observe its stream with a
// cursor that survives reconnecting, or publish one nudge. A coach that follows a
// capture this way never opens a microphone of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_error.hpp"
#include "orvane/copilot/relay_frames.hpp"

namespace orvane::copilot::relay {

// The discovery record when it names a live relay of our protocol: NotFound without
// a usable file, ProtocolMismatch, OwnerGone, StaleHeartbeat (over 5 s old at `now`).
std::expected<CaptureRelayDiscovery, CaptureRelayError> discover(
    const std::filesystem::path& path, base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

// An observing connection. Frames come about once a second at least (heartbeats), so a
// read that waits `read_timeout_s` without one is an error.
class RelayObserver {
 public:
  static constexpr int read_timeout_s = 5;

  // Connects, says hello and reads the acknowledgement: Attached or CursorReset (which
  // `next` does not return again; `first()` keeps it).
  static std::expected<RelayObserver, CaptureRelayError> attach(const CaptureRelayDiscovery& discovery,
                                                                RelayCursor cursor);
  RelayObserver(RelayObserver&& other) noexcept;
  RelayObserver& operator=(RelayObserver&& other) noexcept;
  RelayObserver(const RelayObserver&) = delete;
  RelayObserver& operator=(const RelayObserver&) = delete;
  ~RelayObserver();

  const RelayFrame& first() const { return first_; }
  // The next frame, the cursor advanced past it; the end of the stream is an error.
  std::expected<RelayFrame, CaptureRelayError> next();
  const RelayCursor& cursor() const { return cursor_; }

 private:
  RelayObserver() = default;
  void track(const RelayFrame& frame);
  int fd_ = -1;
  std::string pending_;
  RelayCursor cursor_;
  RelayFrame first_;
};

// Hands one nudge to the relay; its sequence in the relay's nudge stream.
std::expected<std::uint64_t, CaptureRelayError> publish_nudge(const CaptureRelayDiscovery& discovery,
                                                              const Nudge& nudge);

}  // namespace orvane::copilot::relay
