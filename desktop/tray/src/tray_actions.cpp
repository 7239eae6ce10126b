// The tray's actions by entry id, the label restore after a stop, the screen-share
// entry and the recording pill's buttons.
#include "orvane/desktop_tray/tray_actions.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

#include "orvane/base/i18n.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/desktop_windows/note_window.hpp"

namespace orvane::desktop_tray::main {

using desktop_state::Shell;

namespace {

using base::i18n::tr;

constexpr std::string_view coach_goal = "Help me move this meeting toward clear decisions, owners, and next steps.";

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

void notify(const TrayActionServices& s, std::string_view title, std::string_view body) {
  if (s.notify) s.notify(title, body);
}
void set_text(const TrayActionServices& s, std::string_view id, std::string_view text) {
  if (s.set_entry_text) s.set_entry_text(id, text);
}
void set_enabled(const TrayActionServices& s, std::string_view id, bool enabled) {
  if (s.set_entry_enabled) s.set_entry_enabled(id, enabled);
}

void spawn(const TrayActionServices& s, std::function<void()> body) {
  if (s.spawn) {
    s.spawn(std::move(body));
    return;
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    log_line(fmt::format("[tray] could not start a thread: {}", e.what()));
  }
}

void show_main(const TrayActionServices& s) {
  if (Shell* shell = s.shell ? s.shell() : nullptr)
    desktop_main::commands::show_main_window(*shell, s.main_window);
}

void show_main_and_emit(const TrayActionServices& s, std::string_view event, const std::string& payload) {
  Shell* shell = s.shell ? s.shell() : nullptr;
  if (shell == nullptr) return;
  desktop_main::commands::show_main_window(*shell, s.main_window);
  // A page that cannot be told is no failure of the entry.
  (void)shell->emit(event, payload);
}

bool recording_now(const TrayActionServices& s) {
  return (s.recording_running && s.recording_running()) || (s.state && s.state->recording_active->load());
}

bool sensitive_now(const TrayActionServices& s) { return s.sensitive_active && s.sensitive_active(); }

bool flag(const TrayActionServices& s, desktop_state::Flag desktop_state::AppState::*member) {
  return s.state && (s.state.get()->*member)->load();
}

// The program sets every one of these (its composition test holds them); one left unset
// is named in the failure.
Done call(const std::function<Done()>& f, std::string_view service) {
  if (!f) return std::unexpected(TrayError::ServiceUnset{std::string(service)});
  return f();
}

void stop(const TrayActionServices& s) {
  bool was_recording = false;
  Done stopped;
  if (recording_now(s)) {
    was_recording = true;
    stopped = call(s.request_recording_stop, "recording stop");
  } else if (flag(s, &desktop_state::AppState::live_transcript_active)) {
    stopped = call(s.stop_live_transcript, "live transcript stop");
  } else if (flag(s, &desktop_state::AppState::dictation_active)) {
    stopped = call(s.stop_dictation, "dictation stop");
  } else if (flag(s, &desktop_state::AppState::coach_active) &&
             !flag(s, &desktop_state::AppState::voice_session_active)) {
    stopped = call(s.stop_copilot_surface, "Coach stop");
  } else {
    return;
  }
  if (!stopped) return;
  if (s.refresh_capture_indicators) s.refresh_capture_indicators();
  set_text(s, "record", tr("Stopping..."));
  set_text(s, "quick-thought", tr("Quick Thought"));
  set_enabled(s, "stop", false);
  spawn(s, [was_recording, s] { restore_capture_labels(was_recording, s); });
}

void copy_latest(const TrayActionServices& s, std::string_view section) {
  if (!s.paste_meeting_section) return;
  const bool summary = section == "summary";
  // Taken now, while the window the user was in is still in front.
  auto target = s.frontmost_target ? s.frontmost_target() : std::nullopt;
  // The paste waits for the window to come forward: never on the main thread.
  spawn(s, [s, section = std::string(section), summary, target = std::move(target)] {
    auto pasted = s.paste_meeting_section(section, target);
    if (pasted) {
      notify(s, summary ? "Your latest notes" : "Your latest transcript", *pasted);
      return;
    }
    const std::string why = pasted.error().text();
    log_line(fmt::format("[tray] copy latest {} failed: {}", section, why));
    notify(s, summary ? "Couldn’t copy your latest notes" : "Couldn’t copy your latest transcript", why);
  });
}

void open_meetings_folder(const TrayActionServices& s) {
  const config::Config loaded = (s.settings ? s.settings : desktop_state::Settings::program())->load();
  Done opened = s.open_path ? s.open_path(loaded.output_dir) : Done(std::unexpected(TrayError::ServiceUnset{"folder opener"}));
  if (opened) return;
  log_line(fmt::format("[tray] open meetings folder failed: {}", opened.error().text()));
  notify(s, "Couldn’t open your meetings folder", "Try again from the menu.");
}

// The setting is written only into a file that loads strictly: a malformed one is left
// as it is rather than replaced by the defaults with this one change.
Done save_screen_share_setting(const desktop_state::Settings& settings, bool hidden) {
  auto loaded = settings.load_strict();
  if (!loaded) return std::unexpected(TrayError::SettingsUnreadable{loaded.error()});
  loaded->privacy.hide_from_screen_share = hidden;
  if (auto saved = loaded->save_to(settings.path()); !saved) return std::unexpected(saved.error());
  return {};
}

void toggle_screen_share(const TrayActionServices& s) {
  if (!s.state) return;
  const bool hidden = !s.state->hide_from_screen_share->load();
  s.state->hide_from_screen_share->store(hidden);
  if (auto saved = save_screen_share_setting(*(s.settings ? s.settings : desktop_state::Settings::program()), hidden); !saved)
    log_line(fmt::format("[privacy] failed to save screen-share setting: {}", saved.error().text()));
  Shell* shell = s.shell ? s.shell() : nullptr;
  const desktop_state::main::EntryState entry =
      screen_share_entry(hidden, shell != nullptr && shell->can_hide_from_screen_share());
  set_text(s, "screen-share-toggle", entry.text);
  set_enabled(s, "screen-share-toggle", entry.enabled);
  if (shell != nullptr) desktop_windows::commands::apply_screen_share_hidden(*shell, hidden);
}

void quick_thought(const TrayActionServices& s) {
  if (recording_now(s) || sensitive_now(s) || !s.start_quick_thought) return;
  set_text(s, "quick-thought", tr("Starting Quick Thought…"));
  spawn(s, [s] {
    // A refusal is said here: the status does not carry it.
    if (auto started = s.start_quick_thought(); !started) {
      log_line(fmt::format("[tray] quick thought: {}", started.error().text()));
      notify(s, "Quick Thought", started.error().text());
    }
    set_text(s, "record", tr("Start Recording"));
    set_text(s, "quick-thought", tr("Quick Thought"));
  });
}

// The entries follow at once: Start Recording stays off while the meeting runs.
void sensitive(const TrayActionServices& s) {
  if (!s.sensitive_active || !s.sensitive_start || !s.sensitive_stop) return;
  if (s.sensitive_active()) {
    if (auto stopped = s.sensitive_stop(); !stopped) {
      notify(s, "Sensitive meeting", stopped.error().text());
      return;
    }
    set_text(s, "sensitive", tr("Sensitive Meeting"));
    if (s.refresh_capture_indicators) s.refresh_capture_indicators();
    notify(s, "Sensitive meeting saved", "It’s in your meetings, kept on this computer.");
    return;
  }
  auto started = s.sensitive_start();
  if (!started) {
    notify(s, "Sensitive meeting", started.error().text());
    return;
  }
  set_text(s, "sensitive", tr("Stop Sensitive Meeting"));
  if (s.refresh_capture_indicators) s.refresh_capture_indicators();
  notify(s, "Sensitive meeting started", started->value_or("Sensitive meeting"));
}

void coach_toggle(const TrayActionServices& s) {
  Done done = flag(s, &desktop_state::AppState::coach_active)
                  ? call(s.stop_copilot_surface, "Coach stop")
                  : (s.start_copilot_surface ? s.start_copilot_surface(coach_goal)
                                             : Done(std::unexpected(TrayError::ServiceUnset{"Coach start"})));
  if (!done) notify(s, "Coach", done.error().text());
}

void mic_mute(const TrayActionServices& s) {
  if (!s.toggle_mic_mute) return;
  const auto muted = s.toggle_mic_mute();
  if (!muted) {
    notify(s, "Mute My Mic (Recording Only)", muted.error().text());
    return;
  }
  set_text(s, "mic-mute-toggle", *muted ? tr("Mute My Mic (Recording Only) ✓") : tr("Mute My Mic (Recording Only)"));
}

void notify_message(const TrayActionServices& s, std::string_view title, const Message& message) {
  notify(s, title, message ? *message : message.error().text());
}

void calendar_entry(const TrayActionServices& s, std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || !s.calendar_event) return;
  const std::string_view action = rest.substr(0, dash);
  auto event = s.calendar_event(rest.substr(dash + 1));
  if (!event) return;
  const auto open_link = [&]() -> Done {
    if (!event->url || event->url->empty()) return std::unexpected(TrayError::NoMeetingLink{});
    if (!s.open_link) return std::unexpected(TrayError::ServiceUnset{"link opener"});
    return s.open_link(*event->url);
  };
  const auto record = [&]() -> Done {
    if (!s.start_recording_from_reminder) return std::unexpected(TrayError::ServiceUnset{"calendar recording start"});
    return s.start_recording_from_reminder(*event);
  };
  if (action == "record") {
    if (auto started = record(); !started) notify(s, "Couldn’t start recording", started.error().text());
  } else if (action == "join_and_record") {
    if (auto opened = open_link(); !opened) {
      notify(s, "Couldn’t open the meeting link", opened.error().text());
    } else if (auto started = record(); !started) {
      notify(s, "Meeting opened, but recording couldn’t be requested", started.error().text());
    }
  } else if (action == "join") {
    if (!event->url) return;
    if (auto opened = open_link(); !opened) notify(s, "Couldn’t open the meeting link", opened.error().text());
  } else if (action == "notes") {
    std::string payload = "{}";
    try {
      payload = json::write(*event).dump();
    } catch (const std::exception&) {
      // Text that is not UTF-8 does not write; the page still opens the notes.
    }
    show_main_and_emit(s, "calendar:open-notes", payload);
  }
}

}  // namespace

