// Carries a live transcriber's partials to the capture relay. The transcriber publishes
// into a partials channel and must never wait; the relay reads a bounded attachment
// queue. A small thread of the bridge's own moves each partial across, and drops it
// when the attachment is full, so neither side ever waits for the other.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <thread>

#include "orvane/base/io_error.hpp"
#include "orvane/copilot/relay_attachment.hpp"
#include "orvane/live/partials.hpp"

namespace orvane::live_transcriber {

// The relay's record of a partial: the text and its identity, without the clock times
// that mean nothing outside this process.
copilot::RelayPartial relay_partial(const live::live_partials::LivePartial& partial);

class RelayBridge {
 public:
  struct Counts {
    std::uint64_t forwarded = 0;
    std::uint64_t dropped = 0;  // the attachment was full
  };

  // Starts forwarding; an error only when the thread cannot be started.
  static std::expected<std::unique_ptr<RelayBridge>, IoError> start(
      live::live_partials::LivePartialSubscriber subscriber, copilot::RelayAttachment attachment);
  // Stops and joins the thread; partials still queued are left behind.
  ~RelayBridge();
  RelayBridge(const RelayBridge&) = delete;
  RelayBridge& operator=(const RelayBridge&) = delete;

  Counts counts() const;

  struct State;  // what the thread shares with its owner

 private:
  RelayBridge() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace orvane::live_transcriber
