// The phone inbox's commands and its watcher thread.
#include "orvane/desktop_library/mobile_capture.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "orvane/capture/mobile_capture.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_library::mobile_capture {

using desktop_state::Guarded;
using desktop_state::MobileWatcher;
using desktop_state::mobile_capture::MobileCaptureState;

namespace fs = std::filesystem;
namespace core = capture::mobile_capture;

namespace {

using Answer = std::expected<MobileCaptureState, UserError>;

UserError logged(std::string_view code, std::string_view detail, const std::string& step) {
  UserError error = UserError::make(code, std::nullopt, detail);
  error.log(step);
  return error;
}

std::shared_ptr<const desktop_state::Settings> settings_of(const MobileCaptureServices& s) {
  return s.settings ? s.settings : desktop_state::Settings::program();
}

std::expected<fs::path, UserError> home_of(const MobileCaptureServices& s) {
  std::optional<fs::path> home = s.home ? s.home() : std::nullopt;
  if (!home) return std::unexpected(logged("capture.setup_failed", "no home", "mobile_capture.home"));
  return std::move(*home);
}

bool drive_present(const fs::path& home) {
  std::error_code ec;
  return fs::is_directory(core::icloud_root(home), ec);
}

bool any_watcher_running(const MobileCaptureServices& s) {
  if (s.watcher && watcher_running(*s.watcher)) return true;
  return s.other_watcher_running && s.other_watcher_running();
}

MobileCaptureState state_of(const MobileCaptureServices& s, const config::Config& config,
                                                           const fs::path& home) {
  MobileCaptureState state;
  state.state = desktop_state::mobile_capture::capture_state(config, home);
  state.folder_name = std::string(inbox_name);
  state.folder_label = fmt::format("iCloud Drive \u203a {}", inbox_name);
  state.quick_note_below_secs = quick_note_below_secs;
  state.watcher_running = any_watcher_running(s);
  state.last = core::last_recording(config.output_dir);
  state.shortcut_url = s.shortcut_url;
  state.shortcut_published = !s.shortcut_url.empty() && s.shortcut_url.find("PLACEHOLDER") == std::string::npos;
  return state;
}

Answer current_state(const MobileCaptureServices& s) {
  auto home = home_of(s);
  if (!home) return std::unexpected(std::move(home.error()));
  return state_of(s, settings_of(s)->load(), *home);
}

// A settings change loads the file strictly: a malformed one is refused as it is, never
// saved back as the defaults with this one change.
std::expected<config::Config, UserError> strict_settings(const MobileCaptureServices& s, const std::string& step) {
  auto config = settings_of(s)->load_strict();
  if (!config) return std::unexpected(logged("capture.setup_failed", config.error().message(), step));
  return std::move(*config);
}

Answer enable(const MobileCaptureServices& s, const std::string& step) {
  auto home = home_of(s);
  if (!home) return std::unexpected(std::move(home.error()));
  auto config = strict_settings(s, step);
  if (!config) return std::unexpected(std::move(config.error()));
  auto inbox = core::enable(*config, *home);
  if (!inbox) return std::unexpected(logged("capture.setup_failed", inbox.error().text(), step));
  if (!*inbox) return std::unexpected(logged("capture.icloud_unavailable", "", step));
  if (auto saved = config->save_to(settings_of(s)->path()); !saved)
    return std::unexpected(logged("capture.setup_failed", saved.error().text(), step));
  if (s.watcher) start_watcher(*s.watcher, *config, s.run_watcher);
  return current_state(s);
}

Answer pause(const MobileCaptureServices& s) {
  const std::string step = "mobile_capture.pause";
  auto config = strict_settings(s, step);
  if (!config) return std::unexpected(std::move(config.error()));
  core::pause(*config);
  // A failed save keeps the watcher as it was: the settings still say it runs.
  if (auto saved = config->save_to(settings_of(s)->path()); !saved)
    return std::unexpected(logged("capture.setup_failed", saved.error().text(), step));
  if (s.watcher) stop_watcher(*s.watcher);
  return current_state(s);
}

void name_this_thread() {
  // The system keeps 15 characters of a thread's name.
  (void)::pthread_setname_np(::pthread_self(), "mobile-capture");
}

}  // namespace

