// The recording session's start decisions and its microphone route: core's session,
// the one `pellum record` runs (the claim, the session files, the capture, the queue),
// given the desktop's plan and hooks: the application's flags, latest output and
// notices around its steps.
#include "orvane/desktop_recording/recording_session.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/call_end.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/capture/system_audio_backend.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/finished_output.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/jobs/note_drafts.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/status.hpp"
#include "recording_session_steps.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::LatestOutput;

namespace fs = std::filesystem;
namespace session = capture_session;

std::atomic<bool>& native_call_route() {
  static std::atomic<bool> route{false};
  return route;
}

std::atomic<bool>& call_route() {
  static std::atomic<bool> route{false};
  return route;
}

std::string_view mode_label(storage::RecordingMode mode) {
  switch (mode) {
    case storage::RecordingMode::Meeting: return "meeting";
    case storage::RecordingMode::QuickThought: return "quick thought";
    case storage::RecordingMode::Dictation: return "dictation";
    case storage::RecordingMode::LiveTranscript: return "live transcript";
  }
  return "meeting";
}

void post_capture_notice(const RecordingSessionServices& services, const LatestOutput& output) {
  NoticeContext context;
  context.notify = services.notify;
  context.completion_notifications = services.state->completion_notifications_enabled;
  context.main_window_focused = services.main_window_focused;
  notify_notes_ready(context, output);
}

