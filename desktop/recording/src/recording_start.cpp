// The recording starts: the pages' command, the guarded start, the quick-thought key's
// start and the worker thread they hand the recording to.
#include "orvane/desktop_recording/recording_start.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/json/record.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_start_errors.hpp"
#include "orvane/desktop_state/activation_state.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::QuickThoughtHold;

namespace {

using desktop_calls::call_capture::ErrorContext;
using storage::RecordingMode;

std::atomic<bool> call_origin_flag{false};

constexpr std::string_view invalid_fields =
    "The selected calendar event has invalid or oversized fields. Refresh the calendar and select it again.";

// No character below U+0020, none from U+007F to U+009F (in UTF-8, C2 80 to C2 9F).
bool clean(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool bounded(std::string_view text, std::size_t limit) { return text.size() <= limit && clean(text); }

bool fields_within_bounds(const calendar::CalendarEvent& e) {
  if (!bounded(e.title, 512) || base::text::trim_white_space(base::text::to_valid_utf8(e.title)).empty())
    return false;
  if (!bounded(e.id, 1024) || !bounded(e.calendar_id, 1024) || !bounded(e.calendar_name, 512) ||
      !bounded(e.account, 320))
    return false;
  if (e.attendees.size() > 128) return false;
  for (const std::string& attendee : e.attendees)
    if (!bounded(attendee, 320)) return false;
  if (e.url && !bounded(*e.url, 2048)) return false;
  return bounded(e.start, 64) && bounded(e.end, 64);
}

bool before(const base::timefmt::DateTime& a, const base::timefmt::DateTime& b) {
  const auto sa = base::timefmt::unix_seconds(a);
  const auto sb = base::timefmt::unix_seconds(b);
  return sa < sb || (sa == sb && a.nanosecond < b.nanosecond);
}

UserError start_error(std::string_view text) {
  return recording_user_error(text, ErrorContext::Start, "recording_start");
}

nlohmann::json style_name(CaptureStyle style) {
  switch (style) {
    case CaptureStyle::Memo:
      return "memo";
    case CaptureStyle::Room:
      return "room";
    case CaptureStyle::Call:
      return "call";
    case CaptureStyle::Auto:
      break;
  }
  return nullptr;
}

config::Config load(const RecordingStartServices& s) { return s.settings->load(); }

void log_requested(const desktop_state::AppState& state, RecordingMode mode, CaptureStyle style,
                   const std::optional<std::string>& source) {
  nlohmann::json extra;
  extra["action"] = "requested";
  extra["mode"] = std::string(storage::recording_mode_name(mode));
  extra["intent"] = style_name(style);
  extra["source"] = source ? nlohmann::json(*source) : nlohmann::json(nullptr);
  extra["recording_active"] = state.recording_active->load() || desktop_main::commands::live_recording_owner();
  extra["starting"] = state.recording_starting->load();
  base::logging::log_step("desktop_recording_start", "", 0, std::move(extra));
}

void spawn_detached(const RecordingStartServices& s, std::function<void()> body, bool& spawned) {
  if (s.spawn) {
    spawned = s.spawn(std::move(body));
    return;
  }
  try {
    std::thread(std::move(body)).detach();
    spawned = true;
  } catch (const std::system_error&) {
    spawned = false;
  }
}

// The guarded start's steps after the blocker: the consent (meetings), the capture
// gate, the worker.
std::expected<std::optional<WorkerDone>, RecordingError> guarded_after_blocker(desktop_state::AppState& state,
                                                                               const GuardedStart& start,
                                                                               const RecordingStartServices& s) {
  if (start.mode == RecordingMode::Meeting) {
    if (auto disclosure = consent_disclosure(start.mode, load(s), false)) {
      StartArguments asked;
      asked.mode = std::string(storage::recording_mode_name(start.mode));
      if (start.style != CaptureStyle::Auto) asked.intent = style_name(start.style).get<std::string>();
      asked.allow_degraded = start.allow_degraded;
      asked.title = start.title;
      asked.language = start.language;
      ask_consent_in_main_window(s, *disclosure, asked);
      return std::optional<WorkerDone>();
    }
  }
  if (s.capture_gate) {
    if (auto refused = s.capture_gate())
      return std::unexpected(RecordingError::Refused{log_recording_refused(std::move(*refused))});
  }
  RecordingRequest request;
  request.mode = start.mode;
  request.style = start.style;
  request.allow_degraded = start.allow_degraded;
  request.title = start.title;
  request.language = start.language;
  request.quick_thought_hold = start.quick_thought_hold;
  request.discard = start.discard;
  request.capture = start.capture;
  auto done = spawn_recording_worker(state, std::move(request), s);
  if (!done) {
    log_recording_not_started(state, done.error().text());
    return std::unexpected(std::move(done.error()));
  }
  return std::optional<WorkerDone>(std::move(*done));
}

}  // namespace

std::optional<CaptureStyle> parse_capture_style(std::string_view text) {
  if (text == "auto") return CaptureStyle::Auto;
  if (text == "memo") return CaptureStyle::Memo;
  if (text == "room") return CaptureStyle::Room;
  if (text == "call") return CaptureStyle::Call;
  return std::nullopt;
}

nlohmann::ordered_json start_outcome_json(const StartOutcome& outcome) {
  if (!outcome.disclosure) return {{"status", "started"}};
  return {{"status", "consentRequired"}, {"disclosure", *outcome.disclosure}};
}

std::string consent_required_payload(std::string_view disclosure, const StartArguments& start) {
  nlohmann::ordered_json payload{{"disclosure", disclosure}};
  const auto put = [&](const char* key, const auto& value) {
    if (value) payload[key] = *value;
  };
  put("mode", start.mode);
  put("intent", start.intent);
  put("allowDegraded", start.allow_degraded);
  put("title", start.title);
  put("language", start.language);
  put("source", start.source);
  if (start.calendar_event) payload["calendarEvent"] = json::write(*start.calendar_event);
  put("origin", start.origin);
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ask_consent_in_main_window(const RecordingStartServices& s, std::string_view disclosure,
                                const StartArguments& start) {
  if (s.show_main_window) s.show_main_window();
  if (s.emit_to_all) s.emit_to_all(consent_required_event, consent_required_payload(disclosure, start));
}

std::optional<std::string> check_calendar_event(const calendar::CalendarEvent& event) {
  if (!fields_within_bounds(event)) return std::string(invalid_fields);
  auto start = base::timefmt::parse_rfc3339(event.start);
  if (!start)
    return std::string(
        "The selected calendar event needs a valid start time. Refresh the calendar and select it again.");
  auto end = base::timefmt::parse_rfc3339(event.end);
  if (!end) return std::string("The selected calendar event needs a valid end time.");
  if (before(*end, *start)) return std::string("The selected calendar event ends before it starts.");
  return std::nullopt;
}

std::expected<StartOutcome, UserError> start_recording(desktop_state::AppState& state, const StartArguments& args,
                                                       const RecordingStartServices& s) {
  if (args.calendar_event) {
    if (auto invalid = check_calendar_event(*args.calendar_event))
      return std::unexpected(desktop_main::google_calendar::calendar_user_error(*invalid));
  }
  RecordingMode mode = RecordingMode::Meeting;
  if (args.mode && *args.mode == "quick-thought") {
    mode = RecordingMode::QuickThought;
  } else if (args.mode && *args.mode != "meeting") {
    return std::unexpected(
        start_error(fmt::format("Unsupported recording mode: {}. Use 'meeting' or 'quick-thought'.", *args.mode)));
  }
  CaptureStyle style = CaptureStyle::Auto;
  if (args.intent) {
    auto parsed = parse_capture_style(*args.intent);
    if (!parsed)
      return std::unexpected(
          start_error(fmt::format("Unsupported recording intent: {}. Use auto, memo, room, or call.", *args.intent)));
    style = *parsed;
  }
  const bool from_call_detect = args.source == "call_detect";
  if (from_call_detect && style == CaptureStyle::Auto) style = CaptureStyle::Call;
  log_requested(state, mode, style, args.source);

  // Nothing shared changes before this: a recording already running keeps its flags.
  if (auto blocked = shortcut_manager::recording_blocker(state))
    return std::unexpected(start_error(log_recording_refused(std::move(*blocked))));
  if (auto disclosure = consent_disclosure(mode, load(s), args.consent_confirmed.value_or(false)))
    return StartOutcome{std::move(disclosure)};
  if (s.capture_gate) {
    if (auto refused = s.capture_gate())
      return std::unexpected(start_error(log_recording_refused(std::move(*refused))));
  }

  const bool was_from_call = state.started_from_call->exchange(from_call_detect);
  const bool was_dismissed = state.call_end_dismissed->exchange(false);
  const bool was_watching = state.call_end_watch->exchange(true);
  const bool was_counting = state.call_end_countdown_running->exchange(false);
  RecordingRequest request;
  request.mode = mode;
  request.style = style;
  request.allow_degraded = args.allow_degraded.value_or(false);
  request.title = args.title;
  request.language = args.language;
  request.calendar_event = args.calendar_event;
  request.started_from_call_origin = args.origin == "call";
  auto done = spawn_recording_worker(state, std::move(request), s);
  if (!done) {
    // Only what this start set goes back.
    state.started_from_call->store(was_from_call);
    state.call_end_dismissed->store(was_dismissed);
    state.call_end_watch->store(was_watching);
    state.call_end_countdown_running->store(was_counting);
    return std::unexpected(start_error(log_recording_not_started(state, done.error().text())));
  }
  if (s.clear_call_end_notice) s.clear_call_end_notice();
  return StartOutcome{};
}

std::expected<std::optional<WorkerDone>, RecordingError> guarded_recording_start_watched(
    desktop_state::AppState& state, const GuardedStart& start, const RecordingStartServices& s) {
  // Ownership first: a second start must not touch the running recording's state.
  if (auto blocked = shortcut_manager::recording_blocker(state))
    return std::unexpected(RecordingError::Refused{log_recording_refused(std::move(*blocked))});
  return guarded_after_blocker(state, start, s);
}

std::expected<bool, RecordingError> guarded_recording_start(desktop_state::AppState& state, const GuardedStart& start,
                                                            const RecordingStartServices& s) {
  auto started = guarded_recording_start_watched(state, start, s);
  if (!started) return std::unexpected(std::move(started.error()));
  return !started->has_value();
}

std::expected<bool, RecordingError> start_quick_thought_from_hotkey(desktop_state::AppState& state,
                                                                    QuickThoughtHold::PressKind kind,
                                                                    std::chrono::steady_clock::time_point now,
                                                                    const RecordingStartServices& s,
                                                                    std::optional<std::uint64_t> press) {
  if (auto blocked = shortcut_manager::recording_blocker(state))
    return std::unexpected(RecordingError::Refused{log_recording_refused(std::move(*blocked))});
  // Drawn before the worker exists: a release that comes before the capture begins still
  // names this capture, and no other.
  const std::uint64_t capture = state.discard_capture->draw();
  const auto before_start =
      state.quick_thought_hold->with([&](QuickThoughtHold& hold) -> std::optional<QuickThoughtHold> {
        // Under the lock the release takes: a hold let go by now is no hold to start.
        if (press && (!hold.held || hold.generation != *press)) return std::nullopt;
        QuickThoughtHold was = hold;
        hold.press_kind = kind;
        hold.start_instant = now;
        hold.capture = capture;
        hold.capturing = hold.stop_at_start = hold.discard_at_start = false;
        return was;
      });
  if (!before_start) return std::unexpected(RecordingError::KeyLetGo{});
  GuardedStart start;
  start.mode = RecordingMode::QuickThought;
  start.style = CaptureStyle::Memo;
  start.quick_thought_hold = state.quick_thought_hold;
  start.discard = state.discard_capture;
  start.capture = capture;
  auto started = guarded_after_blocker(state, start, s);
  if (started) return !started->has_value();
  state.quick_thought_hold->with([&](QuickThoughtHold& hold) {
    hold.press_kind = before_start->press_kind;
    hold.start_instant = before_start->start_instant;
    hold.capture = before_start->capture;
    hold.capturing = before_start->capturing;
    hold.stop_at_start = before_start->stop_at_start;
    hold.discard_at_start = before_start->discard_at_start;
  });
  return std::unexpected(std::move(started.error()));
}

std::expected<WorkerDone, RecordingError> spawn_recording_worker(desktop_state::AppState& state,
                                                                 RecordingRequest request,
                                                                 const RecordingStartServices& s) {
  // The capture gate's claim ends with a start that never began.
  if (!s.run_session) {
    state.recording_starting->store(false);
    return std::unexpected(RecordingError::NoSessionService{});
  }
  const bool was_call_origin = call_origin_flag.exchange(request.started_from_call_origin);
  if (!request.discard && request.mode == RecordingMode::Meeting) request.discard = state.discard_capture;
  if (request.capture == 0) request.capture = state.discard_capture->draw();
  if (request.mode == RecordingMode::Meeting && s.prepare_recording_note) {
    const bool note_pending = state.pending_note->get().has_value();
    s.prepare_recording_note(request.started_from_call_origin, note_pending, request.title, request.calendar_event);
  }
  desktop_state::commands::record_first_recording(
      *state.activation, s.activation_file ? s.activation_file() : desktop_state::commands::activation_state_path(),
      base::timefmt::Clock::now());
  auto done = std::make_shared<std::atomic<bool>>(false);
  bool spawned = false;
  spawn_detached(
      s,
      [run = s.run_session, refresh = s.refresh_capture_indicators, request = std::move(request), done]() mutable {
        run(std::move(request));
        done->store(true);
        if (refresh) refresh();
      },
      spawned);
  if (!spawned) {
    call_origin_flag.store(was_call_origin);
    state.recording_starting->store(false);
    return std::unexpected(RecordingError::WorkerNotStarted{});
  }
  return done;
}

bool started_from_call_origin() { return call_origin_flag.load(); }

std::string log_recording_refused(std::string message) {
  base::logging::log_error("desktop_recording_start", "", message);
  return message;
}

std::string log_recording_not_started(desktop_state::AppState& state, std::string message) {
  desktop_state::commands::remember_last_capture(
      *state.latest_output, desktop_state::LatestOutput{"error", "Recording not started", "", message, std::nullopt});
  return log_recording_refused(std::move(message));
}

nlohmann::ordered_json record_note_outcome_json(const RecordNoteOutcome& outcome) {
  switch (outcome.status) {
    case RecordNoteOutcome::Status::Started:
      return {{"status", "started"}, {"callAudio", json::enum_form(outcome.call_audio)}};
    case RecordNoteOutcome::Status::NeedsMicrophone:
      return {{"status", "needsMicrophone"}, {"canAsk", outcome.can_ask}};
    case RecordNoteOutcome::Status::ConsentRequired:
      return {{"status", "consentRequired"}, {"disclosure", outcome.disclosure}};
    case RecordNoteOutcome::Status::AlreadyRecording:
      break;
  }
  return {{"status", "alreadyRecording"}};
}

}  // namespace orvane::desktop_recording::commands
