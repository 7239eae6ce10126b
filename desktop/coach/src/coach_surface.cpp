// The Coach surface state's rules and the commands the pages and the tray call.
#include "orvane/desktop_coach/coach_surface.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

#include "orvane/base/i18n.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/session.hpp"
#include "orvane/desktop_coach/coach_worker.hpp"
#include "orvane/desktop_windows/events.hpp"

namespace orvane::desktop_coach {

using desktop_state::CopilotSurfaceState;
using desktop_state::Shell;

namespace commands {

namespace {

using copilot::CopilotState;
namespace control = copilot_coach::control;

constexpr std::string_view hud_label = "copilot-hud";

constexpr std::string_view show_question =
    "Coach's card stays above your windows, and this desktop cannot keep it out of a screen share: anyone watching "
    "your screen could read its suggestions. Show Coach now?";

std::shared_ptr<const desktop_state::Settings> settings_of(const CoachServices& s) {
  return s.settings ? s.settings : desktop_state::Settings::program();
}

std::function<std::string()> attachment_of(const CoachServices& s) {
  if (s.attachment_message) return s.attachment_message;
  return [] { return copilot_coach::coach_listening_summary(); };
}

// The resting state of a session with no nudge on show.
CopilotState resting(const CopilotSurfaceState& s) {
  if (s.paused) return CopilotState::Paused;
  return s.limitation ? CopilotState::Degraded : CopilotState::Listening;
}

// One change under the lock, then the copy emitted.
template <class F>
CopilotSurfaceState change(const CoachServices& services, F&& f) {
  CopilotSurfaceState copy =
      services.state->coach_status->with([&](CopilotSurfaceState& s) {
        f(s);
        return s;
      });
  emit_coach_state(services, copy);
  return copy;
}

// Closed on the main thread; a failure is dropped.
void close_hud(const CoachServices& s) {
  if (Shell* shell = s.shell ? s.shell() : nullptr)
    shell->post_to_main([shell] {
      if (shell->has_window(hud_label)) (void)shell->close_window(hud_label);
    });
}

// A nudge the card shows: one is kept but not shown while paused, degraded or off.
bool nudge_on_show(const CopilotSurfaceState& s) {
  return s.nudge && s.state != CopilotState::Paused && s.state != CopilotState::Degraded && s.state != CopilotState::Off;
}

void refresh(const CoachServices& s) {
  if (s.refresh_capture_indicators) s.refresh_capture_indicators();
}

std::expected<void, CoachError> open_hud(const CoachServices& s) {
  Shell* shell = s.shell ? s.shell() : nullptr;
  if (shell == nullptr) return std::unexpected(CoachError::NoShell{});
  if (auto opened = desktop_windows::commands::open_copilot_hud(*shell); !opened)
    return std::unexpected(CoachError::HudNotOpened{opened.error()});
  return {};
}

// Whether the shell shows the HUD at once: only where it can keep the window out of a
// screen share. Elsewhere the user is asked first, every time it would appear.
bool shows_unasked(const CoachServices& s) {
  Shell* shell = s.shell ? s.shell() : nullptr;
  return shell != nullptr && shell->can_hide_from_screen_share();
}

// Asks before `show` runs; `declined` runs on Cancel. False when nothing could be asked.
std::expected<void, CoachError> ask_then(const CoachServices& s, std::function<void()> show,
                                         std::function<void()> declined) {
  Shell* shell = s.shell ? s.shell() : nullptr;
  if (shell == nullptr) return std::unexpected(CoachError::NoShell{});
  auto asked = shell->ask_ok_cancel(
      base::i18n::tr("Show Coach?"), base::i18n::tr(show_question),
      [show = std::move(show), declined = std::move(declined)](bool ok) { ok ? show() : declined(); });
  if (!asked) return std::unexpected(CoachError::NotAsked{asked.error()});
  return {};
}

// False when no thread could be made: the body never runs.
bool spawn_worker(const CoachServices& s, std::function<void()> body) {
  if (s.spawn) {
    s.spawn(std::move(body));
    return true;
  }
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    spdlog::error("the Coach worker could not start: {}", e.what());
    return false;
  }
}

// The HUD opened and the worker started for a claimed session; on failure the session
// is ended as it was claimed.
std::expected<void, CoachError> show_and_run(const CoachServices& services, config::Config config, std::string goal,
                                             std::shared_ptr<storage::PidGuard> held) {
  desktop_state::AppState& app = *services.state;
  if (auto opened = open_hud(services); !opened) {
    app.coach_active->store(false);
    set_coach_off(services, app.coach_critical_notifications->load());
    held.reset();
    return std::unexpected(opened.error());
  }
  refresh(services);
  const bool spawned =
      spawn_worker(services, [services, config = std::move(config), goal, held = std::move(held)]() mutable {
        run_coach_session(services, std::move(config), std::move(goal), std::move(held));
      });
  // Without a worker nobody would ever end the session: it ends here, as it would.
  if (!spawned) {
    finish_coach_session(services);
    return std::unexpected(CoachError::NoWorker{});
  }
  return {};
}

}  // namespace

std::string coach_state_detail(CopilotState state, std::string_view model, const std::optional<std::string>& limitation,
                               const std::function<std::string()>& attachment) {
  switch (state) {
    case CopilotState::Off:
      return "Coach is off.";
    case CopilotState::Arming:
      return fmt::format("Loading meeting context and warming the local {} model…", model);
    case CopilotState::Listening:
      return attachment ? attachment() : std::string();
    case CopilotState::Thinking:
      return "Considering the latest turn…";
    case CopilotState::Nudge:
      return "Fresh advice from the latest transcript evidence.";
    case CopilotState::Paused:
      return "Coach paused. Recording and transcription continue.";
    case CopilotState::Degraded:
      return limitation.value_or("Local coaching is temporarily limited; capture continues.");
  }
  return {};
}

CopilotState effective_coach_state(CopilotState engine, bool paused, const std::optional<std::string>& limitation) {
  if (paused) return CopilotState::Paused;
  if (limitation && engine == CopilotState::Listening) return CopilotState::Degraded;
  return engine;
}

void set_coach_arming(CopilotSurfaceState& s, std::string goal, std::string_view model, bool critical) {
  s.nudge.reset();
  s.goal = std::move(goal);
  s.detail = coach_state_detail(CopilotState::Arming, model, std::nullopt, {});
  s.limitation.reset();
  s.active = true;
  s.paused = false;
  s.critical_notifications_enabled = critical;
  s.state = CopilotState::Arming;
}

CopilotSurfaceState set_coach_off(const CoachServices& services, bool critical) {
  return change(services, [&](CopilotSurfaceState& s) {
    s = CopilotSurfaceState{};
    s.critical_notifications_enabled = critical;
  });
}

CopilotSurfaceState apply_coach_nudge(const CoachServices& services, const copilot::Nudge& nudge,
                                                     const std::optional<std::string>& history_limitation) {
  return change(services, [&](CopilotSurfaceState& s) {
    s.state = CopilotState::Nudge;
    s.paused = false;
    s.detail = coach_state_detail(CopilotState::Nudge, {}, std::nullopt, {});
    s.limitation = history_limitation;
    s.nudge = nudge;
  });
}

CopilotSurfaceState apply_coach_state_change(const CoachServices& services, CopilotState engine,
                                                            bool paused, const std::optional<std::string>& limitation,
                                                            std::string_view model,
                                                            const base::timefmt::DateTime& now) {
  const CopilotState shown = effective_coach_state(engine, paused, limitation);
  const std::string detail = coach_state_detail(shown, model, limitation, attachment_of(services));
  return change(services, [&](CopilotSurfaceState& s) {
    s.state = shown;
    s.paused = paused;
    s.detail = detail;
    s.limitation = limitation;
    if (engine == CopilotState::Off ||
        (s.nudge && base::timefmt::to_time_point(now) >= base::timefmt::to_time_point(s.nudge->expires_at())))
      s.nudge.reset();
  });
}

CopilotSurfaceState apply_coach_health(const CoachServices& services, CopilotState engine, bool paused,
                                                      const std::optional<std::string>& limitation,
                                                      std::string_view model) {
  const CopilotState shown = effective_coach_state(engine, paused, limitation);
  const std::string detail = coach_state_detail(shown, model, limitation, attachment_of(services));
  return change(services, [&](CopilotSurfaceState& s) {
    s.state = shown;
    s.paused = paused;
    s.detail = detail;
    s.limitation = limitation;
    if (engine != CopilotState::Nudge) s.nudge.reset();
  });
}

CopilotSurfaceState apply_coach_context_ready(const CoachServices& services, std::string_view model,
                                                             const std::optional<std::string>& history_limitation) {
  return change(services, [&](CopilotSurfaceState& s) {
    s.detail = fmt::format("Meeting context ready. Warming the local {} model…", model);
    s.limitation = history_limitation;
  });
}

CopilotSurfaceState apply_coach_degraded(const CoachServices& services, const std::string& limitation) {
  return change(services, [&](CopilotSurfaceState& s) {
    s.state = CopilotState::Degraded;
    s.detail = limitation;
    s.limitation = limitation;
  });
}

void emit_coach_state(const CoachServices& services, const CopilotSurfaceState& state) {
  Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr) return;
  if (auto sent = shell->emit("copilot:state", json::dump(json::write(state))); !sent)
    spdlog::debug("copilot:state not delivered: {}", sent.error().text());
}

