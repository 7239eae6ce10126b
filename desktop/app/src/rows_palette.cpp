// The command palette over the running program: its window's toggle, its actions run
// through the same services the pages' commands use, the first-run notice of its keys,
// and the speech model catalogue the settings page lists.
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/agents_import/palette.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_sources.hpp"
#include "orvane/desktop_calendar/meeting_links.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/recording_stop.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_state/speech_model_records.hpp"
#include "orvane/desktop_windows/console_window.hpp"
#include "orvane/desktop_windows/palette_window.hpp"
#include "recording_session_services.hpp"
#include "capture_services.hpp"
#include "libreta_services.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace dd = desktop_dispatch;
namespace dc = desktop_dictation::commands;
namespace pd = desktop_shortcuts::palette_dispatch;

namespace {

using Done = pd::Done;

// Another area's refusal as the palette passes it on: its own sentence.
template <class E>
pd::PaletteError refused(const E& error) {
  if constexpr (requires { error.text(); })
    return pd::PaletteError::Refused{std::string(error.text())};
  else
    return pd::PaletteError::Refused{std::string(error)};
}

template <class T, class E>
std::expected<T, pd::PaletteError> passed_on(std::expected<T, E> result) {
  if (!result) return std::unexpected(refused(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// The recording's start and stop, as the pages' commands make them.
void add_recording_services(pd::PaletteServices& s, const RowServices& services) {
  const auto state = services.app.managed.state;
  s.native_call_helper = [] { return !recorder_helper().empty(); };
  s.start_recording = [state, start = recording_start_services(
                                  services)]() -> std::expected<std::optional<std::string>, pd::PaletteError> {
    auto started = desktop_recording::commands::start_recording(*state, {}, start);
    if (!started) return std::unexpected(pd::PaletteError::Refused{started.error().message});
    return started->disclosure;
  };
  s.stop_recording = [state]() -> Done {
    return passed_on(desktop_recording::commands::stop_recording_now(*state, {}));
  };
  s.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  s.show_main_window = [shell = services.shell, &setup = services.setup] {
    if (auto* running = shell()) desktop_main::commands::show_main_window(*running, setup.main_window);
  };
  s.emit = [shell = services.shell](std::string_view event, const std::string& payload) {
    if (auto* running = shell()) (void)running->emit(event, payload);
  };
}

// The live transcript, sensitive meetings and dictation.
void add_capture_services(pd::PaletteServices& s, const RowServices& services) {
  const auto state = services.app.managed.state;
  s.start_live_transcript = [live = live_transcript_services(services)]() -> Done {
    return passed_on(desktop_recording::commands::start_live_transcript(live));
  };
  s.stop_live_transcript = [state]() -> Done {
    return passed_on(desktop_recording::commands::stop_live_transcript(*state));
  };
  s.start_sensitive_meeting = [sensitive = sensitive_meeting_services(services)]() -> Done {
    if (auto started = desktop_library::commands::sensitive_start(sensitive, std::nullopt); !started)
      return std::unexpected(refused(started.error()));
    return {};
  };
  s.stop_sensitive_meeting = [sensitive = sensitive_meeting_services(services)]() -> Done {
    if (auto stopped = desktop_library::commands::sensitive_stop(sensitive); !stopped)
      return std::unexpected(refused(stopped.error()));
    return {};
  };
  s.start_dictation = [dictation = dictation_services(services)]() -> Done {
    if (auto started = dc::start_dictation(dictation); !started) return std::unexpected(refused(started.error()));
    return {};
  };
  s.stop_dictation = [state]() -> pd::Message { return passed_on(dc::stop_dictation(*state)); };
  // The history's own commands, each answered by its outcome's sentence.
  const auto history = dictation_history_services(services);
  const auto said = [](const auto& done) -> pd::Message {
    if (!done) return std::unexpected(refused(done.error()));
    return done->message;
  };
  s.copy_last_dictation = [history, said] { return said(dc::copy_last_dictation(history)); };
  s.paste_last_dictation = [history, said] { return said(dc::paste_last_dictation(history)); };
  s.restore_raw_last_dictation = [history, said] { return said(dc::restore_raw_last_dictation(history)); };
  s.reprocess_last_dictation = [history, said] { return said(dc::reprocess_last_dictation(history)); };
}

// The libreta, and the files and folders the palette opens through the checked opener.
void add_library_services(pd::PaletteServices& s, const RowServices& services) {
  s.new_note = [shell = services.shell, state = services.app.managed.state, settings = services.app.settings] {
    desktop_state::Shell* running = shell();
    if (running == nullptr) return;
    desktop_libreta::commands::LibretaServices libreta;
    libreta.settings = settings;
    libreta.cards_on_screen = reminder_cards(shell);
    // Window steps run on the main thread.
    running->post_to_main([running, state, libreta] {
      desktop_libreta::commands::libreta_new_note(*running, *state, std::nullopt, false, libreta);
    });
  };
  s.open_console = [shell = services.shell] {
    if (desktop_state::Shell* running = shell())
      running->post_to_main([running] { desktop_windows::commands::show_console_window(*running); });
  };
  // The meeting goes to the main window as a routed meeting link does.
  s.open_meeting = [shell = services.shell, &main_window = services.setup.main_window,
                    settings = services.app.settings](const std::filesystem::path& note) -> Done {
    desktop_calendar::commands::deliver_meeting_link({note.string()},
                                                     meeting_link_services(shell, main_window, settings));
    return {};
  };
  s.open_path = [data_dir = services.app.data_dir,
                 settings = services.app.settings](const std::filesystem::path& path) -> Done {
    return passed_on(
        desktop_settings::commands::open_file(program_opener(), path, {settings->load().output_dir, data_dir}));
  };
}

}  // namespace

pd::PaletteServices palette_services(const RowServices& services) {
  pd::PaletteServices s;
  s.settings = services.app.settings;
  add_recording_services(s, services);
  add_capture_services(s, services);
  add_library_services(s, services);
  // The calendar views' reader: the merged events, none when the read fails.
  s.upcoming_meetings = [settings = services.app.settings]() -> pd::Value {
    return desktop_calendar::commands::upcoming_meetings_answer(
        desktop_calendar::google_calendar::merged_events_future(settings));
  };
  return s;
}

void add_palette_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.show_palette_first_run_notice = [state = services.app.managed.state, data_dir = services.app.data_dir,
                                         shell = services.shell] {
    const auto send = desktop_state::commands::notification_channels(
        {desktop_state::commands::desktop_notifications(), desktop_state::commands::message_window(shell)});
    desktop_windows::commands::show_palette_first_run_notice(
        *state, data_dir, [send](const std::string& title, const std::string& body) {
          const auto copy = desktop_state::commands::log_notification(title, body);
          return send(copy.title, copy.body).has_value();
        });
  };
}

}  // namespace orvane::desktop_app
