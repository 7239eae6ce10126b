// The palette's actions over the application's services: recording, live transcript,
// sensitive meetings, dictation, the library's folders, searches and reports. The
// current meeting's actions are in meeting_actions.cpp.
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"


#include <ctime>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"
#include "palette_actions.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {

namespace {

using capture::CaptureIntent;
using capture::PreflightDecision;

PaletteOutcome ok() { return {}; }

PaletteOutcome with(std::string kind, std::string_view key, json::Json value) {
  PaletteOutcome outcome{std::move(kind)};
  outcome.fields[std::string(key)] = std::move(value);
  return outcome;
}

// A core search's records as the palette answers them, or its error.
template <class Found>
Value as_json(const Found& found) {
  if (!found) return std::unexpected(PaletteError(found.error()));
  return json::write(*found);
}

Outcome done(const std::function<Done()>& service, std::string_view action) {
  if (!service) return std::unexpected(unavailable(action));
  if (auto did = service(); !did) return std::unexpected(std::move(did.error()));
  return ok();
}

Outcome message(const std::function<Message()>& service, std::string_view action, std::string kind) {
  if (!service) return std::unexpected(unavailable(action));
  auto said = service();
  if (!said) return std::unexpected(std::move(said.error()));
  return with(std::move(kind), "detail", std::move(*said));
}

std::expected<capture::CallCapturePreflight, PaletteError> preflight(const PaletteServices& s, bool helper,
                                                                     const config::Config& config) {
  if (s.preflight) return s.preflight(helper, config);
  auto plan = capture::preflight_recording_with_native_call_capture(storage::RecordingMode::Meeting, std::nullopt,
                                                                    false, helper, config);
  if (!plan) return std::unexpected(PaletteError::Refused{plan.error().text()});
  return std::move(*plan);
}

Outcome start_recording(const PaletteServices& s) {
  const auto helper = [&s] { return s.native_call_helper && s.native_call_helper(); };
  auto plan = preflight(s, helper(), load_config(s));
  if (!plan) return step_failed("preflight failed", plan.error());
  if (plan->blocking_message) {
    // A call without a recognised system-audio route is still recorded when the native
    // call helper can take the call's audio itself.
    const bool helper_takes_call =
        plan->intent == CaptureIntent::Call && plan->decision == PreflightDecision::BlockedCallRoute && helper();
    if (!helper_takes_call) return std::unexpected(PaletteError::RecordingBlocked{*plan->blocking_message});
  }
  if (!s.start_recording) return std::unexpected(unavailable("Recording"));
  auto started = s.start_recording();
  if (!started) return std::unexpected(std::move(started.error()));
  if (*started) {
    if (s.show_main_window) s.show_main_window();
    if (s.emit)
      s.emit(desktop_recording::commands::consent_required_event,
             desktop_recording::commands::consent_required_payload(**started, {}));
  }
  return ok();
}

Outcome stop_recording(const PaletteServices& s) {
  if (!s.stop_recording) return std::unexpected(unavailable("Stopping a recording"));
  if (auto stopped = s.stop_recording(); !stopped) return std::unexpected(std::move(stopped.error()));
  if (s.refresh_capture_indicators) s.refresh_capture_indicators();
  return ok();
}

Outcome add_note(const PaletteServices& s, const std::optional<std::string>& text) {
  const std::string note = text.value_or("");
  if (base::text::trim(note).empty()) return std::unexpected(PaletteError::EmptyNote{});
  Message line;
  if (s.add_note) {
    line = s.add_note(note);
  } else if (auto added = jobs::session_notes::add_note(note)) {
    line = std::move(*added);
  } else {
    line = std::unexpected(PaletteError::NoteNotAdded{std::move(added.error())});
  }
  if (!line) return std::unexpected(std::move(line.error()));
  return with("note-added", "line", std::move(*line));
}

Outcome read_live_transcript(const PaletteServices& s) {
  if (s.read_live_transcript) {
    auto lines = s.read_live_transcript();
    if (!lines) return std::unexpected(std::move(lines.error()));
    return with("live-lines", "lines", std::move(*lines));
  }
  auto lines = live::live_transcript::read_since_line(0);
  if (!lines) return std::unexpected(PaletteError::LiveTranscriptNotRead{std::move(lines.error())});
  return with("live-lines", "lines", json::write(*lines));
}

Value search(const PaletteServices& s, std::string_view query, const config::Config& config,
             const std::optional<std::string>& since) {
  if (s.search) return s.search(query, config, since);
  search::SearchFilters filters;
  filters.since = since;
  return as_json(search::search_with_mode(query, config, filters, search::SearchMode::Auto));
}

Done open_path(const PaletteServices& s, const fs::path& path) {
  if (!s.open_path) return std::unexpected(unavailable("Opening files"));
  return s.open_path(path);
}

}  // namespace

