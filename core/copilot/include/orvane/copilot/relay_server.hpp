// Capture ownership: the process that owns a running capture holds the relay lock
// (`capture-relay.lock`), publishes `capture-relay.json` and listens on
// `capture-relay.sock`, so no other process opens a second microphone. The accept
// thread keeps the heartbeat fresh and serves the coach clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_attachment.hpp"
#include "orvane/copilot/relay_error.hpp"

namespace orvane::copilot {

struct CaptureRelayState;

namespace relay {
std::filesystem::path lock_path();
// The lock the owner of the relay that `discovery` describes holds for its life: the
// one beside it ("capture-relay.lock" beside "capture-relay.json").
std::filesystem::path lock_for(const std::filesystem::path& discovery);
std::filesystem::path socket_path();

// `n` bytes of the system's secure random source as 2n lowercase hex digits.
std::expected<std::string, IoError> random_hex(std::size_t n);

struct RelayOwner {
  bool live = false;
  std::uint32_t pid = 0;  // 0 without a discovery
};

// Live while some process holds the relay lock and the discovery's heartbeat is at most
// 5 s old at `now` (a heartbeat in the future counts as fresh): the lock says an owner
// runs, wherever it runs; the heartbeat tells it from a deletion holding the lock
// beside a killed owner's discovery.
RelayOwner live_relay_owner(const std::filesystem::path& discovery, base::timefmt::Clock::time_point now);

// The relay lock without waiting; AlreadyOwned when a live owner holds it, else Busy.
std::expected<int, CaptureRelayError> lock_relay();
}  // namespace relay

// Holds the relay lock while no capture runs, so that deleting a meeting cannot race a
// capture that is starting: every start meanwhile is Busy.
class IdleCaptureDeletionReservation {
 public:
  static std::expected<IdleCaptureDeletionReservation, CaptureRelayError> acquire();
  IdleCaptureDeletionReservation(IdleCaptureDeletionReservation&& other) noexcept;
  IdleCaptureDeletionReservation& operator=(IdleCaptureDeletionReservation&& other) noexcept;
  IdleCaptureDeletionReservation(const IdleCaptureDeletionReservation&) = delete;
  IdleCaptureDeletionReservation& operator=(const IdleCaptureDeletionReservation&) = delete;
  ~IdleCaptureDeletionReservation();

 private:
  explicit IdleCaptureDeletionReservation(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class CaptureRelayServer {
 public:
  // Callers pass "capture_relay_partials" with the sidecar's attachment and
  // "final_only" without one. The relay holds the attachment for as long as it runs.
  static std::expected<std::unique_ptr<CaptureRelayServer>, CaptureRelayError> start(
      EvidenceMode mode, std::optional<RelayAttachment> attachment = std::nullopt);
  // Dropping a running server stops it with "capture owner stopped".
  ~CaptureRelayServer();
  CaptureRelayServer(const CaptureRelayServer&) = delete;
  CaptureRelayServer& operator=(const CaptureRelayServer&) = delete;

  // Stops the relay and waits for its accept thread, which ends every client thread
  // first (one still busy two seconds on is cut short); the first reason given is the
  // one clients receive. Safe to call more than once; never fails.
  void shutdown_in_place(std::string_view reason = "capture owner stopped");
  const CaptureRelayDiscovery& discovery() const { return discovery_; }
  // A copy sharing the queue.
  std::optional<RelayAttachment> attachment() const { return attachment_; }
  // The relay's buffers, shared with its threads; appends wake the observers.
  const std::shared_ptr<CaptureRelayState>& state() const { return state_; }

 private:
  CaptureRelayServer() = default;
  CaptureRelayDiscovery discovery_;
  int lock_fd_ = -1;
  std::shared_ptr<CaptureRelayState> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread accept_;
  std::optional<RelayAttachment> attachment_;
};

}  // namespace orvane::copilot
