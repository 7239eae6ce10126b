// The note commands over the note module and the drafts folder; the file work of the
// two asynchronous ones goes to the blocking pool.
#include "orvane/desktop_library/note_commands.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/note_inputs.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_start_errors.hpp"
#include "orvane/jobs/note_drafts.hpp"

namespace orvane::desktop_library {

using desktop_main::commands::NoteSettings;
using desktop_state::CallAudioState;

namespace dd = desktop_dispatch;

namespace commands {

namespace {

UserError logged(std::string_view code, std::string_view detail, const std::string& step) {
  UserError error = UserError::make(code, std::nullopt, detail);
  error.log(step);
  return error;
}

UserError unlogged(std::string_view code, std::string_view detail) {
  return UserError::make(code, std::nullopt, detail);
}

// The settings for one command; the note module reads the folders from them.

}  // namespace

UserError note_user_error(const jobs::new_note::NoteError& error) {
  using E = jobs::new_note::NoteError;
  return std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, E::NotFound>)
          return unlogged("note.not_found", "That note isn't in your Library anymore.");
        else if constexpr (std::is_same_v<K, E::NotANote>)
          return unlogged("note.not_a_note", "Only notes written in Pellum can be edited here.");
        else if constexpr (std::is_same_v<K, E::Changed>)
          return unlogged("note.changed", "This note changed in another window. Reopen it to see the latest version.");
        else if constexpr (std::is_same_v<K, E::TooLarge>)
          return unlogged("note.too_large", "This note is too long to save.");
        else
          return unlogged("note.save_failed", error.text());
      },
      error.value);
}

UserError note_error_to_user_error(const jobs::new_note::NoteError& error, const std::string& step) {
  UserError user = note_user_error(error);
  user.log(step);
  return user;
}

std::expected<std::string, UserError> create_note(const desktop_state::Settings& settings,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<jobs::new_note::NoteEvent>& event) {
  auto created = jobs::new_note::create(settings.load(), title.value_or(""), event);
  if (!created) return std::unexpected(note_error_to_user_error(created.error(), "note.create"));
  return base::text::to_valid_utf8(created->string());
}

std::expected<void, UserError> save_note(const desktop_state::Settings& settings, const std::filesystem::path& note,
                                         const jobs::new_note::NoteChanges& changes) {
  auto saved = jobs::new_note::save(settings.load(), note, changes);
  if (!saved) return std::unexpected(note_error_to_user_error(saved.error(), "note.save"));
  return {};
}

std::expected<void, UserError> set_note_settings(const desktop_state::Settings& settings,
                                                 const NoteSettings& choice) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(logged("calls.save_failed", config.error().message(), "note.settings"));
  config->ui.new_note_records = choice.new_note_records;
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(logged("calls.save_failed", saved.error().text(), "note.settings"));
  return {};
}