Done open_meeting(const PaletteServices& s, const fs::path& note) {
  if (auto valid = jobs::new_note::validate_meeting_path(note, load_config(s).output_dir); !valid)
    return std::unexpected(PaletteError::MeetingPath{std::move(valid.error())});
  if (!s.open_meeting) return std::unexpected(unavailable("Opening meetings"));
  return s.open_meeting(note);
}

namespace {

// The first meeting listed since `since` (all when none), opened.
Outcome open_latest(const PaletteServices& s, const std::optional<std::string>& since, std::string_view listing) {
  auto hits = search(s, "", load_config(s), since);
  if (!hits) return step_failed(listing, hits.error());
  if (!hits->is_array() || hits->empty() || !(*hits)[0].contains("path") || !(*hits)[0]["path"].is_string())
    return std::unexpected(PaletteError::NoMeetings{since.has_value()});
  const std::string path = (*hits)[0]["path"].get<std::string>();
  if (auto opened = open_meeting(s, path); !opened) return std::unexpected(std::move(opened.error()));
  return with("meeting-opened", "path", path);
}

Outcome open_latest_today(const PaletteServices& s) {
  const auto midnight = local_midnight_rfc3339(s.now ? s.now() : std::chrono::system_clock::now());
  if (!midnight) return std::unexpected(PaletteError::AmbiguousMidnight{});
  return open_latest(s, midnight, "list today's meetings");
}

Outcome open_folder(const PaletteServices& s, const fs::path& folder) {
  if (auto opened = open_path(s, folder); !opened) return std::unexpected(std::move(opened.error()));
  return ok();
}

Outcome open_assistant_workspace(const PaletteServices& s) {
  const config::Config config = load_config(s);
  if (s.ensure_workspace) {
    auto workspace = s.ensure_workspace(config);
    if (!workspace) return step_failed("create assistant workspace", workspace.error());
    return open_folder(s, *workspace);
  }
  auto workspace = desktop_main::assistant::ensure_workspace(config);
  if (!workspace) return step_failed("create assistant workspace", PaletteError::Refused{workspace.error().text()});
  return open_folder(s, *workspace);
}

Outcome upcoming(const PaletteServices& s) {
  if (!s.upcoming_meetings) return std::unexpected(unavailable("Upcoming meetings"));
  auto events = s.upcoming_meetings();
  if (!events) return std::unexpected(std::move(events.error()));
  return with("upcoming", "events", std::move(*events));
}

// A failed search answers no results rather than an error.
Outcome search_transcripts(const PaletteServices& s, const std::optional<std::string>& query) {
  auto hits = search(s, query.value_or(""), load_config(s), std::nullopt);
  return with("search-results", "results", hits && hits->is_array() ? std::move(*hits) : json::Json::array());
}

Outcome research(const PaletteServices& s, const std::optional<std::string>& query) {
  if (!query) return std::unexpected(PaletteError::NoQuery{});
  if (base::text::trim(*query).empty()) return std::unexpected(PaletteError::EmptyQuery{});
  const config::Config config = load_config(s);
  auto report = s.research ? s.research(*query, config) : as_json(search::cross_meeting_research(*query, config, {}));
  if (!report) return step_failed("research", report.error());
  return with("research", "report", std::move(*report));
}

Outcome open_action_items(const PaletteServices& s) {
  const config::Config config = load_config(s);
  auto items = s.open_action_items ? s.open_action_items(config)
                                   : as_json(search::find_open_actions(config, std::nullopt, false));
  if (!items) return step_failed("find open actions", items.error());
  return with("actions", "actions", std::move(*items));
}

Outcome recent_decisions(const PaletteServices& s) {
  const config::Config config = load_config(s);
  search::SearchFilters filters;
  filters.intent_kind = note::markdown::IntentKind::Decision;
  auto decisions =
      s.recent_decisions ? s.recent_decisions(config) : as_json(search::search_intents("", config, filters));
  if (!decisions) return step_failed("search decisions", decisions.error());
  return with("decisions", "decisions", std::move(*decisions));
}

}  // namespace

PaletteError unavailable(std::string_view action) { return PaletteError::NoService{std::string(action)}; }

std::unexpected<PaletteError> step_failed(std::string_view step, const PaletteError& why) {
  return std::unexpected<PaletteError>(PaletteError::StepFailed{std::string(step), why.text()});
}

