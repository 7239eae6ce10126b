// When a call is over: a tracker fed one observation per poll that reports who took
// and released the microphone and when the end is confirmed; the process-wide call-end
// mark; cutting transcript lines after the end; and the slots that decide which stopped
// recording the next one continues.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/timefmt.hpp"

namespace orvane::capture::call_end {

// The seconds of a transcript stamp's clock, "m:ss" or "h:mm:ss" (each part digits, an
// optional "+" before it); nothing for any other shape.
std::optional<std::uint64_t> stamp_clock_seconds(std::string_view clock);

using Instant = std::chrono::steady_clock::time_point;
using AppSet = std::set<std::string>;

enum class CallEndHold { Playback, CallAudio, Nothing };
enum class CallEndEvidence { ReleasedAndQuiet, ReleasedPlaybackUnknown, ReleasedPlaybackMeasuredQuiet };

struct CallEndObservation {
  std::optional<AppSet> output_apps;
  AppSet input_apps;
  std::optional<bool> remote_quiet;
};

struct OwnerSet {
  std::vector<std::string> apps;
  bool late = false;
  bool operator==(const OwnerSet&) const = default;
};
struct MicReleased {
  std::vector<std::string> apps;
  bool operator==(const MicReleased&) const = default;
};
struct MicReacquired {
  std::vector<std::string> apps;
  bool operator==(const MicReacquired&) const = default;
};
struct CallAudioResumed {
  std::vector<std::string> apps;
  bool operator==(const CallAudioResumed&) const = default;
};
struct HeldByPlayback {
  std::vector<std::string> apps;
  bool operator==(const HeldByPlayback&) const = default;
};
struct HeldByCallAudio {
  std::vector<std::string> apps;
  bool operator==(const HeldByCallAudio&) const = default;
};
struct Confirmed {
  std::vector<std::string> apps;
  Instant released_at;
  CallEndEvidence evidence = CallEndEvidence::ReleasedAndQuiet;
  bool operator==(const Confirmed&) const = default;
};
using CallEndEvent = std::variant<OwnerSet, MicReleased, MicReacquired, CallAudioResumed, HeldByPlayback,
                                  HeldByCallAudio, Confirmed>;

class CallEndTracker {
 public:
  explicit CallEndTracker(std::chrono::nanoseconds release_after) : release_after_(release_after) {}
  std::vector<CallEndEvent> observe(Instant now, const CallEndObservation& observation);
  bool ended() const { return ended_; }
  // An observation that could not be made: the release timer, the time of the last
  // observation and the hold are forgotten; who owned the microphone is kept.
  void reset();

 private:
  std::chrono::nanoseconds release_after_;
  std::optional<Instant> released_since_;
  std::optional<Instant> last_observed_;
  AppSet owners_;
  bool observed_once_ = false;
  bool ended_ = false;
  CallEndHold hold_ = CallEndHold::Nothing;
};

void record_call_end(const base::timefmt::DateTime& at);
std::optional<base::timefmt::DateTime> take_call_end();
void clear_call_end();

std::optional<std::chrono::nanoseconds> cut_offset(const std::optional<base::timefmt::DateTime>& start,
                                                   const std::optional<base::timefmt::DateTime>& end);
std::pair<std::string, std::size_t> cut_transcript_after(std::string_view text, std::uint64_t cut);

void offer_undo(const std::string& path, Instant now = std::chrono::steady_clock::now());
bool continue_last_call(Instant now = std::chrono::steady_clock::now());
void recording_started(Instant now = std::chrono::steady_clock::now());
std::optional<std::string> take_continuation();

}  // namespace orvane::capture::call_end
