// Capture ownership: the process that owns a running capture holds the relay lock
// (`capture-relay.lock`), publishes `capture-relay.json` and listens on
// `capture-relay.sock`, so no other process opens a second microphone. The accept
// thread keeps the heartbeat fresh; the relay protocol itself comes with the coach.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "orvane/base/io_error.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_attachment.hpp"

namespace orvane::copilot {

struct CaptureRelayError {
  struct AlreadyOwned {
    std::uint32_t pid = 0;
  };
  struct Busy {};
  struct Io {
    IoError error;
  };
  std::variant<AlreadyOwned, Busy, Io> value;
  // "capture relay is already owned by process {}", "another local process is starting
  // or stopping the capture relay", "capture relay I/O failed: {}".
  std::string text() const;
};

namespace relay {
std::filesystem::path lock_path();
std::filesystem::path socket_path();
// The relay lock without waiting; AlreadyOwned when a live owner holds it, else Busy.
std::expected<int, CaptureRelayError> lock_relay();
}  // namespace relay

class CaptureRelayServer {
 public:
  // Callers pass "capture_relay_partials" with the sidecar's attachment and
  // "final_only" without one. The relay holds the attachment for as long as it runs.
  static std::expected<std::unique_ptr<CaptureRelayServer>, CaptureRelayError> start(
      EvidenceMode mode, std::optional<RelayAttachment> attachment = std::nullopt);
  ~CaptureRelayServer();
  void shutdown_in_place();
  const CaptureRelayDiscovery& discovery() const { return discovery_; }
  // A copy sharing the queue.
  std::optional<RelayAttachment> attachment() const { return attachment_; }

 private:
  CaptureRelayServer() = default;
  CaptureRelayDiscovery discovery_;
  int lock_fd_ = -1;
  int listener_ = -1;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread heartbeat_;
  std::optional<RelayAttachment> attachment_;
};

}  // namespace orvane::copilot
