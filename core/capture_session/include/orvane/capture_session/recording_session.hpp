// The steps of a recording session that the command line and the desktop share, in the
// order a program calls them: refuse a competing session, the consent gate, claim the
// one recording slot, recover what a killed recording left, write the session files, capture
// (the recorders' own call), queue the capture, finish the session and start the
// worker. The program maps its options onto these steps and prints what they return;
// nothing here prints.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture_session/failed_captures.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture_session {

// A step's failure. Each text is the whole sentence the user sees; `cause` is the I/O
// error underneath when the text is not that error's own.
struct SessionError {
  struct LiveTranscriptActive {};
  struct DictationActive {};
  struct VoiceActive {};
  struct SensitiveActive { std::string title; };
  struct UnknownConsentBasis { std::string text; };
  struct ConsentDeclined {};
  struct Claim { PidError error; };
  struct EarlierCaptureNotKept { std::filesystem::path capture; IoError error; };
  // A recording without its consent record would reach its note as unattested: it does
  // not start.
  struct ConsentNotSaved { IoError error; };
  // The program's own recorder could not start; nothing was captured.
  struct RecorderNotStarted { std::string message; };
  // What the program's recorder left could not be readied for the queue.
  struct CaptureNotReady { std::string message; };
  struct Capture { CaptureError error; };
  struct Io { IoError error; };  // shown as the system's own text
  using Variant = std::variant<LiveTranscriptActive, DictationActive, VoiceActive, SensitiveActive, UnknownConsentBasis,
                               ConsentDeclined, Claim, EarlierCaptureNotKept, ConsentNotSaved, RecorderNotStarted,
                               CaptureNotReady, Capture, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SessionError(A alt) : value(std::move(alt)) {}
  SessionError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

template <class T = void>
using SessionResult = std::expected<T, SessionError>;

// A capture that a recording may not run beside (`base::captures`: a live transcript, a
// dictation, a voice sample, a sensitive meeting) runs: a recording does not start.
// Asked before anything is probed or claimed, and again once `recording.pid` is held.
SessionResult<> refuse_competing_sessions();

struct ConsentOutcome {
  note::markdown::ConsentBasis basis = note::markdown::ConsentBasis::Unattested;
  std::optional<std::string> notice;
  std::optional<std::string> reminder;  // the disclosure script to show
  std::optional<std::string> message;   // why the gate was skipped
};

inline constexpr std::string_view consent_question = "Has everyone present been notified and do they consent? [y/N] ";

// Puts the question to the person at the terminal; their line, or nothing when it
// could not be read (errno tells why).
using AskConsent = std::function<std::optional<std::string>(std::string_view question)>;

// The basis given (else the configured default) and the notice, checked against the
// consent mode. Only `require` at a terminal without a basis asks; "y" or "yes" in any
// case, blanks around it ignored, is verbal consent of all parties.
SessionResult<ConsentOutcome> consent_gate(const config::Config& config, const std::optional<std::string>& basis,
                                           const std::optional<std::string>& notice, bool terminal,
                                           const AskConsent& ask);

// The one recording slot of this user, held from the claim to the hand-off. Dropped
// before `finish`, it is given back and the session files (the running notes among
// them) stay for the next recording's clean-up, as after a crash.
class RecordingClaim {
 public:
  // Claims `recording.pid`, refuses while a sensitive meeting is active and records the
  // mode of the recording; the start time is taken just before.
  static SessionResult<RecordingClaim> take(storage::RecordingMode mode);

  RecordingClaim(RecordingClaim&& other) noexcept;
  RecordingClaim& operator=(RecordingClaim&&) = delete;
  RecordingClaim(const RecordingClaim&) = delete;
  ~RecordingClaim();

  storage::RecordingMode mode() const { return mode_; }
  const base::timefmt::DateTime& started() const { return started_; }
  // Where the capture of this session is written.
  std::filesystem::path capture_path() const;

  // The recording is over and handed on: the slot is given back and the session files
  // are removed.
  void finish();