void finish_coach_session(const CoachServices& services) {
  desktop_state::AppState& app = *services.state;
  app.coach_active->store(false);
  app.copilot_paused->store(false);
  set_coach_off(services, app.coach_critical_notifications->load());
  close_hud(services);
  refresh(services);
}

CopilotSurfaceState coach_surface_status(const CoachServices& services) {
  return services.state->coach_status->get();
}

CoachAnswer start_copilot_surface(const CoachServices& services, std::optional<std::string> goal_argument) {
  desktop_state::AppState& app = *services.state;
  std::string goal(base::text::trim_white_space(goal_argument.value_or("")));
  if (goal.empty()) goal = default_meeting_goal;

  config::Config config = settings_of(services)->load();
  if (base::text::trim_white_space(config.copilot.fast_provider) == "cloud" && !config.copilot.allow_cloud)
    return std::unexpected(CoachError::CloudDisabled{});
  const auto live = services.live_status ? services.live_status() : live::live_transcript::session_status();
  if (!live.active && live.recording_sidecar_disabled) return std::unexpected(CoachError::NoLiveText{});

  bool idle = false;
  if (!app.coach_active->compare_exchange_strong(idle, true)) {
    // A session runs: only its HUD comes back, asked for as its first showing was.
    if (shows_unasked(services)) {
      if (auto opened = open_hud(services); !opened) return std::unexpected(opened.error());
    } else if (auto asked = ask_then(
                   services,
                   [services] {
                     if (auto opened = open_hud(services); !opened)
                       spdlog::warn("the Coach HUD did not come back: {}", opened.error().text());
                   },
                   [] {});
               !asked) {
      return std::unexpected(asked.error());
    }
    return coach_surface_status(services);
  }
  auto guard = control::create_session_guard();
  if (!guard) {
    app.coach_active->store(false);
    return std::unexpected(CoachError::SessionBusy{guard.error()});
  }
  auto held = std::make_shared<storage::PidGuard>(std::move(*guard));
  if (auto cleared = control::clear_session_controls(); !cleared) {
    held.reset();
    app.coach_active->store(false);
    return std::unexpected(CoachError::ControlsNotReset{cleared.error()});
  }
  app.coach_stopping->store(false);
  app.copilot_paused->store(false);
  const bool critical = app.coach_critical_notifications->load();
  change(services, [&](CopilotSurfaceState& s) {
    set_coach_arming(s, goal, config.copilot.fast_model, critical);
  });

  if (shows_unasked(services)) {
    if (auto shown = show_and_run(services, std::move(config), goal, std::move(held)); !shown)
      return std::unexpected(shown.error());
    return coach_surface_status(services);
  }
  // The session stays claimed (Arming) while the question is open; a stop or a quit
  // meanwhile ends it as soon as the worker would start.
  auto asked = ask_then(
      services,
      [services, config, goal, held]() mutable {
        if (auto shown = show_and_run(services, std::move(config), goal, std::exchange(held, nullptr)); !shown) {
          spdlog::warn("Coach did not start: {}", shown.error().text());
          if (services.notify) services.notify("Coach", shown.error().text());
        }
      },
      [services, held]() mutable {
        finish_coach_session(services);
        held.reset();
      });
  if (!asked) {
    app.coach_active->store(false);
    set_coach_off(services, critical);
    held.reset();
    return std::unexpected(asked.error());
  }
  return coach_surface_status(services);
}