void start_watcher(Guarded<MobileWatcher>& watcher, const config::Config& config,
                   const RunWatcher& run) {
  watcher.with([&](MobileWatcher& current) {
    if (current.stop) current.stop->store(true);
    current = MobileWatcher{};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread([config, run, stop, finished] {
        name_this_thread();
        if (!stop->load() && run) {
          if (auto ran = run(config, *stop); !ran)
            std::fputs(fmt::format("[mobile-capture] watcher ended: {}\n", ran.error().text()).c_str(), stderr);
        }
        finished->store(true);
      }).detach();
    } catch (const std::exception& e) {
      std::fputs(fmt::format("[mobile-capture] could not start the watcher: {}\n", e.what()).c_str(), stderr);
      return;
    }
    current = MobileWatcher{stop, true, finished};
  });
}

void stop_watcher(Guarded<MobileWatcher>& watcher) {
  watcher.with([](MobileWatcher& current) {
    if (current.stop) current.stop->store(true);
    current = MobileWatcher{};
  });
}

bool watcher_running(Guarded<MobileWatcher>& watcher) {
  return watcher.with([](const MobileWatcher& current) {
    return current.running && !(current.finished && current.finished->load());
  });
}

Answer mobile_capture_state(const MobileCaptureServices& s) { return current_state(s); }

Answer mobile_capture_setup(const MobileCaptureServices& s) { return enable(s, "mobile_capture.setup"); }

Answer mobile_capture_set_enabled(const MobileCaptureServices& s, bool enabled) {
  return enabled ? enable(s, "mobile_capture.resume") : pause(s);
}

Answer mobile_capture_check(const MobileCaptureServices& s) {
  const config::Config config = settings_of(s)->load();
  auto home = home_of(s);
  if (!home) return std::unexpected(std::move(home.error()));
  if (config.mobile_capture.enabled && drive_present(*home) && !any_watcher_running(s)) {
    auto inbox = core::ensure_inbox(*home);
    if (!inbox) return std::unexpected(logged("capture.setup_failed", inbox.error().text(), "mobile_capture.check"));
    // The drive went away between the two looks.
    if (!*inbox)
      return std::unexpected(
          logged("capture.setup_failed", "iCloud Drive is not available on this computer", "mobile_capture.check"));
    if (s.watcher) start_watcher(*s.watcher, config, s.run_watcher);
  }
  return state_of(s, config, *home);
}

json::Json capture_origins(const config::Config& config, std::span<const std::string> paths) {
  json::Json out = json::Json::object();
  const auto meetings = desktop_state::commands::canonical_path(config.output_dir.native());
  for (const auto& spelled : paths.first(std::min(paths.size(), max_origin_paths))) {
    json::Json origin = nullptr;
    const auto note = meetings ? desktop_state::commands::canonical_path(spelled) : meetings;
    // Exactly ".md" here, not the library's any-case rule: only notes Pellum wrote.
    if (note && desktop_state::commands::inside_folder(*note, *meetings) && note->extension() == ".md" &&
        !note->stem().empty())
      if (auto found = core::note_origin(*note)) origin = *found;
    out[spelled] = std::move(origin);
  }
  return out;
}

void start_at_launch(const MobileCaptureServices& s, const config::Config& config) {
  if (!config.mobile_capture.enabled || !s.watcher) return;
  const std::optional<fs::path> home = s.home ? s.home() : std::nullopt;
  if (!home || !drive_present(*home)) return;
  start_watcher(*s.watcher, config, s.run_watcher);
}

void bind_mobile_capture_rows(desktop_dispatch::Rows& rows, const MobileCaptureServices& services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_mobile_capture_state", dd::command([services] { return mobile_capture_state(services); }));
  rows.bind("cmd_mobile_capture_setup", dd::command([services] { return mobile_capture_setup(services); }));
  rows.bind("cmd_mobile_capture_set_enabled", dd::command(dd::key<bool>("enabled"), [services](bool enabled) {
              return mobile_capture_set_enabled(services, enabled);
            }));
  rows.bind("cmd_mobile_capture_check", dd::command([services] { return mobile_capture_check(services); }));
  rows.bind("cmd_capture_origins",
            dd::command(dd::key<std::vector<std::string>>("paths"), [services](std::vector<std::string> paths) {
              return capture_origins(settings_of(services)->load(), paths);
            }));
}

}  // namespace orvane::desktop_library::mobile_capture
