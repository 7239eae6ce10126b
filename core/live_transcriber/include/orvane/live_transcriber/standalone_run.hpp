// What `pellum live` and the desktop's live transcript both put around a standalone
// session: the capture relay it owns, so the Coach can follow the speech without a
// second microphone, and the desktop-context session it opens once the microphone is
// its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane/copilot/relay_server.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live_transcriber/relay_bridge.hpp"
#include "orvane/live_transcriber/standalone.hpp"

namespace orvane::live_transcriber {

// The relay a session owns and the bridge that feeds it the partials. Members go in
// reverse: the bridge stops before the relay lets go of capture.
struct StandaloneRelay {
  std::unique_ptr<copilot::CaptureRelayServer> server;
  std::unique_ptr<RelayBridge> bridge;
  std::optional<live::live_partials::LivePartialPublisher> publisher;
  // Why the relay could not start when that only costs the Coach its view: the session
  // goes on without relay.
  std::optional<std::string> warning;
};

// Another process owns capture, or is starting or stopping it: the session must not
// open a second microphone.
struct RelayOwned {
  std::uint32_t pid = 0;
};
struct RelayBusy {};
using RelayConflict = std::variant<RelayOwned, RelayBusy>;

// Takes capture ownership with the source label "standalone", an epoch of the current
// Unix milliseconds (at least 1) and a buffer of 8.
std::expected<StandaloneRelay, RelayConflict> start_standalone_relay();

// The desktop-context session a run opened and its collector, kept by the caller for as
// long as the run's marks may be called.
struct StandaloneContext {
  std::optional<std::string> session_id;
  std::shared_ptr<void> collector;  // running while held
};

// Marks over the people graph's context store: the session opens when the run claims
// the microphone (only when desktop context is enabled), its collector runs until the
// end is marked. A collector that cannot start is logged as `collector_warning`.
DesktopContextMarks desktop_context_marks(std::shared_ptr<StandaloneContext> context, std::string collector_warning);

}  // namespace orvane::live_transcriber
