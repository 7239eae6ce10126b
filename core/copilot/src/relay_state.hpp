// The relay's state shared by the accept thread and the client threads: one mutex and
// one condition variable, so every append and the shutdown reason wake every observer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/copilot/records.hpp"

namespace orvane::copilot {

struct CaptureRelayState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string session_id;
  std::optional<std::string> shutdown_reason;  // set once, never replaced
  std::uint64_t transcript_seq = 0;
  std::uint64_t nudge_seq = 0;
  std::uint32_t owner_pid = 0;
  EvidenceMode evidence_mode = EvidenceMode::FinalOnly;
};

// Keeps the first reason; wakes every waiter.
void set_shutdown_reason(CaptureRelayState& state, std::string_view reason);

}  // namespace orvane::copilot
