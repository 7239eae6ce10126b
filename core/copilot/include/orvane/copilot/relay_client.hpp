// The coach's side of the capture relay: find a live relay, observe its stream with a
// cursor that survives reconnecting, or publish one nudge. A coach that follows a
// capture this way never opens a microphone of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// How long a client keeps trying to re-attach: at most 20 waits of 25 ms inside one
// second from the first wait. It only shrinks, and a client keeps it, as spent, across
// every re-attachment, so a relay that keeps dropping us is reported soon.
struct RelayRetryBudget {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::uint8_t waits_left = 20;

  // Sleeps before the next try; false when the budget is spent (nothing slept then).
  bool wait_before_retry();
};

// A frame line this long is not the relay talking: a receive error, not a buffer that
// grows without end.
inline constexpr std::size_t relay_frame_line_limit = std::size_t{1} << 20;

// The coach's and the live-transcript status's attachment to a relay: the handshake
// blocks (at most a second for the answer, and only with a peer of our own uid, since
// the hello carries the token); afterwards `try_recv` never waits, except while it
// re-attaches to a relay that dropped a fresh attachment.
class CaptureRelayClient {
 public:
  // Through "capture-relay.json" in the data directory; retried within a fresh budget
  // when the relay closes the handshake, never when nothing listens.
  static std::expected<CaptureRelayClient, CaptureRelayError> connect(RelayCursor cursor);
  // One nudge on a connection of its own; the relay's sequence for it.
  static std::expected<std::uint64_t, CaptureRelayError> publish_nudge(const Nudge& nudge);

  CaptureRelayClient(CaptureRelayClient&& other) noexcept;
  CaptureRelayClient& operator=(CaptureRelayClient&& other) noexcept;
  CaptureRelayClient(const CaptureRelayClient&) = delete;
  CaptureRelayClient& operator=(const CaptureRelayClient&) = delete;
  ~CaptureRelayClient();

  // The next whole frame, or none when no whole line is waiting.
  std::expected<std::optional<RelayFrame>, CaptureRelayError> try_recv();
  RelayCursor cursor() const { return cursor_; }
  const CaptureRelayDiscovery& discovery() const { return discovery_; }
  const RelayRetryBudget& budget() const { return budget_; }

 private:
  friend std::expected<CaptureRelayClient, CaptureRelayError> attach_once(const std::filesystem::path& path,
                                                                          RelayCursor cursor,
                                                                          const RelayRetryBudget& budget);
  CaptureRelayClient() = default;
  // A new attachment within what is left of the budget; the caller swaps it in whole.
  std::expected<CaptureRelayClient, CaptureRelayError> reconnect(IoError last);
  void track(const RelayFrame& frame);

  std::filesystem::path path_;
  CaptureRelayDiscovery discovery_;
  std::string line_;
  bool skipping_ = false;  // dropping the rest of an over-long line
  RelayCursor cursor_;
  RelayRetryBudget budget_;
  int fd_ = -1;
  bool delivered_ = false;
};

// One attachment attempt through the discovery file at `path`: vet the record, connect
// (within what is left of the budget's window, once it has one), check the peer's uid,
// say hello and read the acknowledgement, which is consumed.
std::expected<CaptureRelayClient, CaptureRelayError> attach_once(const std::filesystem::path& path,
                                                                 RelayCursor cursor, const RelayRetryBudget& budget);

// One frame line of a blocking handshake, read within the socket's time-out.
std::expected<RelayFrame, CaptureRelayError> read_relay_frame_line(int fd, std::string& pending);

}  // namespace orvane::copilot::relay
