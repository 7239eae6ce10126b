// One Coach session, run by `pellum coach start` and the desktop's Coach HUD alike. It
// never opens a second microphone: it attaches to a running capture through the
// capture relay (reattaching when the relay drops), follows the final utterances the
// live transcript writes into the event log, or, asked to and with nothing else
// capturing, runs its own live capture. It obeys the control files `pause`, `resume`,
// `stop` and `feedback` write, keeps `copilot-status.json` current and holds
// `copilot.pid` for its whole life. What the person sees is the program's to show:
// the session hands it lines of text, nudges and the engine's other outputs, and
// prints nothing itself.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/capture/live_session.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot_coach/clock.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::copilot_coach {

// Why a session could not start or ended early: the whole sentence shown, and the I/O
// error underneath when the sentence is not that error's own.
struct SessionError {
  explicit SessionError(std::string text) : message(std::move(text)) {}
  static SessionError from_io(const IoError& error) { return SessionError(error.text()); }
  static SessionError from_core(const OrvaneError& error);

  const std::string& text() const { return message; }
  const IoError* cause() const { return io_cause ? &*io_cause : nullptr; }

  std::string message;
  std::optional<IoError> io_cause;
};

struct SessionRequest {
  std::string goal;     // what the person wants help with, not blank
  std::string surface;  // "tui" or "stdout" (the desktop's "hud"), as the status file records it
  copilot::MeetingMode mode = copilot::MeetingMode::Generic;
  bool live = false;    // run an own live capture when nothing else captures

  // What a program may settle itself; each left unset, the session decides as
  // `pellum coach start` does.
  // Follow the event log alone, even while a recording runs (its relay is never
  // asked): the coaching is on completed sentences.
  bool event_log_only = false;
  // The model the program chose: no route is probed (so no setup is asked for), and
  // `provider_selection` is what the status file says of the choice.
  std::shared_ptr<const CopilotModel> model{};
  std::string provider_selection{};
  // The nudge policy's mode, when it is not `mode`.
  std::optional<copilot::MeetingMode> policy_mode{};
  // The brief the program assembled from the meeting's history, handed with every
  // request; the engine then refreshes no grounding of its own.
  std::optional<std::string> brief{};
  // `copilot.pid`, already claimed by the program, which cleared the controls when it
  // did: they are not cleared again, so a stop asked since then is obeyed.
  std::shared_ptr<storage::PidGuard> guard{};
  // A status file that cannot be written is logged and the session goes on (the
  // program shows the state itself); otherwise the first one ends the session.
  bool status_optional = false;
};

// The program's side of the session, called on the session's thread; each is optional.
struct SessionHooks {
  // A line for the person (no line break at its end).
  std::function<void(std::string_view line)> say;
  // Text from the relay or the engine as this surface may show it (a terminal escapes
  // its control characters, so that text cannot steer it).
  std::function<std::string(std::string_view text)> outside_text;
  // Shows a nudge; false ends the session (the program keeps why).
  std::function<bool(const copilot::Nudge& nudge)> show_nudge;
  // Once the engine runs: the program's own way to set the stop flag (its Ctrl-C).
  std::function<std::expected<void, IoError>(const std::shared_ptr<std::atomic<bool>>& stop)> watch_stop;
  // The session listens from now on: the program says how to stop it.
  std::function<void()> listening;
  // The own live capture's processing of its kept recording into a meeting note, used
  // when `promote_on_stop` is "process" (the program owns the processing road); without
  // it the recording is kept aside in `live-sessions/`.
  capture::live_session::ProcessStep process_live;
  // What a killed recording or live session left, filed by the own live capture before
  // it writes over the live files (the program's recording session filing).
  std::function<void()> file_abandoned;
  // The program's own stop request, asked before the first pass and after each,
  // beside the stop file and the session's flag.
  std::function<bool()> stop_asked;
  // The pause file came (true) or went (false), and the engine followed.
  std::function<void(bool paused)> pause_changed;
  // Every output of the engine but a nudge (`show_nudge` has those), in order as the
  // session drains them: state changes, failed suggestions, the depth lane's trouble.
  std::function<void(const CopilotEvent& output)> engine_output;
  // After each pass, once the engine has ticked: the engine as it stands (its health,
  // its latency records).
  std::function<void(const CopilotRunner& engine)> passed;
  // What the session follows when it follows the event log, in one sentence, asked
  // anew at each status write; unset: `coach_listening_summary`.
  std::function<std::string()> listening_text;
  // The clock of the session and its engine; unset: the system's.
  std::shared_ptr<const CopilotClock> clock;
  // The 200 ms pause between passes; unset: a real sleep.
  std::function<void(std::chrono::milliseconds)> pause;
};

enum class SessionEnd {
  Stopped,        // by the stop flag, the stop file, or the capture owner
  SetupNeeded,    // no usable model: the status file says what to set up
  NudgeNotShown,  // `show_nudge` refused one
};

struct SessionOutcome {
  SessionEnd end = SessionEnd::Stopped;
  std::optional<copilot::CopilotSetupNeeded> setup_needed;  // with SetupNeeded
};

std::expected<SessionOutcome, SessionError> run_session(const SessionRequest& request, const config::Config& config,
                                                        const SessionHooks& hooks);

// What Coach follows when it attaches to nothing: "Coach is listening to the current
// recording." while `recording.pid` names a live owner, "Coach is listening to the live
// meeting." while `live-transcript.pid` does, else "Coach is waiting for a recording to start.".
std::string coach_listening_summary();
// Whether a session's status says Coach listens to a capture of its own (not to a
// recording it attached to): stopping Coach then ends the only capture there is.
bool coach_owns_capture(const copilot::CopilotSessionStatus& status);

}  // namespace orvane::copilot_coach