void on_tray_menu_event(std::string_view id, const TrayActionServices& s) {
  if (id == "open") {
    show_main(s);
  } else if (id == "record") {
    if (!recording_now(s) && !sensitive_now(s)) show_main_and_emit(s, "recording:start-requested", "{}");
  } else if (id == "stop") {
    stop(s);
  } else if (id == "note") {
    if (Shell* shell = s.shell ? s.shell() : nullptr)
      desktop_windows::commands::add_note(*shell, recording_now(s), s.main_window);
  } else if (id == "paste-summary") {
    copy_latest(s, "summary");
  } else if (id == "paste-transcript") {
    copy_latest(s, "transcript");
  } else if (id == "list") {
    open_meetings_folder(s);
  } else if (id == "screen-share-toggle") {
    toggle_screen_share(s);
  } else if (id == "check-for-updates") {
    if (s.run_tray_update) s.run_tray_update();
  } else if (id == "quit") {
    if (Shell* shell = s.shell ? s.shell() : nullptr)
      desktop_main::commands::graceful_quit(*shell, 0, s.quit);
  } else if (id == "calendar-open-settings") {
    show_main_and_emit(s, "orvane://show-settings", "null");
  } else if (id == "quick-thought") {
    quick_thought(s);
  } else if (id == "sensitive") {
    sensitive(s);
  } else if (id == "coach-toggle") {
    coach_toggle(s);
  } else if (id == "mic-mute-toggle") {
    mic_mute(s);
  } else if (id == "copy-last-dictation") {
    if (s.copy_last_dictation) notify_message(s, "Last dictation", s.copy_last_dictation());
  } else if (id == "paste-last-dictation") {
    if (s.paste_last_dictation) notify_message(s, "Last dictation", s.paste_last_dictation());
  } else if (id == "reprocess-last-dictation") {
    if (s.reprocess_last_dictation)
      spawn(s, [s] {
        auto done = s.reprocess_last_dictation();
        notify(s, done ? "Recovered dictation" : "Dictation recovery", done ? *done : done.error().text());
      });
  } else if (id == "assistant") {
    if (s.start_assistant_session)
      spawn(s, [s] {
        if (auto started = s.start_assistant_session(); !started) notify(s, "AI Assistant", started.error().text());
      });
  } else if (id.starts_with("calendar-")) {
    calendar_entry(s, id.substr(std::string_view("calendar-").size()));
  }
}

