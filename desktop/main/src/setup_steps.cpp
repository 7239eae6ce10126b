// The set-up's steps in start-up's order, built from the services the application hands
// in, and the runner that takes them one after another.
#include "orvane/desktop_main/setup_steps.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "orvane/base/util/durable.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/application_slot.hpp"
#include "orvane/desktop_main/startup.hpp"

namespace orvane::desktop_main::setup {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, SetupError>;
using Body = SetupStep::Body;

void err(const std::string& text) { std::fputs(text.c_str(), stderr); }

// The list under construction: a step joins only while the service it calls is set.
class StepList {
 public:
  explicit StepList(Spawn spawn) : spawn_(std::move(spawn)) {}

  void add(std::string name, Body body, OnFailure on_failure = OnFailure::end_start_up) {
    steps_.push_back({std::move(name), std::move(body), on_failure});
  }
  template <class Service>
  void add_if(const Service& service, std::string name, Body body, OnFailure on_failure = OnFailure::end_start_up) {
    if (service) add(std::move(name), std::move(body), on_failure);
  }
  // A service called in place.
  void call(const std::function<void()>& service, std::string name) {
    add_if(service, std::move(name), [service](SetupRun&) -> Result {
      service();
      return {};
    });
  }
  void call_with_settings(const std::function<void(const config::Config&)>& service, std::string name) {
    add_if(service, std::move(name), [service](SetupRun& run) -> Result {
      service(run.config);
      return {};
    });
  }
  // A service started on an unnamed thread; a thread that cannot be made ends start-up.
  void thread(const std::function<void()>& service, std::string name) {
    add_if(service, std::move(name), [spawn = spawn_, service](SetupRun&) { return spawn("", service); });
  }

  const Spawn& spawn() const { return spawn_; }
  std::vector<SetupStep> take() && { return std::move(steps_); }