 private:
  RecordingClaim(storage::RecordingMode mode, base::timefmt::DateTime started) : mode_(mode), started_(started) {}
  storage::RecordingMode mode_;
  base::timefmt::DateTime started_;
  bool held_ = true;
};

// A non-empty capture file left by an earlier run is moved to a unique name beside it;
// the path it went to.
SessionResult<std::optional<std::filesystem::path>> keep_earlier_capture(const std::filesystem::path& capture);

// What recordings killed before their stop (a crash, an out-of-memory kill) left where
// the next one records, and what became of it.
struct AbandonedRecording {
  // Each filed with its stems and record, oldest first (a filing a kill stopped is
  // finished first), queued as the recording it was or waiting for the desktop's
  // Recovery Center when the queue refuses it.
  std::vector<FiledRecording> filed;
  // What could not be filed, each moved aside beside itself: (where it was, where it is).
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> kept;
};

// Clears the way for a recording into `capture` once the slot is ours (so a file
// another recorder is still writing is never touched): what killed recordings left is
// filed (`file_abandoned_recordings`) and queued as those recordings, or remembered for
// the desktop's recovery when the queue refuses; what cannot be filed is moved aside
// beside itself. None when nothing was left.
SessionResult<std::optional<AbandonedRecording>> recover_abandoned_recording(
    const std::filesystem::path& capture, const std::filesystem::path& meetings_folder);

// What the session files record for the recording under way.
struct SessionStart {
  bool call = false;                      // a call capture: its application is recorded
  std::optional<std::string> call_app;    // the call application found, if any
  std::optional<ConsentOutcome> consent;  // meetings only
  std::optional<std::string> context;     // the user's context for the summary
};

// The start time, the call application, the consent (an earlier one cleared first)
// and the context, in that order. The first that cannot be saved ends the session
// before anything is captured; for the consent that is `ConsentNotSaved`.
SessionResult<> save_session_files(const RecordingClaim& claim, const SessionStart& start);

// The intent as `record --intent` names it: "memo", "room" or "call".
std::string_view intent_name(capture::CaptureIntent intent);

// The capture's "recording started" event: its source and what this recording offers.
capture::RecordingStartedInfo started_info(storage::RecordingMode mode, capture::CaptureIntent intent, const config::Config& config);

struct QueueRequest {
  std::optional<std::string> title;
  std::optional<std::string> template_slug;
  std::optional<note::markdown::RecordingHealth> health;
  // The desktop-context session the recording opened, which processing marks.
  std::optional<std::string> context_session_id{};
  std::optional<calendar::CalendarEvent> calendar_event{};
};

struct Queued {
  jobs::ProcessingJob job;
  std::string summary;  // the pretty JSON of the job for scripts, also in last-result.json
};

// Hands the capture to processing with the session's notes, context and consent, and
// records the processing status. On failure the queue has put the capture back.
SessionResult<Queued> queue_capture(const RecordingClaim& claim, const QueueRequest& request,
                                    const std::filesystem::path& capture);

// Where a capture the queue refused, and the notes typed during it, were kept so that
// they outlive the session's clean-up and the next recording.
struct KeptAside {
  std::optional<std::filesystem::path> capture;
  std::optional<std::filesystem::path> notes;
};
// The program's own filing of a capture (the desktop's failed-captures folder); the
// path it was kept at.
using FileCapture = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& capture)>;
// The capture moved aside beside itself, or filed by `file` when given, and the notes
// moved aside.
KeptAside keep_unqueued(const std::filesystem::path& capture, const FileCapture& file = {});

// The desktop context of one recording: its session in the context store and, with
// one, the collector noting the frontmost window until the capture ends. Neither is
// needed to record: without them the recording goes on.
class RecordingContext {
 public:
  // Opens the session when the settings allow it, records it in the recording's
  // metadata and starts its collector; `collector_warning` is logged when the
  // collector cannot start.
  static RecordingContext start(const config::Config& config, const RecordingClaim& claim,
                                const std::optional<std::string>& title, std::string_view collector_warning);

  RecordingContext();
  RecordingContext(RecordingContext&&) noexcept;
  RecordingContext& operator=(RecordingContext&&) noexcept;
  ~RecordingContext();

