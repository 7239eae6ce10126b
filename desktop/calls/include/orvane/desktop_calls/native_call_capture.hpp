// The application's side of a native call capture through `sysrec`: whether it is
// available here, which microphone the helper is given, the capture's own file in
// `native-captures`, the stem growth observations, the watchdog that turns the
// helper's progress into warnings or a stop, the health the status shows, and the
// helper's exit in words. The session (recording_session_call.cpp) runs the helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_calls/call_capture.hpp"

namespace orvane::desktop_calls::call_capture {

// ---- Availability ------------------------------------------------------------------

inline constexpr std::string_view native_backend = "sysrec";

// Available carries the back-end; the two others a sentence for the user. Callers only
// tell available from the rest.
struct NativeCallAvailability {
  enum class Kind : std::uint8_t { Available, Unavailable, Unsupported };
  Kind kind = Kind::Unavailable;
  std::string text;
  bool available() const { return kind == Kind::Available; }
  bool operator==(const NativeCallAvailability&) const = default;
};

// Linux has no version gate: the helper must be an executable regular file (not a link)
// and the sound server must offer a monitor of an output (the far side of the call).
NativeCallAvailability native_call_helper(const std::filesystem::path& helper, bool monitor_source);

// What the readiness check says: the same, and the helper must also pass its lifecycle
// self-test within `deadline` (killed there when it hangs), so a file that is merely
// executable under the helper's name is not called ready.
NativeCallAvailability native_call_readiness(const std::filesystem::path& helper, bool monitor_source,
                                             std::chrono::nanoseconds deadline);

// ---- The microphone the helper is given ---------------------------------------------

struct MicrophoneChoice {
  std::optional<std::string> device;   // passed as --microphone-name
  std::optional<std::string> warning;  // the user warning when the default is used
  bool operator==(const MicrophoneChoice&) const = default;
};

// The configured name trimmed; blank is none and skips the listing. `list` runs the
// helper with --list-microphones and gives its output or why it could not. A name is
// found only when equal, case and all; otherwise (and when the listing fails) the
// default input is used with the warning "configured mic not found, using default:
// '{}'.".
MicrophoneChoice choose_microphone(const std::optional<std::string>& configured,
                                   const std::function<std::expected<std::string, CallError>()>& list);

// "configured mic not found, using default: '{}'."
std::string microphone_not_found(std::string_view configured);

// ---- The capture's file -------------------------------------------------------------

// Creates `native-captures` (0700; an existing one is tightened to 0700, a link or a
// file is refused) and reserves "{%Y-%m-%d-%H%M%S}-call.mov" for `started`, or "-2",
// "-3", ... before ".mov" when that movie or either of its stems already exists, so a
// capture not yet processed is never recorded over. The reservation is an empty 0600
// file made with O_EXCL; the helper creates the movie itself, so the starter removes it
// just before the helper runs. Fails with the operating system's error.
std::expected<std::filesystem::path, CallError> reserve_capture_file(const std::filesystem::path& folder,
                                                                     const base::timefmt::DateTime& started);

// The two stems the helper writes beside `mov`: "{}.voice.wav" and "{}.system.wav".
StemPaths stems_beside(const std::filesystem::path& mov);

// ---- Progress and the watchdog -------------------------------------------------------

// Every instant of a fresh capture is its start.
void start_tracking(RecoveryTracker& tracker, Clock::time_point start);

// One observation of both stems' sizes (the watcher skips a pass while one is missing).
void observe_stem_sizes(RecoveryTracker& tracker, Clock::time_point now, std::uint64_t voice_size,
                        std::uint64_t system_size);

struct HelperWatchdogOutcome {
  enum class Kind : std::uint8_t { Nothing, StallWarning, Interruption, Reconnected, StopCapture };
  Kind kind = Kind::Nothing;
  std::string text;
  bool operator==(const HelperWatchdogOutcome&) const = default;
};

// One tick: a waiting reconnection notice, then an unreported interruption, then the
// stop rule (stems fresh within 2 s and neither counters nor stems grew for 120 s),
// then one stall warning once the helper is quiet or its counters stand for 30 s.
HelperWatchdogOutcome helper_stall_message(RecoveryTracker& tracker, Clock::time_point now);

// The health as the status shows it: stale (an interruption pending or no health line
// for more than 2 whole seconds) reads as nothing live and both levels 0.
desktop_state::NativeCaptureHealth health_snapshot(const desktop_state::NativeCaptureHealth& health,
                                                   const RecoveryTracker& tracker, Clock::time_point now);

// Nothing for status 0, else "native call helper exited with status {}".
std::optional<std::string> exit_status_error(int status);

// How long the start and stop wait; the tests shorten them.
struct NativeCaptureTimings {
  Clock::duration readiness = std::chrono::seconds(10);
  Clock::duration microphone_ack = std::chrono::seconds(2);
  Clock::duration stem_poll = std::chrono::seconds(1);
  Clock::duration handoff = std::chrono::seconds(3);
  capture::stop_handoff::FinalizeLimits finalize{};
};

}  // namespace orvane::desktop_calls::call_capture