std::expected<desktop_recording::commands::RecordNoteOutcome, UserError> record_note(
    desktop_state::AppState& state, const std::filesystem::path& note, const RecordNoteServices& services,
    bool consent_confirmed) {
  using Outcome = desktop_recording::commands::RecordNoteOutcome;
  const desktop_recording::commands::RecordingStartServices& start = services.start;
  const auto load_settings = [&start] { return start.settings->load(); };
  if (auto checked = jobs::new_note::for_recording(load_settings(), note); !checked)
    return std::unexpected(note_error_to_user_error(checked.error(), "note.record"));
  if (state.recording_active->load() || state.recording_starting->load() ||
      desktop_main::commands::live_recording_owner())
    return Outcome{Outcome::Status::AlreadyRecording};
  // What else holds the capture refuses it as every other start is refused.
  if (auto blocked = desktop_recording::shortcut_manager::recording_blocker(state))
    return std::unexpected(desktop_recording::commands::recording_user_error(
        desktop_recording::commands::log_recording_refused(std::move(*blocked)),
        desktop_calls::call_capture::ErrorContext::Start, "recording_start"));
  if (auto disclosure =
          desktop_recording::commands::consent_disclosure(storage::RecordingMode::Meeting, load_settings(), consent_confirmed))
    return Outcome{Outcome::Status::ConsentRequired, CallAudioState::Unavailable, false, std::move(*disclosure)};
  const CallAudioState call_audio =
      services.call_audio ? services.call_audio() : CallAudioState::Unavailable;
  switch (services.microphone ? services.microphone() : MicrophoneAccess::Authorized) {
    case MicrophoneAccess::NotDetermined:
      return Outcome{Outcome::Status::NeedsMicrophone, CallAudioState::Unavailable, true};
    case MicrophoneAccess::Denied:
      return Outcome{Outcome::Status::NeedsMicrophone, CallAudioState::Unavailable, false};
    case MicrophoneAccess::Authorized:
      break;
  }
  if (start.capture_gate) {
    if (auto refused = start.capture_gate())
      return std::unexpected(desktop_recording::commands::recording_user_error(
          desktop_recording::commands::log_recording_refused(std::move(*refused)),
          desktop_calls::call_capture::ErrorContext::Start, "recording_start"));
  }
  // As a plain meeting recording starts: not from call detection, the call's end watched.
  const bool was_from_call = state.started_from_call->exchange(false);
  const bool was_dismissed = state.call_end_dismissed->exchange(false);
  const bool was_watching = state.call_end_watch->exchange(true);
  const bool was_counting = state.call_end_countdown_running->exchange(false);
  const auto put_back = [&] {
    state.started_from_call->store(was_from_call);
    state.call_end_dismissed->store(was_dismissed);
    state.call_end_watch->store(was_watching);
    state.call_end_countdown_running->store(was_counting);
    // The gate's claim ends with a start that never began.
    state.recording_starting->store(false);
  };
  if (start.clear_call_end_notice) start.clear_call_end_notice();
  // The note may have changed while the gate was asked.
  auto checked = jobs::new_note::for_recording(load_settings(), note);
  if (!checked) {
    put_back();
    return std::unexpected(note_user_error(checked.error()));
  }
  const std::optional<std::string> was_pending = state.pending_note->with(
      [&](std::optional<std::string>& pending) { return std::exchange(pending, note.string()); });
  desktop_recording::commands::RecordingRequest request;
  request.mode = storage::RecordingMode::Meeting;
  request.style = call_audio == CallAudioState::On ? desktop_recording::commands::CaptureStyle::Call
                                                                  : desktop_recording::commands::CaptureStyle::Room;
  if (auto done = desktop_recording::commands::spawn_recording_worker(state, std::move(request), start); !done) {
    state.pending_note->set(was_pending);
    put_back();
    return std::unexpected(desktop_recording::commands::recording_user_error(
        desktop_recording::commands::log_recording_not_started(state, done.error().text()),
        desktop_calls::call_capture::ErrorContext::Start, "recording_start"));
  }
  return Outcome{Outcome::Status::Started, call_audio, false};
}

}  // namespace commands

namespace {

// The body on the blocking pool, awaited; a job that broke or was dropped answers
// "note.save_failed" with its message.
template <class F>
auto on_blocking_pool(const NoteRowServices& services, F f) -> std::invoke_result_t<F&> {
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  if (pool == nullptr) return f();
  try {
    return pool->blocking(std::move(f)).get();
  } catch (const std::exception& e) {
    return std::unexpected(commands::note_error_to_user_error(
        jobs::new_note::NoteError::Failed{e.what()}, "note.save"));
  }
}

}  // namespace

void bind_note_rows(dd::Rows& rows, const NoteRowServices& services) {
  rows.bind("cmd_create_note",
            dd::command(dd::optional_key<std::string>("title"), dd::optional_key<jobs::new_note::NoteEvent>("event"),
                        [services](std::optional<std::string> title, std::optional<jobs::new_note::NoteEvent> event) {
                          return on_blocking_pool(services, [settings = services.settings, title, event] {
                            return commands::create_note(*settings, title, event);
                          });
                        }));
  rows.bind("cmd_save_note",
            dd::command(dd::key<std::string>("path"), dd::key<jobs::new_note::NoteChanges>("changes"),
                        [services](std::string note, jobs::new_note::NoteChanges changes) {
                          return on_blocking_pool(services, [settings = services.settings, note, changes] {
                            return commands::save_note(*settings, note, changes);
                          });
                        }));
  rows.bind("cmd_set_note_settings", dd::command(dd::key<NoteSettings>("settings"),
                                                 [services](NoteSettings choice) {
                                                   return commands::set_note_settings(*services.settings, choice);
                                                 }));
  if (services.record) {
    rows.bind("cmd_record_note",
              dd::command(dd::state<desktop_state::AppState>(), dd::key<std::string>("path"),
                          dd::optional_key<bool>("consentConfirmed"),
                          [record = *services.record](const std::shared_ptr<desktop_state::AppState>& state,
                                                      const std::string& note, std::optional<bool> confirmed)
                              -> std::expected<dd::Answer, UserError> {
                            auto outcome = commands::record_note(*state, note, record, confirmed.value_or(false));
                            if (!outcome) return std::unexpected(std::move(outcome.error()));
                            return dd::success(desktop_recording::commands::record_note_outcome_json(*outcome).dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
                          }));
  }
  rows.bind("cmd_draft_save", dd::command(dd::key<std::string>("key"), dd::key<std::string>("text"),
                                          [](const std::string& key, const std::string& text) -> std::expected<void, std::string> {
                                            if (auto saved = jobs::note_drafts::save_draft(key, text); !saved)
                                              return std::unexpected(saved.error().text());
                                            return {};
                                          }));
}

}  // namespace orvane::desktop_library