CoachAnswer pause_copilot_surface(const CoachServices& services) {
  desktop_state::AppState& app = *services.state;
  if (!app.coach_active->load()) return std::unexpected(CoachError::NotActive{});
  if (auto written = control::write_control_file(control::pause_path(), "paused"); !written)
    return std::unexpected(CoachError::ControlNotWritten{CoachError::Control::Pause, written.error()});
  app.copilot_paused->store(true);
  return change(services, [](CopilotSurfaceState& s) {
    s.paused = true;
    s.state = CopilotState::Paused;
    s.detail = coach_state_detail(CopilotState::Paused, {}, std::nullopt, {});
  });
}

CoachAnswer resume_copilot_surface(const CoachServices& services) {
  desktop_state::AppState& app = *services.state;
  if (!app.coach_active->load()) return std::unexpected(CoachError::NotActive{});
  if (auto removed = control::request_resume(); !removed)
    return std::unexpected(CoachError::ControlNotWritten{CoachError::Control::Resume, removed.error()});
  app.copilot_paused->store(false);
  // Read before the lock: the sentence looks at pid files.
  const std::string listening = attachment_of(services)();
  return change(services, [&](CopilotSurfaceState& s) {
    s.paused = false;
    s.state = resting(s);
    s.detail = coach_state_detail(s.state, {}, s.limitation, [&] { return listening; });
  });
}

