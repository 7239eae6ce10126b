// The relay's threads: the accept thread that feeds the buffers and keeps the
// heartbeat, and one thread per client connection.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_attachment.hpp"

namespace orvane::copilot {

struct CaptureRelayState;

namespace relay {

// Body of the accept thread; returns when `stop` is seen, after telling observers
// why, removing this session's discovery file and the socket, and closing `listener`.
void accept_loop(int listener, std::shared_ptr<CaptureRelayState> state, std::shared_ptr<std::atomic<bool>> stop,
                 std::filesystem::path discovery_path, CaptureRelayDiscovery discovery,
                 std::optional<RelayAttachment> partials, bool follow_event_log);

}  // namespace relay
}  // namespace orvane::copilot
