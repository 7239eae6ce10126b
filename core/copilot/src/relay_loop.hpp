// The relay's threads: the accept thread that feeds the buffers and keeps the
// heartbeat, and one thread per client connection.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <filesystem>
#include <memory>
#include <optional>

#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_attachment.hpp"
#include "orvane/copilot/relay_error.hpp"

namespace orvane::copilot {

struct CaptureRelayState;

namespace relay {

// Body of the accept thread; returns when `stop` is seen, after telling observers
// why and joining their threads (a connection still busy two seconds later is cut
// short), removing this session's discovery file and the socket, and closing
// `listener`.
void accept_loop(int listener, std::shared_ptr<CaptureRelayState> state, std::shared_ptr<std::atomic<bool>> stop,
                 std::filesystem::path discovery_path, CaptureRelayDiscovery discovery,
                 std::optional<RelayAttachment> partials, bool follow_event_log);

}  // namespace relay
}  // namespace orvane::copilot

namespace orvane::copilot::relay {

// A client connection's whole life: its hello, then a published nudge's answer or the
// observer stream. Nothing is written back to a hello that cannot be read.
std::expected<void, CaptureRelayError> read_client_hello(int fd, CaptureRelayState& state,
                                                         const std::string& auth_token);

// The observer stream from `cursor` on, until the relay stops or a write fails.
std::expected<void, CaptureRelayError> serve_client(int fd, CaptureRelayState& state, RelayCursor cursor);

}  // namespace orvane::copilot::relay