  const std::optional<std::string>& session_id() const { return session_id_; }
  // The window context belongs to the capture's own time.
  void stop_collector();
  // No job will mark the session: it would otherwise stay active for good.
  void mark_failed(const std::string& reason, std::string_view after) const;
  void mark_discarded() const;

 private:
  struct Collector;
  std::optional<std::string> session_id_;
  std::unique_ptr<Collector> collector_;
};

// ---- The whole session, in order ----

// What one recording is: its mode and intent as the checks settled them, the consent
// given for it, what the session files record and what the queued job carries.
struct RecordingPlan {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  capture::CaptureIntent intent = capture::CaptureIntent::Room;
  std::optional<std::string> consent_basis;
  std::optional<std::string> consent_notice;
  bool terminal = false;  // a person at a terminal can be asked for consent
  // A meeting's consent the program settled before the session (the desktop asks at
  // its start); the gate is then not run.
  std::optional<ConsentOutcome> consent;
  SessionStart start;     // its consent is the gate's, or the one settled above
  QueueRequest request;   // its desktop-context session is the one opened here
  std::string collector_warning = "desktop context collector unavailable for CLI recording";
};

// What a program's own recorder was given: the claim (its start time and mode), the
// stop flag and the desktop-context session of the capture.
struct RecorderCall {
  const RecordingClaim& claim;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<std::string> context_session_id;
};

// The program's side: how to ask, what to show at each step and how the person stops
// the capture. Each callback is optional but `ask`, which `require` needs at a terminal.
struct RecordingHooks {
  AskConsent ask;
  std::function<void()> meeting_starting;  // a meeting, before its consent gate
  std::function<void(const ConsentOutcome&)> consent_checked;
  std::function<void(const std::filesystem::path& capture, const AbandonedRecording& earlier)> abandoned_recording;
  std::function<void(const std::string& context)> context_saved;
  // Just before the capture: the program's way to set the stop flag (its Ctrl-C, its
  // Stop button); a failure ends the session before anything is captured.
  std::function<std::expected<void, IoError>(const std::shared_ptr<std::atomic<bool>>& stop)> capturing;
  std::function<void(const KeptAside&)> kept_aside;  // the queue refused the capture

  // The program's stop flag, shared with its stop command; none: one of the session's own.
  std::shared_ptr<std::atomic<bool>> stop;
  // Just before the slot is taken, from which moment `status` says recording and a stop
  // may come: the program's way to take that stop already (its termination signal); a
  // failure ends the session before the slot is taken.
  std::function<std::expected<void, IoError>()> claiming;
  // The slot is ours: before an abandoned recording is recovered (the desktop files a
  // capture an earlier session never finished for its own offer).
  std::function<void(const std::filesystem::path& capture)> claimed;
  // The program's own recorder (the desktop's call through its recorder helper), which
  // records until the stop and answers the capture to queue; a recorder that cannot
  // start answers `RecorderNotStarted`. Unset: the microphone into the claim's capture.
  std::function<SessionResult<std::filesystem::path>(const RecorderCall&)> record;
  // Keeps what a failed capture left while the slot is held; a kept file ends the session
  // as a refused queue does (its notes kept beside it, the session files removed).
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& capture, const CaptureError& error)>
      keep_failed;
  // Asked once the capture ended: the person threw it away (the desktop's quick thought
  // released too early). The capture is removed and nothing is queued.
  std::function<bool()> discard;
  // Readies the capture for the queue and adds its own health; a failure is handled as a
  // refused queue.
  std::function<SessionResult<std::optional<note::markdown::RecordingHealth>>(const std::filesystem::path& capture)>
      prepare;
  // Files a capture the queue refused; unset: it is moved aside beside itself.
  FileCapture file_unqueued;
};

// One recording session from the refusal of a competing session to the hand-off: the
// consent gate (meetings), the claim, a killed recording's leftovers recovered, the desktop
// context, the session files, the capture until stopped, the queued job and the
// session finished. None when the program discarded the capture. The worker is the
// program's to start (jobs::start_worker_if_wanted).
SessionResult<std::optional<Queued>> run_recording(const RecordingPlan& plan, const config::Config& config,
                                    const RecordingHooks& hooks);

}  // namespace orvane::capture_session
