// The speech in progress as the live-transcript status shows it: the frames collected
// from the relay for a moment, folded into at most one provisional draft. Pure: no I/O,
// and the caller passes the time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay_frames.hpp"

namespace orvane::copilot {

enum class RelayDraftState : std::uint8_t { Current, None, Finalizing, Superseded, Stale, Unavailable, Unsupported };

// "current", "no speech in progress", "speech ended; finalizing", ...
std::string_view relay_draft_state_text(RelayDraftState state);

struct RelayDraft {
  bool provisional = true;
  std::uint64_t session_epoch = 0;
  std::uint64_t utterance_sequence = 0;
  std::uint64_t revision = 0;
  std::string text;
  std::optional<std::string> speaker;
  std::uint64_t offset_ms = 0;
  std::uint64_t producer_latency_ms = 0;
  std::uint64_t source_audio_age_ms = 0;
  base::timefmt::DateTime observed_at;
  std::uint64_t age_ms = 0;
  std::string source;

  static const json::Record<RelayDraft>& json_record();
  bool operator==(const RelayDraft&) const = default;
};

struct RelayDraftReduction {
  std::optional<RelayDraft> draft;
  RelayDraftState state = RelayDraftState::None;
  bool transcript_gap = false;
  bool operator==(const RelayDraftReduction&) const = default;
};

namespace relay {

// A draft older than this at `now` is dropped as stale (exactly 3000 ms stays).
inline constexpr std::uint64_t draft_stale_after_ms = 3000;

// Later frames win; only the draft left at the end is checked for age.
RelayDraftReduction reduce_relay_draft(std::span<const RelayFrame> frames, EvidenceMode mode,
                                       base::timefmt::Clock::time_point now);

}  // namespace relay

}  // namespace orvane::copilot

namespace orvane::json {

template <>
struct EnumForms<copilot::RelayDraftState> {
  static constexpr std::array<std::string_view, 7> forms = {"current", "none",        "finalizing", "superseded",
                                                            "stale",   "unavailable", "unsupported"};
};

}  // namespace orvane::json