namespace steps {

void say(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

void publish(const RecordingSessionServices& services, LatestOutput output) {
  (void)desktop_state::commands::remember_last_capture(*services.state->latest_output, std::move(output));
}

void notify(const RecordingSessionServices& services, std::string_view title, std::string_view body) {
  if (services.notify) services.notify(title, body);
}

void not_started(const RecordingSessionServices& services, const std::string& message, std::string_view step) {
  base::logging::log_error(std::string(step), "", message);
  publish(services, LatestOutput{"error", "Recording not started", "", message, std::nullopt});
}

void refused(const std::string& message) { base::logging::log_error("desktop_recording_start", "", message); }

void reset_flags(const RecordingSessionServices& services, const RecordingRequest& request) {
  auto& state = *services.state;
  state.recording_starting->store(false);
  state.recording_active->store(false);
  if (request.discard) request.discard->end(request.capture);
  // Only while the key's state is still this capture's: a later press has its own.
  if (request.quick_thought_hold)
    request.quick_thought_hold->with([&](desktop_state::QuickThoughtHold& hold) {
      if (hold.capture != request.capture) return;
      hold.press_kind = desktop_state::QuickThoughtHold::PressKind::Unstarted;
      hold.press_instant.reset();
      hold.start_instant.reset();
      hold.capture = 0;
      hold.capturing = hold.stop_at_start = hold.discard_at_start = false;
    });
}

void reset_call_state(const RecordingSessionServices& services) {
  auto& state = *services.state;
  state.started_from_call->store(false);
  state.call_end_watch->store(true);
  state.auto_record_app->set(std::nullopt);
  native_call_route().store(false);
  call_route().store(false);
}

void enter_recording(const RecordingSessionServices& services) {
  auto& state = *services.state;
  state.recording_starting->store(false);
  storage::pid::invalidate_recording_observation();
  state.recording_stop_requested->store(false);
  state.recording_active->store(true);
  refresh_processing(services);
  state.latest_output->set(std::nullopt);
}

void refresh_processing(const RecordingSessionServices& services) {
  const auto active = jobs::display_jobs(std::nullopt, false);
  const auto status = jobs::pid::status_with_active_jobs(active);
  // Work queued is this program's to follow from the hand-off on, before the worker its
  // tick starts has taken it.
  const bool processing = status.processing || !active.empty();
  services.state->processing_active->store(processing);
  desktop_state::commands::set_status_text(*services.state->status_text,
                                           processing ? status.processing_stage : std::nullopt);
}

void clear_processing(const RecordingSessionServices& services) {
  services.state->processing_active->store(false);
  desktop_state::commands::set_status_text(*services.state->status_text, std::nullopt);
  (void)storage::pid::clear_processing_status();
  (void)storage::pid::clear_recording_metadata();
}

void refresh_indicators(const RecordingSessionServices& services) {
  if (services.refresh_capture_indicators) services.refresh_capture_indicators();
}

void mark_scratch(const std::optional<std::string>& call_app, const std::optional<std::string>& pending_note) {
  if (call_app)
    if (auto marked = jobs::session_notes::set_recording_call_app(call_app); !marked)
      base::logging::log_error("call_app", "",
                               fmt::format("could not mark the call app this recording came from: {}", marked.error().text()));
  if (pending_note)
    if (auto marked = jobs::session_notes::set_recording_note(pending_note); !marked)
      base::logging::log_error("note_recording", "",
                               fmt::format("could not mark the note this recording fills: {}", marked.error().text()));
}

std::string mode_tag(storage::RecordingMode mode) {
  std::string label(mode_label(mode));
  base::text::replace_all(label, " ", "-");
  return "mode." + label;
}

bool helper_usable(const RecordingSessionServices& services) {
  if (services.recorder_helper.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(services.recorder_helper, ec) && ::access(services.recorder_helper.c_str(), X_OK) == 0;
}

std::optional<capture::CaptureIntent> capture_intent(CaptureStyle style) {
  switch (style) {
    case CaptureStyle::Memo: return capture::CaptureIntent::Memo;
    case CaptureStyle::Room: return capture::CaptureIntent::Room;
    case CaptureStyle::Call: return capture::CaptureIntent::Call;
    case CaptureStyle::Auto: return std::nullopt;
  }
  return std::nullopt;
}

bool passive_enrollment(const config::Config& config, storage::RecordingMode mode) {
  return mode == storage::RecordingMode::Meeting && config.voice.enabled && config.voice.passive_enrollment;
}

}  // namespace steps

using namespace steps;

std::optional<bool> begin_key_capture(const RecordingRequest& request, std::chrono::steady_clock::time_point now) {
  if (!request.quick_thought_hold) return std::nullopt;
  return request.quick_thought_hold->with([&](desktop_state::QuickThoughtHold& hold) -> std::optional<bool> {
    if (hold.capture != request.capture) return std::nullopt;
    hold.capturing = true;
    // A hold's first moments are its recording's, which a busy machine may begin well
    // after the start was asked: let go as soon as it began, it is still thrown away.
    hold.start_instant = now;
    if (!std::exchange(hold.stop_at_start, false)) return std::nullopt;
    return std::exchange(hold.discard_at_start, false);
  });
}

void SessionRun::started() {
  capturing = true;
  enter_recording(services);
  // The start forgets every stop asked before the capture began, and with them their
  // discard: a short hold whose stop was lost here is kept, never thrown away at the stop
  // that ends it later. The key's own stop is not lost: it ends the capture as it begins.
  if (request.discard) request.discard->withdraw(request.capture);
  if (const auto discard = begin_key_capture(request, std::chrono::steady_clock::now())) {
    if (*discard && request.discard) request.discard->ask(request.capture);
    services.state->recording_stop_requested->store(true);
  }
  if (context.calendar_event && services.meeting_recording_began)
    services.meeting_recording_began(*context.calendar_event);
  refresh_indicators(services);
  // The session files are written: the note this recording fills is marked after them.
  mark_scratch(std::nullopt, context.pending_note);
  if (services.announce_consent) services.announce_consent(request.mode, config);
}

void SessionRun::mark_live_section() {
  if (!services.mark_live_transcript_section) return;
  services.mark_live_transcript_section(true);
  live_section = true;
}

void SessionRun::end(bool failed) {
  if (live_section && services.mark_live_transcript_section) services.mark_live_transcript_section(false);
  if (failed) {
    clear_processing(services);
    services.state->recording_active->store(false);
  } else {
    refresh_processing(services);
  }
  reset_flags(services, request);
  refresh_indicators(services);
  if (services.withdraw_recording_notices) services.withdraw_recording_notices();
  if (stop_speaker_poller) stop_speaker_poller();
}

void SessionRun::queued(const session::Queued& queued) {
  auto& state = *services.state;
  state.processing_active->store(true);
  desktop_state::commands::set_status_text(*state.status_text, queued.job.stage);
  state.recording_active->store(false);
  if (services.start_processing_follow_up) services.start_processing_follow_up();
  refresh_indicators(services);
}

session::RecordingPlan recording_plan(const RecordingRequest& request, const CaptureContext& context,
                                      capture::CaptureIntent intent, const config::Config& config,
                                      std::string_view collector_warning) {
  session::RecordingPlan plan;
  plan.mode = request.mode;
  plan.intent = intent;
  // The start asked its question already: the session takes the consent as settled.
  plan.consent = recording_consent(request.mode, config);
  plan.start.call = context.call_app.has_value();
  plan.start.call_app = context.call_app;
  plan.request.title = request.title;
  plan.request.calendar_event = request.calendar_event;
  plan.collector_warning = std::string(collector_warning);
  return plan;
}

void take_held_line() {
  const auto held = jobs::note_drafts::load_draft(held_line_key);
  if (!held) return;
  const std::string_view line = base::text::trim_white_space(*held);
  // Sent with Enter just before the stop, the line is the last of the notes already.
  const auto notes = jobs::session_notes::read_notes();
  const bool sent = notes && base::text::trim_white_space(*notes).ends_with(line);
  if (!sent)
    if (auto added = jobs::session_notes::add_recording_note(line); !added)
      spdlog::warn("could not take the line the libreta held into the recording: {}", added.error().text());
  (void)jobs::note_drafts::save_draft(held_line_key, "");
}

session::RecordingHooks session_hooks(SessionRun& run) {
  const auto& services = run.services;
  session::RecordingHooks hooks;
  hooks.stop = services.state->recording_stop_requested;
  hooks.prepare = [](const fs::path&) -> session::SessionResult<std::optional<note::markdown::RecordingHealth>> {
    take_held_line();
    return std::nullopt;
  };
  hooks.claimed = [&run, &services](const fs::path& capture) {
    run.capture = capture;
    // A line an earlier recording's libreta held is that recording's, never this one's.
    (void)jobs::note_drafts::save_draft(held_line_key, "");
    // A capture an earlier session never finished is filed before it is recorded over;
    // whatever the repair leaves, the session keeps aside.
    if (services.repair_abandoned_capture)
      (void)services.repair_abandoned_capture(capture, base::data_dir() / base::data_files::abandoned_capture,
                                              run.config.output_dir);
  };
  hooks.discard = [discard = run.request.discard, capture = run.request.capture] {
    return discard && discard->take(capture);
  };
  hooks.kept_aside = [&run](const session::KeptAside& kept) { run.kept = kept.capture; };
  return hooks;
}

namespace {

// Something else holds the capture (another recording, a live transcript, a voice
// session, a sensitive meeting): a refusal, which its notice says and the status never
// keeps, as the start's door does with its own.
bool held_elsewhere(const session::SessionError& error) {
  using E = session::SessionError;
  const auto& v = error.value;
  if (const auto* claim = std::get_if<E::Claim>(&v))
    return std::holds_alternative<PidError::AlreadyRecording>(claim->error.value);
  return std::holds_alternative<E::LiveTranscriptActive>(v) || std::holds_alternative<E::DictationActive>(v) ||
         std::holds_alternative<E::VoiceActive>(v) || std::holds_alternative<E::SensitiveActive>(v);
}

void refused_or_not_started(const RecordingSessionServices& services, const session::SessionError& error,
                            const std::string& text) {
  if (held_elsewhere(error)) {
    refused(text);
  } else {
    not_started(services, text, "desktop_recording_start");
  }
}

}  // namespace

void report_not_started(const RecordingSessionServices& services, const RecordingRequest& request,
                        const session::SessionError& error) {
  auto& state = *services.state;
  if (std::holds_alternative<session::SessionError::SensitiveActive>(error.value)) {
    refused(error.text());
    notify(services, "Couldn\u2019t start recording", sensitive_meeting_notice());
    state.recording_starting->store(false);
    return;
  }
  if (const auto* pid = std::get_if<session::SessionError::Claim>(&error.value)) {
    say(fmt::format("Failed to create PID: {}", error.text()));
    refused_or_not_started(services, error, fmt::format("Could not start recording: {}", error.text()));
    const bool other = std::holds_alternative<PidError::AlreadyRecording>(pid->error.value);
    notify(services, "Couldn\u2019t start recording",
           other ? "Another recording is already running. Stop it first, then try again."
                 : "Something on this computer blocked it. Try again; if it keeps happening, restart Pellum.");
    reset_flags(services, request);
    return;
  }
  // A competing session, an earlier capture that could not be kept aside, a session file
  // (the consent record among them) that could not be saved: nothing was recorded.
  const std::string text = fmt::format("Could not start recording: {}", error.text());
  say(text);
  refused_or_not_started(services, error, text);
  notify(services, "Couldn\u2019t start recording", error.text());
  reset_flags(services, request);
}

namespace {

using namespace steps;

// What a failed capture left: kept by the program's filing (else beside itself, unless
// nothing was captured), published and noticed.
std::optional<fs::path> keep_failed(const SessionRun& run, const fs::path& capture, const CaptureError& failure) {
  const auto& services = run.services;
  services.state->recording_active->store(false);
  const bool empty = std::holds_alternative<CaptureError::EmptyRecording>(failure.value);
  const std::string error = failure.text();
  std::optional<fs::path> kept;
  if (services.preserve_failed_capture) {
    kept = services.preserve_failed_capture(capture, failure);
  } else if (!empty) {
    if (auto moved = session::keep_earlier_capture(capture); moved) kept = *moved;
  }
  if (kept) {
    const bool storage = std::holds_alternative<CaptureError::StorageRetiring>(failure.value);
    std::string detail = storage ? "Audio storage is still finishing. The original recording remains at this path; "
                                   "wait for storage to recover before retrying processing."
                                 : preserved_mode_text(run.request.mode);
    LatestOutput output{"preserved-capture", "Partial capture preserved", kept->string(),
                                       std::move(detail), std::nullopt};
    publish(services, output);
    post_capture_notice(services, output);
    say(fmt::format("Capture error: {}. Partial audio preserved at {}", error, kept->string()));
  } else {
    say(fmt::format("Capture error: {}", error));
    const std::string detail = fmt::format("Recording failed before processing: {}", error);
    base::logging::log_error("desktop_recording", "", detail);
    publish(services, LatestOutput{"error", "Recording failed", "", detail, std::nullopt});
  }
  return kept;
}

// Stopped before the microphone gave a sample: nothing was filed, and nothing is offered
// to retry or recover; the notice says so.
void report_nothing_recorded(const SessionRun& run, const CaptureError& failure) {
  const std::string detail = nothing_recorded_text(run.request.mode);
  say(fmt::format("Capture error: {}. Nothing was kept.", failure.text()));
  publish(run.services, LatestOutput{"empty", "Nothing recorded", "", detail, std::nullopt});
  notify(run.services, "Nothing recorded", detail);
}

// The queue refused the finished capture: where it was kept, or why nothing was.
void report_unqueued(const SessionRun& run, const std::string& error) {
  const auto& services = run.services;
  const std::string label(mode_label(run.request.mode));
  if (run.kept) {
    LatestOutput output{
        "preserved-capture", "Raw capture preserved", run.kept->string(),
        fmt::format("Failed to queue background processing. Raw {} capture preserved.", label), std::nullopt};
    publish(services, output);
    post_capture_notice(services, output);
    say(fmt::format("Queue error: {}. Raw audio preserved at {}", error, run.kept->string()));
    return;
  }
  say(fmt::format("Queue error: {}", error));
  const std::string detail = fmt::format("Recording finished, but queueing processing failed: {}", error);
  base::logging::log_error("desktop_recording", "", detail);
  publish(services, LatestOutput{"error", "Processing not started", "", detail, std::nullopt});
}

void microphone_path(const RecordingSessionServices& services, const RecordingRequest& request,
                     const CaptureContext& context, capture::CaptureIntent intent, const config::Config& config) {
  auto& state = *services.state;
  state.call_capture_health->set(std::nullopt);
  SessionRun run{services, request, context, config};
  const auto plan = recording_plan(request, context, intent, config, "desktop context collector unavailable for recording session");
  auto hooks = session_hooks(run);
  hooks.capturing = [&](const desktop_state::Flag& stop) -> std::expected<void, IoError> {
    run.started();
    say(fmt::format("{} started...", mode_label(request.mode)));
    if (config.live_transcript.recording_sidecar) run.mark_live_section();
    if (passive_enrollment(config, request.mode) && services.start_active_speaker_poller)
      run.stop_speaker_poller = services.start_active_speaker_poller(run.capture, stop);
    return {};
  };
  hooks.keep_failed = [&run](const fs::path& capture, const CaptureError& failure) {
    return keep_failed(run, capture, failure);
  };
  if (services.copy_capture_to_failed_captures) hooks.file_unqueued = services.copy_capture_to_failed_captures;

  auto ended = session::run_recording(plan, config, hooks);
  if (!ended && !run.capturing) {
    report_not_started(services, request, ended.error());
    return;
  }
  if (!ended) {
    const auto* failed = std::get_if<session::SessionError::Capture>(&ended.error().value);
    if (!failed) report_unqueued(run, ended.error().text());
    if (failed && std::holds_alternative<CaptureError::EmptyRecording>(failed->error.value))
      report_nothing_recorded(run, failed->error);
    run.end(true);
    return;
  }
  if (!*ended) {
    say(fmt::format("Discarded short {} capture.", mode_label(request.mode)));
    run.end(true);
    return;
  }
  run.queued(**ended);
  run.end(false);
}

}  // namespace

std::string nothing_recorded_text(storage::RecordingMode mode) {
  return fmt::format("The {} stopped before the microphone gave any sound, so there is nothing to keep.",
                     mode_label(mode));
}

std::string preserved_mode_text(storage::RecordingMode mode) {
  switch (mode) {
    case storage::RecordingMode::Meeting:
      return "Recording failed before processing, but the captured meeting audio was preserved.";
    case storage::RecordingMode::QuickThought:
      return "Recording failed before processing, but the quick thought audio was preserved.";
    case storage::RecordingMode::Dictation: return "Dictation failed, but the audio was preserved.";
    case storage::RecordingMode::LiveTranscript: return "Live transcript failed, but the audio was preserved.";
  }
  return "";
}

namespace {

// A recording of this process is under way: the attempt is refused before it touches
// anything the running one owns (its flags, its pending note, its call state).
bool refused_beside_own_recording(const RecordingSessionServices& services) {
  auto& state = *services.state;
  const auto owner = storage::pid::holder(storage::pid::recording_pid_path());
  const auto self = static_cast<std::uint32_t>(::getpid());
  if (!state.recording_active->load() && !(owner && owner->ours)) return false;
  const std::uint32_t shown = owner ? owner->pid : self;
  const std::string text = fmt::format("Could not start recording: already recording (PID: {})", shown);
  say(fmt::format("Failed to create PID: already recording (PID: {})", shown));
  refused(text);
  notify(services, "Couldn\u2019t start recording", "Another recording is already running. Stop it first, then try again.");
  state.recording_starting->store(false);
  return true;
}

}  // namespace

void run_recording_session(const RecordingSessionServices& services, RecordingRequest request) {
  auto& state = *services.state;
  if (refused_beside_own_recording(services)) return;
  if (!request.discard) request.discard = state.discard_capture;
  if (request.capture == 0) request.capture = request.discard->draw();
  // From here a discard of "the capture recording now" names this one.
  request.discard->begin(request.capture);
  if (services.release_dictation_microphone) services.release_dictation_microphone();
  CaptureContext context;
  context.mode = request.mode;
  context.title = request.title;
  context.calendar_event = request.calendar_event;
  context.pending_note = state.pending_note->with([](std::optional<std::string>& note) { return std::exchange(note, std::nullopt); });
  const auto current_call = services.current_call ? services.current_call() : std::nullopt;
  context.auto_record_app = state.auto_record_app->get();

  config::Config config = (services.settings ? services.settings : desktop_state::Settings::program())->load();
  if (request.language) config.transcription.language = request.language;
  (void)capture::auto_heal_missing_recording_device(config);
  if (request.mode == storage::RecordingMode::Meeting && services.detect_call_app)
    context.call_app = services.detect_call_app(current_call, context.auto_record_app, request.calendar_event, config);
  decide_and_record(services, request, context, config);
  request.discard->end(request.capture);
  reset_call_state(services);
}

void decide_and_record(const RecordingSessionServices& services, const RecordingRequest& request,
                       const CaptureContext& context, config::Config& config) {
  auto& state = *services.state;
  // A call with no output named records the one the user hears, and follows it.
  if (request.style == CaptureStyle::Call && capture::detect_loopback_device()) {
    auto& sources = config.recording.sources;
    if (!sources) sources = config::SourcesConfig{};
    if (!sources->call || base::text::trim(*sources->call).empty())
      sources->call = std::string(capture::system_audio_backend::default_output);
  }
  const bool helper = helper_usable(services);
  const auto intent = capture_intent(request.style);
  auto checks = capture::preflight_recording_with_native_call_capture(request.mode, intent, request.allow_degraded,
                                                                      helper, config);
  if (!checks) {
    const std::string text = checks.error().text();
    say(fmt::format("Recording preflight failed: {}", text));
    not_started(services, text, "desktop_recording_start");
    notify(services, "Recording blocked", text);
    reset_flags(services, request);
    return;
  }
  capture::call_end::clear_call_end();
  capture::call_end::recording_started();
  const bool native_route = helper && checks->intent == capture::CaptureIntent::Call;
  native_call_route().store(native_route);
  call_route().store(checks->intent == capture::CaptureIntent::Call);
  const bool native = native_route && helper_usable(services);
  if (context.auto_record_app && !native) {
    const std::string text = "Automatic recording requires native call capture. Open Pellum to check capture access.";
    not_started(services, text, "desktop_recording_start");
    notify(services, "Automatic recording did not start", text);
    state.recording_starting->store(false);
    return;
  }
  const bool route_only = checks->decision == capture::PreflightDecision::BlockedCallRoute;
  if (checks->blocking_message && !(native && route_only)) {
    say(fmt::format("Recording preflight blocked: {}", *checks->blocking_message));
    not_started(services, *checks->blocking_message, "desktop_recording_start");
    notify(services, "Recording blocked", *checks->blocking_message);
    reset_flags(services, request);
    return;
  }
  for (const auto& warning : checks->warnings) say(fmt::format("[orvane] {}", warning));
  if (native) {
    auto recorded = record_capture(services, request, context, config);
    if (recorded) return;
    // Only the helper that could not start leaves the microphone to try: any other
    // refusal would refuse it too.
    const bool helper_failed = std::holds_alternative<session::SessionError::RecorderNotStarted>(recorded.error().value);
    if (!helper_failed && !context.auto_record_app) {
      report_not_started(services, request, recorded.error());
      return;
    }
    const std::string failure = recorded.error().text();
    if (context.auto_record_app) {
      const std::string text = fmt::format("Automatic native call recording failed: {}", failure);
      not_started(services, text, "desktop_recording_start");
      say(fmt::format("[recording] {}", text));
      notify(services, "Pellum didn\u2019t start recording this call",
             "Start it from the tray, or open Pellum to see what to fix.");
      state.recording_starting->store(false);
      state.recording_active->store(false);
      return;
    }
    say(fmt::format("Native call recording unavailable, falling back: {}", failure));
    base::logging::log_error("desktop_native_call_start", "",
                             fmt::format("native call recording unavailable, falling back: {}", failure));
    if (checks->blocking_message) {
      not_started(services, fmt::format("{}\n\nNative call capture failed: {}", *checks->blocking_message, failure),
                  "desktop_recording_start");
      say(fmt::format("[recording] native call capture failed: {}", failure));
      notify(services, "Recording blocked", *checks->blocking_message);
      reset_flags(services, request);
      return;
    }
  }
  microphone_path(services, request, context, checks->intent, config);
}

}  // namespace orvane::desktop_recording::commands