CoachAnswer stop_copilot_surface(const CoachServices& services) {
  desktop_state::AppState& app = *services.state;
  if (!app.coach_active->load()) return coach_surface_status(services);
  app.coach_stopping->store(true);
  if (auto written = control::write_control_file(control::stop_path(), "stop"); !written)
    return std::unexpected(CoachError::ControlNotWritten{CoachError::Control::Stop, written.error()});
  return coach_surface_status(services);
}

CopilotSurfaceState dismiss_copilot_nudge(const CoachServices& services) {
  const CopilotSurfaceState now = coach_surface_status(services);
  if (!nudge_on_show(now)) {
    // Nothing to clear: Dismiss closes the Coach, so the card can always be put away.
    // A running session ends (its end closes the card); a card left without one closes.
    if (now.active) {
      if (auto stopped = stop_copilot_surface(services); !stopped)
        spdlog::warn("Dismiss could not stop Coach: {}", stopped.error().text());
    }
    close_hud(services);
    return coach_surface_status(services);
  }
  const std::string listening = attachment_of(services)();
  return change(services, [&](CopilotSurfaceState& s) {
    s.nudge.reset();
    s.state = resting(s);
    s.detail = coach_state_detail(s.state, {}, s.limitation, [&] { return listening; });
  });
}

CoachAnswer set_copilot_critical_notifications(const CoachServices& services, bool enabled) {
  // Strictly: a malformed file is refused as it is, never replaced by the defaults
  // with this one change.
  const auto settings = settings_of(services);
  auto config = settings->load_strict();
  if (!config) return std::unexpected(CoachError::AlertsUnreadable{config.error()});
  config->notifications.copilot_critical_enabled = enabled;
  if (auto saved = config->save_to(settings->path()); !saved)
    return std::unexpected(CoachError::AlertsNotSaved{saved.error()});
  services.state->coach_critical_notifications->store(enabled);
  return change(services, [&](CopilotSurfaceState& s) { s.critical_notifications_enabled = enabled; });
}

}  // namespace commands
}  // namespace orvane::desktop_coach