 private:
  Spawn spawn_;
  std::vector<SetupStep> steps_;
};

void add_early_steps(StepList& steps, const SetupServices& s) {
  steps.call(s.register_dictation_shortcut_at_startup, "dictation shortcut at start");
  steps.call_with_settings(s.start_mobile_watcher, "mobile watcher");
  steps.call(s.register_selected_text_shortcut, "selected-text shortcut");
  steps.add_if(s.scan_orphaned_dictation_audio, "orphaned dictation audio",
               [scan = s.scan_orphaned_dictation_audio](SetupRun&) -> Result {
                 if (const auto adopted = scan(); adopted != 0)
                   err(fmt::format("[dictation] adopted {} interrupted capture(s) for recovery\n", adopted));
                 return {};
               });
  steps.add("application handle", [](SetupRun& run) -> Result {
    hold_application(run.shell);
    return {};
  });
  steps.call(s.install_quit_hook, "quit hook");
}

// The debug state is taken (and its file consumed) in every build; only a development
// build plays its scenario.
Body debug_update_state(const SetupServices& s) {
  return [spawn = s.spawn, apply = s.apply_debug_update_state, delay = s.debug_update_delay](SetupRun& run) -> Result {
    const auto state = take_debug_update_state(run.context.data_dir);
    if (!startup::development_build(run.context.identifier) || !state || !apply) return {};
    return spawn("", [apply, delay, text = *state] {
      std::this_thread::sleep_for(delay);
      if (auto applied = apply(text); !applied)
        err(fmt::format("[updater] debug startup state '{}' failed: {}\n", text, applied.error().text()));
    });
  };
}

// Background work and one-shot passes.
void add_background_steps(StepList& steps, const SetupServices& s) {
  const Spawn& spawn = steps.spawn();
  steps.add_if(s.artifacts_watcher, "artifacts watcher", [spawn, watch = s.artifacts_watcher](SetupRun& run) {
    return spawn("", [watch, output = fs::path(run.config.output_dir)] { watch(output); });
  });
  // Its own name; a thread that cannot be made means no summary retries this run.
  steps.add_if(
      s.summary_retry_loop, "summary retry",
      [spawn, loop = s.summary_retry_loop](SetupRun&) { return spawn("summary-retry", loop); }, OnFailure::warn);
  steps.call(s.reset_assistant_workspace, "assistant workspace reset");
  steps.thread(s.prune_empty_recordings_once, "empty recordings prune");
  steps.thread(s.recover_pending_movs, "pending recordings recovery");
  steps.add_if(s.recover_interrupted_archives, "interrupted archives recovery",
               [spawn, pass = s.recover_interrupted_archives](SetupRun& run) {
                 return spawn("", [pass, config = run.config] { pass(config); });
               });
  steps.add_if(s.audio_retention_once, "audio retention", [spawn, pass = s.audio_retention_once](SetupRun& run) {
    const auto& retention = run.config.retention;
    if (!retention.auto_cleanup || !retention.cleanup_on_startup) return Result{};
    return spawn("", [pass, config = run.config] { pass(config); });
  });
  steps.add("debug update state", debug_update_state(s));
  steps.add_if(s.update_check_loop, "update check", [spawn, loop = s.update_check_loop](SetupRun& run) {
    if (startup::development_build(run.context.identifier)) return Result{};
    return spawn("", loop);
  });
  steps.add_if(s.preload_dictation_model, "dictation model preload",
               [spawn, load = s.preload_dictation_model](SetupRun& run) {
                 const auto& dictation = run.config.dictation;
                 if (!dictation.shortcut_enabled && !dictation.hotkey_enabled) return Result{};
                 return spawn("", [load, config = run.config] { load(config); });
               });
}

// Once per data directory, release builds only; a refusal leaves no marker, so the next
// start tries again.
Result decide_login_item(const SetupRun& run, LoginItem& item) {
  if (startup::development_build(run.context.identifier)) return {};
  const fs::path marker = run.context.data_dir / "login-item-decided";
  std::error_code ec;
  if (fs::exists(marker, ec)) return {};
  if (auto enabled = item.enable(); !enabled) return std::unexpected(SetupError::LoginItemNotEnabled{enabled.error()});
  fs::create_directories(marker.parent_path(), ec);
  (void)base::util::write_atomic(marker, "1");
  return {};
}

// A shortcut is on in the state only once it registered.
Body dictation_shortcut(const SetupServices& s) {
  return [reg = s.register_dictation_shortcut, notify = s.notify](SetupRun& run) -> Result {
    const auto key = dictation_startup_key(run.config);
    if (!key) return {};
    if (auto registered = reg(*key); !registered) {
      if (notify)
        notify("Dictation shortcut", fmt::format("The dictation shortcut is off: {}", registered.error().text()));
      return registered;
    }
    run.state.dictation_shortcut_enabled->store(true);
    run.state.dictation_shortcut->set(key->name);
    return {};
  };
}

// A global shortcut of the settings (`fallback` when its text is empty), through `reg`;
// on in the state only once it registered.
struct GlobalShortcut {
  bool (*enabled)(const config::Config&);
  std::string (*configured)(const config::Config&);
  std::string_view fallback;
  desktop_state::Flag desktop_state::AppState::*on;
  desktop_state::Shared<std::string> desktop_state::AppState::*accelerator;
};

using Registration = std::function<std::expected<void, SetupError>(const std::string& accelerator)>;

Body global_shortcut(const Registration& reg, GlobalShortcut shortcut) {
  return [reg, shortcut](SetupRun& run) -> Result {
    if (!shortcut.enabled(run.config)) return {};
    std::string accelerator = shortcut.configured(run.config);
    if (accelerator.empty()) accelerator = shortcut.fallback;
    if (auto registered = reg(accelerator); !registered) {
      (run.state.*shortcut.on)->store(false);
      return registered;
    }
    (run.state.*shortcut.on)->store(true);
    (run.state.*shortcut.accelerator)->set(accelerator);
    return {};
  };
}

constexpr GlobalShortcut live_shortcut{[](const config::Config& c) { return c.live_transcript.shortcut_enabled; },
                                       [](const config::Config& c) { return c.live_transcript.shortcut; },
                                       "CmdOrCtrl+Shift+L", &desktop_state::AppState::live_shortcut_enabled,
                                       &desktop_state::AppState::live_shortcut};
constexpr GlobalShortcut quick_thought_shortcut{
    [](const config::Config& c) { return c.global_hotkey.shortcut_enabled; },
    [](const config::Config& c) { return c.global_hotkey.shortcut; }, "CmdOrCtrl+Shift+M",
    &desktop_state::AppState::global_hotkey_enabled, &desktop_state::AppState::global_hotkey_shortcut};
constexpr GlobalShortcut palette_shortcut{[](const config::Config& c) { return c.palette.shortcut_enabled; },
                                          [](const config::Config& c) { return c.palette.shortcut; },
                                          "CmdOrCtrl+Shift+K", &desktop_state::AppState::palette_shortcut_enabled,
                                          &desktop_state::AppState::palette_shortcut};

// The windows, the login item, waiting jobs and the shortcuts.
void add_window_steps(StepList& steps, const SetupServices& s) {
  steps.call(s.notify_pending_recovery, "pending recovery notice");
  if (s.login_item != nullptr) {
    steps.add(
        "login item", [item = s.login_item](SetupRun& run) { return decide_login_item(run, *item); },
        OnFailure::warn);
  }
  steps.add("main window", [main = s.main_window](SetupRun& run) -> Result {
    if (!started_at_login(run.context.args)) desktop_main::commands::show_main_window(run.shell, main);
    return {};
  });
  steps.call(s.start_permission_monitor, "permission monitor");
  if (s.active_job_count && s.processing_tick) {
    steps.add("processing tick", [spawn = s.spawn, count = s.active_job_count, tick = s.processing_tick](SetupRun&) {
      return count() > 0 ? spawn("", tick) : Result{};
    });
  }
  steps.add_if(s.register_dictation_shortcut, "dictation shortcut", dictation_shortcut(s), OnFailure::warn);
  steps.add_if(s.register_quick_thought_shortcut, "quick-thought shortcut",
               global_shortcut(s.register_quick_thought_shortcut, quick_thought_shortcut), OnFailure::warn);
  steps.add_if(s.register_global_shortcut, "live-transcript shortcut",
               global_shortcut(s.register_global_shortcut, live_shortcut), OnFailure::warn);
  steps.add_if(s.register_global_shortcut, "palette shortcut",
               global_shortcut(s.register_global_shortcut, palette_shortcut), OnFailure::warn);
}

// Notices, live and cloud parts, the tray, capture, call detection and the loops.
void add_late_steps(StepList& steps, const SetupServices& s) {
  steps.call(s.show_palette_first_run_notice, "palette first-run notice");
  steps.call(s.migrate_call_end_stop_default, "call-end stop migration");
  steps.thread(s.abandoned_capture_check, "abandoned capture check");
  steps.thread(s.prepare_live_assets, "live assets");
  steps.call(s.install_cloud_session_hooks, "cloud session hooks");
  steps.call(s.start_cloud_sync, "cloud sync");
  steps.add_if(s.build_tray, "tray", [build = s.build_tray](SetupRun& run) { return build(run.recording); });
  steps.call(s.refresh_capture_indicators, "capture indicators");
  steps.thread(s.watch_capture_lifecycle, "capture lifecycle watch");
  // Call detection reads the settings again: an earlier step may have changed them.
  steps.add_if(s.start_call_detection, "call detection",
               [detect = s.start_call_detection, settings = s.settings](SetupRun&) -> Result {
                 detect(settings->load());
                 return {};
               });
  steps.thread(s.desktop_control_loop, "desktop control loop");
  steps.thread(s.calendar_refresh_loop, "calendar refresh loop");
  steps.thread(s.calendar_watch_loop, "calendar watch loop");
  steps.thread(s.tray_calendar_refresh_loop, "tray calendar refresh loop");
}

}  // namespace

std::vector<SetupStep> setup_steps(const SetupServices& services) {
  StepList steps(services.spawn);
  add_early_steps(steps, services);
  add_background_steps(steps, services);
  add_window_steps(steps, services);
  add_late_steps(steps, services);
  return std::move(steps).take();
}

std::expected<void, SetupError> run_steps(SetupRun& run, std::span<const SetupStep> steps) {
  for (const SetupStep& step : steps) {
    auto done = step.run(run);
    if (done) continue;
    if (step.on_failure == OnFailure::end_start_up) return done;
    err(fmt::format("[setup] {} failed: {}\n", step.name, done.error().text()));
  }
  return {};
}

std::expected<void, SetupError> run_setup(desktop_state::Shell& shell, desktop_state::AppState& state,
                                          const SetupContext& context, const SetupServices& services) {
  const bool recording = services.recording_running ? services.recording_running() : false;
  const config::Config config = services.settings->load();
  SetupRun run{shell, state, context, config, recording};
  return run_steps(run, setup_steps(services));
}

}  // namespace orvane::desktop_main::setup
