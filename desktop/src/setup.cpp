// The set-up's steps in their order, over the services the application hands in; the
// login item as an XDG autostart entry; the debug update state; the dictation key.
#include "orvane/desktop/setup.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "application_slot.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/startup.hpp"

namespace orvane::desktop::setup {
namespace {

namespace fs = std::filesystem;

// The application handle: set once by the set-up, read by the quit hook.
std::atomic<Shell*> application_slot{nullptr};

void err(const std::string& text) { std::fputs(text.c_str(), stderr); }

template <class F, class... A>
void call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

// A desktop entry's Exec argument: quoted, with its reserved characters escaped and
// "%" doubled so no field code is read into a path.
std::string exec_argument(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string accelerator_or(const std::string& configured, std::string_view fallback) {
  return configured.empty() ? std::string(fallback) : configured;
}

// Steps 9 to 17 and 21 to 22's background work and one-shot passes.
std::expected<void, std::string> start_background(const SetupContext& context, const config::Config& config,
                                                  const SetupServices& services) {
  const auto unnamed = [&](const std::function<void()>& body) -> std::expected<void, std::string> {
    if (!body) return {};
    if (!services.spawn("", body)) return std::unexpected("failed to spawn thread");
    return {};
  };
  if (services.artifacts_watcher) {
    const fs::path output = config.output_dir;
    if (auto started = unnamed([watch = services.artifacts_watcher, output] { watch(output); }); !started)
      return started;
  }
  // Its own name; a thread that cannot be made means no summary retries this run.
  if (services.summary_retry_loop) (void)services.spawn("summary-retry", services.summary_retry_loop);
  call(services.reset_assistant_workspace);
  if (auto started = unnamed(services.prune_empty_recordings_once); !started) return started;
  if (auto started = unnamed(services.recover_pending_movs); !started) return started;
  if (config.retention.auto_cleanup && config.retention.cleanup_on_startup && services.audio_retention_once) {
    if (auto started = unnamed([pass = services.audio_retention_once, config] { pass(config); }); !started)
      return started;
  }
  const auto debug_state = take_debug_update_state(context.data_dir);
  if (!startup::development_build(context.identifier)) {
    if (auto started = unnamed(services.update_check_loop); !started) return started;
  } else if (debug_state && services.apply_debug_update_state) {
    const auto delay = services.debug_update_delay;
    auto scenario = [apply = services.apply_debug_update_state, delay, text = *debug_state] {
      std::this_thread::sleep_for(delay);
      if (auto applied = apply(text); !applied)
        err(fmt::format("[updater] debug startup state '{}' failed: {}\n", text, applied.error()));
    };
    if (auto started = unnamed(scenario); !started) return started;
  }
  if ((config.dictation.shortcut_enabled || config.dictation.hotkey_enabled) && services.preload_dictation_model) {
    if (auto started = unnamed([load = services.preload_dictation_model, config] { load(config); }); !started)
      return started;
  }
  return {};
}

// Step 19: once per data directory, release builds only.
void decide_login_item(const SetupContext& context, const SetupServices& services) {
  if (startup::development_build(context.identifier) || services.login_item == nullptr) return;
  const fs::path marker = context.data_dir / "login-item-decided";
  std::error_code ec;
  if (fs::exists(marker, ec)) return;
  if (auto enabled = services.login_item->enable(); !enabled) {
    err(fmt::format("[login-item] could not enable by default: {}\n", enabled.error()));
    return;
  }
  fs::create_directories(marker.parent_path(), ec);
  (void)base::util::write_atomic(marker, "1");
}

// Steps 23 to 25: a shortcut is on in the state only once it registered.
void restore_shortcuts(AppState& state, const config::Config& config, const SetupServices& services) {
  if (const auto key = dictation_startup_key(config); key && services.register_dictation_shortcut) {
    if (auto registered = services.register_dictation_shortcut(*key); !registered) {
      err(fmt::format("[shortcut_manager] startup restore dictation failed: {}\n", registered.error()));
      call(services.notify, "Dictation shortcut", fmt::format("The dictation shortcut is off: {}", registered.error()));
    } else {
      state.dictation_shortcut_enabled->store(true);
      state.dictation_shortcut->set(key->name);
    }
  }
  if (!services.register_global_shortcut) return;
  if (config.live_transcript.shortcut_enabled) {
    const std::string accelerator = accelerator_or(config.live_transcript.shortcut, "CmdOrCtrl+Shift+L");
    if (auto registered = services.register_global_shortcut(accelerator); !registered) {
      err(fmt::format("[live-shortcut] startup restore failed: {}\n", registered.error()));
    } else {
      state.live_shortcut_enabled->store(true);
      state.live_shortcut->set(accelerator);
    }
  }
  if (config.palette.shortcut_enabled) {
    const std::string accelerator = accelerator_or(config.palette.shortcut, "CmdOrCtrl+Shift+K");
    if (auto registered = services.register_global_shortcut(accelerator); !registered) {
      err(fmt::format("[palette-shortcut] startup register failed ({}): {}\n", accelerator, registered.error()));
    } else {
      state.palette_shortcut_enabled->store(true);
      state.palette_shortcut->set(accelerator);
    }
  }
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(fs::path autostart, fs::path executable)
    : entry_(std::move(autostart) / "pellum-app.desktop"), executable_(std::move(executable)) {}

std::expected<void, std::string> AutostartLoginItem::enable() {
  std::error_code ec;
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", entry_.parent_path().string(), ec.message()));
  const std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Pellum\nExec={} --login-item\nTerminal=false\nNoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(executable_.string()));
  if (auto written = base::util::write_atomic(entry_, text); !written) return std::unexpected(written.error().text());
  return {};
}

fs::path autostart_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
    return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".config" / "autostart";
}

std::optional<DictationKey> dictation_startup_key(const config::Config& config) {
  const auto& dictation = config.dictation;
  if (dictation.hotkey_enabled) {
    if (dictation.hotkey_keycode == 10) return DictationKey{"IntlBackslash", 10};
    if (dictation.hotkey_keycode == 63) return DictationKey{"fn", 63};
    return DictationKey{"CapsLock", dictation.hotkey_keycode};
  }
  if (!dictation.shortcut_enabled) return std::nullopt;
  if (dictation.shortcut == "fn") return DictationKey{"fn", 63};
  if (dictation.shortcut == "CapsLock") return DictationKey{"CapsLock", 57};
  if (dictation.shortcut == "IntlBackslash") return DictationKey{"IntlBackslash", 10};
  return DictationKey{dictation.shortcut, -1};
}

std::optional<std::string> take_debug_update_state(const fs::path& data_dir) {
  const fs::path file = data_dir / "debug-update-state.txt";
  std::optional<std::string> from_file;
  if (std::ifstream in{file, std::ios::binary}) {
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.bad()) from_file = std::string(base::text::trim_white_space(text.str()));
  }
  // Consumed by the first start that sees it, in every build.
  std::error_code ec;
  fs::remove(file, ec);
  if (const char* env = std::getenv("ORVANE_DEBUG_UPDATE_STATE"); env != nullptr && base::text::valid_utf8(env))
    return std::string(env);
  return from_file;
}

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--login-item") != args.end();
}

