#include "tray_wiring.hpp"

#include <thread>

#include "calendar_services.hpp"
#include "pill_services.hpp"
#include "updates.hpp"

#include "orvane/agents_import/palette.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/update_progress.hpp"
#include "orvane/note/sensitive/session.hpp"

namespace orvane::desktop_app {

using desktop_tray::CaptureActivity;
using desktop_tray::TrayServices;

namespace {

namespace palette = agents_import::palette;

CaptureActivity capture_activity(const desktop_state::AppState& state) {
  palette::AppFlags flags;
  flags.recording = state.recording_active->load();
  flags.stopping = state.recording_stop_requested->load();
  flags.processing = state.processing_active->load();
  flags.live_transcript = state.live_transcript_active->load();
  flags.dictation = state.dictation_active->load();
  switch (palette::app_activity_state(flags)) {
    case palette::ActivityState::recording:
      return CaptureActivity::recording;
    case palette::ActivityState::stopping:
      return CaptureActivity::stopping;
    case palette::ActivityState::processing:
      return CaptureActivity::processing;
    case palette::ActivityState::idle: break;
  }
  return CaptureActivity::idle;
}

// The call prompt sent again and its window hidden while a capture runs or starts.
std::function<void()> call_prompt_refresh(const TrayServices& tray) {
  desktop_call_prompts::call_detect::PromptHost host;
  host.shell = tray.shell;
  host.state = tray.state;
  return [host] { desktop_call_prompts::call_prompt::emit_prompt_state(host); };
}

}  // namespace

desktop_tray::commands::CaptureIndicatorServices capture_indicator_services(
    const TrayServices& tray, std::shared_ptr<const desktop_state::Settings> settings) {
  return {tray, call_prompt_refresh(tray), recording_pill_sync(tray.shell, tray.state, std::move(settings))};
}

namespace {

// Every second, for the life of the process: a capture or a sensitive meeting that
// starts or ends anywhere (the command line's included) reaches the tray within a second.
void watch_capture_lifecycle(const TrayServices& tray,
                             const std::shared_ptr<const desktop_state::Settings>& settings) {
  desktop_tray::main::CaptureLifecycleWatch watch;
  const auto indicators = capture_indicator_services(tray, settings);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A quit under way ends the loop soon and the shell with it: the tray is left alone.
    if (desktop_main::commands::process_quit_state().in_progress.load()) continue;
    watch.pass(tray.capture_activity, [&] { desktop_tray::commands::refresh_capture_indicators(indicators); },
               tray.sensitive_active);
  }
}

}  // namespace

TrayServices tray_services(const StartedApp& app, const ShellAccess& shell,
                                         const TrayMenuSlot& tray_menu) {
  TrayServices tray;
  tray.shell = shell;
  tray.on_menu_event = [tray_menu](std::string_view id) {
    if (tray_menu && *tray_menu) (*tray_menu)(id);
  };
  tray.open_popover = menubar_opener(shell, app.settings);
  tray.state = app.managed.state;
  tray.settings = app.settings;
  tray.capture_activity = [state = app.managed.state] { return capture_activity(*state); };
  tray.mic_muted = [] { return capture::streaming::mic_muted().load(); };
  tray.sensitive_active = note::sensitive::is_active;
  tray.update_check = update_check_possible(app);
  tray.theme = &desktop_windows::main::main_window_theme();
  tray.update_badge_wanted = [] {
    return desktop_state::commands::tray_menu_state(desktop_state::commands::tray_update_record());
  };
  return tray;
}

void add_tray_setup_services(desktop_main::setup::SetupServices& services, const TrayServices& tray,
                             std::shared_ptr<const desktop_state::Settings> settings) {
  services.build_tray = [tray](bool recording) { return desktop_tray::main::build_tray(tray, recording); };
  services.refresh_capture_indicators = [indicators = capture_indicator_services(tray, settings)] {
    desktop_tray::commands::refresh_capture_indicators(indicators);
  };
  services.watch_capture_lifecycle = [tray, settings] { watch_capture_lifecycle(tray, settings); };
  services.relabel_tray = [tray] { desktop_tray::main::tray_menu_texts(tray); };
  services.main_window.refresh_tray = [tray] { desktop_tray::main::refresh_tray_from_state(tray); };
}

void add_tray_event_services(desktop_windows::main::EventServices& events, const TrayServices& tray) {
  events.refresh_tray_from_state = [tray] { desktop_tray::main::refresh_tray_from_state(tray); };
}

void connect_calendar_to_tray(desktop_calendar::main::TrayCalendarServices& calendar,
                              const TrayServices& tray) {
  calendar.set_section = [handles =
                              tray.handles](const std::vector<desktop_calendar::main::TrayCalendarEntry>& entries) {
    if (const auto built = handles->get()) built->set_calendar_section(entries);
    refresh_update_entry_age();
  };
  calendar.retitle_submenu = [handles = tray.handles](std::size_t position, const std::string& text) {
    if (position < desktop_calendar::main::section_position) return;
    if (const auto built = handles->get())
      built->retitle_calendar_entry(position - desktop_calendar::main::section_position, text);
  };
  calendar.set_tray_label = [tray](const std::optional<desktop_calendar::main::TrayLabel>& label) {
    tray.label->set(label ? std::optional(label->label) : std::nullopt);
    tray.next_meeting_title->set(label ? std::optional(label->title) : std::nullopt);
    desktop_tray::main::refresh_tray_from_state(tray);
  };
}

}  // namespace orvane::desktop_app
