// The relay's state shared by the accept thread and the client threads: one mutex and
// one condition variable, so every append and the shutdown reason wake every observer.
// Entries are never changed once appended; each buffer keeps the newest 512.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay_frames.hpp"

namespace orvane::copilot {

inline constexpr std::size_t relay_buffer_entries = 512;
// Connections served at once; the rest are closed unanswered.
inline constexpr std::size_t relay_client_limit = 32;

struct CaptureRelayState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string session_id;
  std::deque<std::pair<std::uint64_t, RelayTranscriptUpdate>> transcript;
  std::deque<std::pair<std::uint64_t, Nudge>> nudges;
  std::optional<std::string> shutdown_reason;  // set once, never replaced
  std::uint64_t transcript_seq = 0;
  std::uint64_t nudge_seq = 0;
  std::uint32_t owner_pid = 0;
  EvidenceMode evidence_mode = EvidenceMode::FinalOnly;
  std::size_t clients = 0;  // client threads running
};

// Each append numbers the entry (saturating), drops the oldest beyond 512 and wakes
// every waiter; it returns the entry's sequence.
std::uint64_t append_transcript(CaptureRelayState& state, RelayTranscriptUpdate update);
std::uint64_t append_nudge(CaptureRelayState& state, Nudge nudge);

// Keeps the first reason; wakes every waiter.
void set_shutdown_reason(CaptureRelayState& state, std::string_view reason);

}  // namespace orvane::copilot