std::expected<void, std::string> spawn_detached(std::string_view, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::expected<void, std::string> run_setup(Shell& shell, AppState& state, const SetupContext& context,
                                           const SetupServices& services) {
  const bool recording = services.recording_running ? services.recording_running() : false;
  const config::Config config =
      services.load_config ? services.load_config() : config::Config::load_from(config::Config::config_path());
  call(services.register_dictation_shortcut_at_startup);
  call(services.start_mobile_watcher, config);
  call(services.register_selected_text_shortcut);
  if (services.scan_orphaned_dictation_audio) {
    if (const auto adopted = services.scan_orphaned_dictation_audio(); adopted != 0)
      err(fmt::format("[dictation] adopted {} interrupted capture(s) for recovery\n", adopted));
  }
  Shell* empty = nullptr;
  application_slot.compare_exchange_strong(empty, &shell);
  call(services.install_quit_hook);
  if (auto started = start_background(context, config, services); !started) return started;
  call(services.notify_pending_recovery);
  decide_login_item(context, services);
  if (!started_at_login(context.args)) commands::show_main_window(shell, services.main_window);
  call(services.start_permission_monitor);
  if (services.active_job_count && services.processing_tick && services.active_job_count() > 0) {
    if (!services.spawn("", services.processing_tick)) return std::unexpected("failed to spawn thread");
  }
  restore_shortcuts(state, config, services);
  call(services.show_palette_first_run_notice);
  call(services.migrate_call_end_stop_default);
  for (const auto* body : {&services.abandoned_capture_check, &services.prepare_live_assets}) {
    if (*body && !services.spawn("", *body)) return std::unexpected("failed to spawn thread");
  }
  call(services.install_cloud_session_hooks);
  call(services.start_cloud_sync);
  if (services.build_tray) {
    if (auto built = services.build_tray(recording); !built) return built;
  }
  call(services.refresh_capture_indicators);
  if (services.watch_capture_lifecycle && !services.spawn("", services.watch_capture_lifecycle))
    return std::unexpected("failed to spawn thread");
  if (services.start_call_detection) {
    services.start_call_detection(services.load_config ? services.load_config()
                                                       : config::Config::load_from(config::Config::config_path()));
  }
  for (const auto* body : {&services.desktop_control_loop, &services.calendar_refresh_loop,
                           &services.calendar_watch_loop, &services.tray_calendar_refresh_loop}) {
    if (*body && !services.spawn("", *body)) return std::unexpected("failed to spawn thread");
  }
  return {};
}

void clear_application_slot() { application_slot.store(nullptr); }

bool exit_requested(const commands::QuitServices& quit) {
  Shell* shell = application_slot.load();
  if (shell == nullptr) return true;
  commands::graceful_quit(*shell, 0, quit);
  return false;
}

}  // namespace orvane::desktop::setup