config::Config load_config(const PaletteServices& services) {
  return (services.settings ? services.settings : desktop_state::Settings::program())->load();
}

json::Json outcome_json(const PaletteOutcome& outcome) {
  json::Json out = json::Json::object();
  out["kind"] = outcome.kind;
  for (const auto& [key, value] : outcome.fields.items()) out[key] = value;
  return out;
}

agents_import::palette::AppFlags app_flags(const desktop_state::AppState& s) {
  return {s.recording_active->load(), s.recording_stop_requested->load(), s.processing_active->load(),
          s.live_transcript_active->load(), s.dictation_active->load()};
}

std::optional<std::string> local_midnight_rfc3339(std::chrono::system_clock::time_point now) {
  const base::timefmt::DateTime today = base::timefmt::to_local(now);
  // Both readings of the wall clock: a midnight the zone skips reads as neither, one
  // it repeats reads as both.
  std::optional<std::time_t> found;
  int readings = 0;
  for (const int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = today.year - 1900;
    tm.tm_mon = today.month - 1;
    tm.tm_mday = today.day;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &back) == nullptr) continue;
    const bool midnight = back.tm_year == today.year - 1900 && back.tm_mon == today.month - 1 &&
                          back.tm_mday == today.day && back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0;
    if (!midnight || (found && *found == t)) continue;
    found = t;
    ++readings;
  }
  if (readings != 1) return std::nullopt;
  return base::timefmt::rfc3339_local(std::chrono::system_clock::from_time_t(*found));
}

std::expected<PaletteOutcome, PaletteError> dispatch_action(const PaletteServices& s, const PaletteUiContext& context,
                                                            const ActionId& action) {
  const auto& payload = action.payload;
  switch (action.action) {
    case Action::StartRecording: return start_recording(s);
    case Action::StopRecording: return stop_recording(s);
    case Action::AddNote: return add_note(s, payload);
    case Action::StartLiveTranscript: return done(s.start_live_transcript, "The live transcript");
    case Action::StopLiveTranscript: return done(s.stop_live_transcript, "The live transcript");
    case Action::ReadLiveTranscript: return read_live_transcript(s);
    case Action::StartSensitiveMeeting: return done(s.start_sensitive_meeting, "A sensitive meeting");
    case Action::StopSensitiveMeeting: return done(s.stop_sensitive_meeting, "A sensitive meeting");
    case Action::StartDictation: return done(s.start_dictation, "Dictation");
    case Action::StopDictation: return message(s.stop_dictation, "Dictation", "dictation-stopped");
    case Action::CopyLastDictation:
      return message(s.copy_last_dictation, "Copying the last dictation", "dictation-recovery");
    case Action::PasteLastDictation:
      return message(s.paste_last_dictation, "Pasting the last dictation", "dictation-recovery");
    case Action::RestoreRawLastDictation:
      return message(s.restore_raw_last_dictation, "Restoring the last dictation", "dictation-recovery");
    case Action::ReprocessLastDictation:
      return message(s.reprocess_last_dictation, "Reprocessing the last dictation", "dictation-recovery");
    case Action::NewNote:
      if (!s.new_note) return std::unexpected(unavailable("A new note"));
      s.new_note();
      return ok();
    case Action::OpenLatestMeeting: return open_latest(s, std::nullopt, "list meetings");
    case Action::OpenLatestMeetingFromToday: return open_latest_today(s);
    case Action::OpenMeetingsFolder: return open_folder(s, load_config(s).output_dir);
    case Action::OpenMemosFolder: return open_folder(s, load_config(s).output_dir / "memos");
    case Action::OpenAssistantWorkspace: return open_assistant_workspace(s);
    case Action::ShowUpcomingMeetings: return upcoming(s);
    case Action::SearchTranscripts: return search_transcripts(s, payload);
    case Action::ResearchTopic: return research(s, payload);
    case Action::FindOpenActionItems: return open_action_items(s);
    case Action::FindRecentDecisions: return recent_decisions(s);
    case Action::CopyMeetingMarkdown: return copy_meeting_markdown(s, context);
    case Action::CreateDebriefDraftFromCurrentMeeting: return create_debrief_draft(s, context);
    case Action::ConfirmCurrentSpeaker: return confirm_current_speaker(s, context, payload);
    case Action::RenameCurrentMeeting: return rename_current_meeting(s, context, payload);
    case Action::OpenConsole:
      if (!s.open_console) return std::unexpected(unavailable("The console"));
      s.open_console();
      return ok();
  }
  return std::unexpected(PaletteError::UnknownAction{});
}

}  // namespace orvane::desktop_shortcuts::palette_dispatch
