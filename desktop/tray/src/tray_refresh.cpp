// The tray's build and refreshes: icon, title and tooltip on the shell's tray, the
// entries through their handles, the palette told, the activity logged; the capture
// lifecycle watcher's pass and the capture indicators.
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "orvane/base/i18n.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/desktop_tray/tray_icons.hpp"
#include "orvane/desktop_windows/console_window.hpp"

namespace orvane::desktop_tray {

using desktop_main::setup::SetupError;
using desktop_state::Shell;

namespace {

using base::i18n::tr;

Shell* shell_of(const TrayServices& services) { return services.shell ? services.shell() : nullptr; }

CaptureActivity capture_of(const TrayServices& services) {
  return services.capture_activity ? services.capture_activity() : CaptureActivity::idle;
}

std::optional<std::string> theme_of(const TrayServices& services) {
  return services.theme != nullptr ? services.theme->get() : std::nullopt;
}

bool screen_share_hidden_in_settings(const TrayServices& services) {
  const auto settings = services.settings ? services.settings : desktop_state::Settings::program();
  return settings->load().privacy.hide_from_screen_share;
}

std::string_view capture_name(CaptureActivity activity) {
  switch (activity) {
    case CaptureActivity::idle: return "idle";
    case CaptureActivity::recording: return "recording";
    case CaptureActivity::stopping: return "stopping";
    case CaptureActivity::processing: return "processing";
  }
  return "idle";
}

// The status line, then the next meeting's title on its own line when one is known.
std::string tray_status_lines(std::string_view status, const std::optional<std::string>& title) {
  std::string text(status);
  if (title && !title->empty()) text += "\n" + *title;
  return text;
}

bool sensitive_of(const TrayServices& services) { return services.sensitive_active && services.sensitive_active(); }

std::string_view sensitive_entry_text(bool sensitive) {
  return sensitive ? "Stop Sensitive Meeting" : "Sensitive Meeting";
}

std::array<TrayEntryState, tray_entry_count> created_entries(const TrayServices& services, bool recording,
                                                            bool can_hide) {
  std::array<TrayEntryState, tray_entry_count> e;
  const auto set = [&](TrayEntry entry, std::string_view text, bool enabled = true) {
    e[static_cast<std::size_t>(entry)] = {std::string(text), enabled};
  };
  const bool sensitive = sensitive_of(services);
  set(TrayEntry::record, tr("Start Recording"), !recording && !sensitive);
  set(TrayEntry::quick_thought, tr("Quick Thought"), !recording && !sensitive);
  set(TrayEntry::stop, tr("Stop Recording"), recording);
  set(TrayEntry::coach_toggle, "Coach");
  set(TrayEntry::open, tr("Open Pellum"));
  set(TrayEntry::sensitive, tr(sensitive_entry_text(sensitive)), !recording || sensitive);
  set(TrayEntry::mic_mute_toggle, tr(mic_mute_entry_text(services.mic_muted && services.mic_muted())));
  set(TrayEntry::note, tr("Add Note…"));
  set(TrayEntry::copy_last_dictation, tr("Copy Last Dictation"));
  set(TrayEntry::paste_last_dictation, tr("Paste Last Dictation"));
  set(TrayEntry::reprocess_last_dictation, tr("Reprocess Last Dictation"));
  set(TrayEntry::assistant, tr("Recall"));
  set(TrayEntry::list, tr("Show Meetings in Files"));
  set(TrayEntry::paste_summary, tr("Copy Latest Summary"));
  set(TrayEntry::paste_transcript, tr("Copy Latest Transcript"));
  set(TrayEntry::screen_share_toggle, tr(screen_share_entry_text(screen_share_hidden_in_settings(services), can_hide)),
      can_hide);
  set(TrayEntry::check_for_updates, tr("Check for Updates"), services.update_check);
  set(TrayEntry::quit, tr("Quit Pellum"));
  return e;
}

void refresh_icon_and_title(Shell& shell, const TrayServices& services, TrayActivity activity) {
  if (auto image = decode_tray_png(tray_icon_png(tray_icon_for(activity, theme_of(services))))) {
    if (services.update_badge_wanted && services.update_badge_wanted())
      image->rgba = tray_update::draw_update_badge(image->width, image->height, image->rgba);
    (void)shell.set_tray_icon(tray_id, *image, tray_icon_is_template(activity));
  }
  const auto label = services.label != nullptr ? services.label->get() : std::nullopt;
  (void)shell.set_tray_title(tray_id, main::tray_title(activity, label));
  const auto title = services.next_meeting_title != nullptr ? services.next_meeting_title->get() : std::nullopt;
  (void)shell.set_tray_tooltip(tray_id, tray_status_lines(tr(tray_status_text(activity)), title));
}

// A sensitive meeting keeps the microphone's captures off: nothing starts beside it, and
// it starts only when nothing else captures.
void refresh_entries(TrayMenuHandles& handles, TrayActivity activity, bool coach, bool sensitive) {
  const bool idle_or_coach = activity == TrayActivity::Idle || activity == TrayActivity::Copilot;
  const bool idle_or_stopping = activity == TrayActivity::Idle || activity == TrayActivity::Stopping;
  handles.set_enabled(TrayEntry::record, idle_or_coach && !sensitive);
  handles.set_enabled(TrayEntry::quick_thought, idle_or_coach && !sensitive);
  handles.set_text(TrayEntry::sensitive, tr(sensitive_entry_text(sensitive)));
  handles.set_enabled(TrayEntry::sensitive, sensitive || idle_or_coach);
  handles.set_enabled(TrayEntry::paste_last_dictation, idle_or_stopping);
  handles.set_enabled(TrayEntry::reprocess_last_dictation, idle_or_stopping);
  handles.set_text(TrayEntry::stop, tr(tray_stop_text(activity)));
  handles.set_enabled(TrayEntry::stop, tray_activity_active(activity));
  handles.set_text(TrayEntry::coach_toggle, tr(coach_entry_text(coach)));
}

}  // namespace

namespace main {

std::expected<void, SetupError> build_tray(const TrayServices& services, bool recording) {
  auto icon = decode_tray_png(tray_icon_png(TrayIconImage::base));
  if (!icon) return std::unexpected(SetupError::TrayNotBuilt{"load tray icon"});
  Shell* shell = shell_of(services);
  const bool can_hide = shell != nullptr && shell->can_hide_from_screen_share();
  auto handles = std::make_shared<TrayMenuHandles>(services.shell, created_entries(services, recording, can_hide),
                                                   static_cast<bool>(services.open_popover));
  if (shell != nullptr) {
    desktop_state::TraySpec spec;
    spec.id = std::string(tray_id);
    spec.icon = std::move(*icon);
    spec.template_image = true;
    spec.tooltip = "Pellum";
    spec.menu = handles->menu();
    if (services.open_popover) spec.secondary_entry = std::string(tray_popover_entry);
    spec.on_menu_event = [pick = services.on_menu_event, popover = services.open_popover,
                          shell = services.shell](std::string_view id) {
      if (id == tray_popover_entry) {
        if (popover) popover();
      } else if (id == tray_console_entry) {
        if (Shell* running = shell ? shell() : nullptr)
          desktop_windows::commands::show_console_window(*running);
      } else if (pick) {
        pick(id);
      }
    };
    if (auto built = shell->create_tray(spec); !built)
      return std::unexpected(SetupError::TrayNotBuilt{built.error().text()});
  }
  services.handles->set(std::move(handles));
  return {};
}

std::string tray_title(TrayActivity activity, const std::optional<std::string>& label) {
  if (activity == TrayActivity::Recording) {
    const std::string recording(tr("● Recording"));
    return label ? recording + " · " + *label : recording;
  }
  if (activity == TrayActivity::Stopping) {
    return label ? std::string(tr("Saving")) + " · " + *label : std::string(tr("Saving…"));
  }
  return label.value_or("");
}

void tray_activity(desktop_state::Guarded<std::optional<TrayActivity>>& last, TrayActivity activity) {
  last.with([&](std::optional<TrayActivity>& previous) {
    if (previous == activity) return;
    nlohmann::json extra{{"from", previous ? nlohmann::json(tray_activity_name(*previous)) : nlohmann::json()},
                         {"to", tray_activity_name(activity)}};
    base::logging::log_step("tray_activity", "", 0, std::move(extra));
    previous = activity;
  });
}

void refresh_tray_menu(const TrayServices& services, TrayActivity activity, bool coach, bool palette) {
  Shell* shell = shell_of(services);
  if (shell != nullptr && shell->has_tray(tray_id)) refresh_icon_and_title(*shell, services, activity);
  if (auto handles = services.handles->get()) {
    refresh_entries(*handles, activity, coach, sensitive_of(services));
  } else if (shell != nullptr && shell->has_tray(tray_id)) {
    // Before the tray is built nothing is wrong: it is built from the state of then.
    spdlog::warn(
        "TrayMenuHandles not registered; tray record/stop menu items will not reflect recording state changes from "
        "non-tray sources");
  }
  if (palette && shell != nullptr) {
    const nlohmann::json payload{{"source", tray_activity_source(activity)}, {"active", tray_activity_active(activity)}};
    (void)shell->emit("palette:refresh", payload.dump());
  }
}

void refresh_tray_from_state(const TrayServices& services) {
  const desktop_state::AppState* state = services.state.get();
  refresh_tray_menu(services, tray_activity_of(capture_of(services), state), tray_coach_checked(state), false);
}

void tray_menu_texts(const TrayServices& services) {
  refresh_tray_from_state(services);
  const auto handles = services.handles->get();
  if (!handles) return;
  Shell* shell = shell_of(services);
  const bool can_hide = shell != nullptr && shell->can_hide_from_screen_share();
  auto texts = created_entries(services, false, can_hide);
  texts[static_cast<std::size_t>(TrayEntry::coach_toggle)].text =
      tr(coach_entry_text(tray_coach_checked(services.state.get())));
  for (std::size_t i = 0; i < tray_entry_count; ++i) {
    const auto entry = static_cast<TrayEntry>(i);
    if (entry != TrayEntry::stop) handles->set_text(entry, texts[i].text);
  }
  // The console's and the popover's entries have no handle: the menu is given again.
  if (shell != nullptr && shell->has_tray(tray_id)) (void)shell->set_tray_menu(tray_id, handles->menu());
}

void CaptureLifecycleWatch::pass(const std::function<CaptureActivity()>& read, const std::function<void()>& refresh,
                                 const std::function<bool()>& sensitive) {
  const CaptureActivity now = read();
  const bool sensitive_now = sensitive && sensitive();
  if (std::exchange(sensitive_, sensitive_now) != sensitive_now && last_ == now) {
    if (refresh) refresh();
    return;
  }
  if (last_ == now) return;
  nlohmann::json extra{{"from", last_ ? nlohmann::json(capture_name(*last_)) : nlohmann::json()},
                       {"to", capture_name(now)},
                       {"source", "watcher"}};
  base::logging::log_step("capture_lifecycle", "", 0, std::move(extra));
  last_ = now;
  // The first observation refreshes too: a capture that began or ended between the
  // tray's build and this pass would otherwise never show.
  if (refresh) refresh();
}

}  // namespace main

namespace commands {

void refresh_capture_indicators(const CaptureIndicatorServices& services) {
  const TrayServices& tray = services.tray;
  const CaptureActivity capture = capture_of(tray);
  const desktop_state::AppState* state = tray.state.get();
  const bool capturing = capture == CaptureActivity::recording || capture == CaptureActivity::stopping;
  const bool starting = state != nullptr && state->recording_starting && state->recording_starting->load();
  if ((capturing || starting) && services.emit_call_prompt) services.emit_call_prompt();
  const TrayActivity activity = tray_activity_of(capture, state);
  desktop_tray::main::tray_activity(*tray.last_logged, activity);
  main::refresh_tray_menu(tray, activity, tray_coach_checked(state), true);
  if (services.sync_recording_pill) services.sync_recording_pill(capturing);
}

}  // namespace commands

}  // namespace orvane::desktop_tray