void restore_capture_labels(bool was_recording, const TrayActionServices& s) {
  const auto restore = [&] {
    set_text(s, "record", tr("Start Recording"));
    set_text(s, "quick-thought", tr("Quick Thought"));
  };
  if (!was_recording) {
    restore();
    return;
  }
  const auto now = [&] { return s.now ? s.now() : std::chrono::steady_clock::now(); };
  const auto pause = [&](std::chrono::milliseconds d) { s.sleep ? s.sleep(d) : std::this_thread::sleep_for(d); };
  const std::filesystem::path pid = s.recording_pid_path ? s.recording_pid_path() : std::filesystem::path();
  const auto deadline = now() + s.restore_deadline;
  for (;;) {
    std::error_code ec;
    if (pid.empty() || !std::filesystem::exists(pid, ec)) {
      restore();
      if (s.refresh_capture_indicators) s.refresh_capture_indicators();
      return;
    }
    if (now() >= deadline) return;
    pause(s.restore_poll);
  }
}

desktop_state::main::EntryState screen_share_entry(bool hidden, bool can_hide) {
  return {std::string(tr(screen_share_entry_text(hidden, can_hide))), can_hide};
}

Done cmd_recording_pill_action(std::string_view action, const PillServices& s) {
  Shell* shell = s.shell ? s.shell() : nullptr;
  if (action == "settings") {
    if (shell != nullptr) {
      desktop_main::commands::show_main_window(*shell, s.main_window);
      (void)shell->emit("orvane://show-settings", "null");
    }
    return {};
  }
  if (action == "popover") {
    if (s.libreta_folded && s.open_libreta_window && s.libreta_folded()) {
      s.open_libreta_window();
    } else if (s.open_menubar_window) {
      s.open_menubar_window();
    } else if (shell != nullptr) {
      desktop_main::commands::show_main_window(*shell, s.main_window);
    }
    return {};
  }
  return std::unexpected(TrayError::UnknownPillAction{std::string(action)});
}

void stop_coach_on_exit(const ExitCleanupServices& s) {
  if (s.mobile_watcher)
    s.mobile_watcher->with([](desktop_state::MobileWatcher& watcher) {
      if (watcher.running && watcher.stop) watcher.stop->store(true);
    });
  if (!s.state) return;
  if (s.state->coach_active->load()) {
    s.state->coach_stopping->store(true);
    // The process ends either way; the Coach also stops once its owner is gone.
    if (s.write_coach_stop) (void)s.write_coach_stop();
  }
  if (!s.kill_session) return;
  // Each session is ended by its id (the service takes it out of the map itself); what
  // is left after them goes with the map.
  std::vector<std::string> ids = s.state->terminal_sessions->with([](const auto& map) {
    std::vector<std::string> keys;
    for (const auto& [id, _] : map) keys.push_back(id);
    return keys;
  });
  for (const auto& id : ids) s.kill_session(id);
  (void)s.state->terminal_sessions->with([](auto& map) { return std::exchange(map, {}); });
}

}  // namespace orvane::desktop_tray::main
