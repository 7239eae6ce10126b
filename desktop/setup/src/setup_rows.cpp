// Transcription setup: what it still needs, the model downloads the pages ask for and
// the live transcript's assets installed after start-up, and the settings snapshot.
#include <future>
#include <memory>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/model_downloads.hpp"
#include "orvane/desktop_recording/capture_helpers.hpp"
#include "orvane/desktop_setup/settings_snapshot.hpp"
#include "orvane/desktop_setup/setup_rows.hpp"
#include "orvane/desktop_setup/setup_state.hpp"
#include "orvane/desktop_state/activation_state.hpp"
#include "orvane/platform/accessibility.hpp"

namespace orvane::desktop_setup::commands {

namespace dc = desktop_main::commands;

namespace {

using Outcome = std::expected<std::string, dc::ModelDownloadError>;

}  // namespace

dc::ModelDownloadServices model_download_services(const SetupRowServices& services) {
  dc::ModelDownloadServices s;
  s.settings = services.settings;
  s.emit = [shell = services.shell](const dc::ModelDownloadProgress& progress) {
    if (auto* running = shell()) (void)running->emit("download-model", json::dump(json::write(progress)));
  };
  s.record_ready = [state = services.state](const std::filesystem::path& file) {
    desktop_state::commands::record_model_ready(*state->activation, desktop_state::commands::activation_state_path(),
                                                file, base::timefmt::Clock::now());
  };
  // A task's worker must not wait on the network: the install goes to the blocking pool.
  s.run_blocking = [runtime = services.runtime](std::function<Outcome()> body) -> Outcome {
    desktop_dispatch::TaskRuntime* pool = runtime ? runtime() : nullptr;
    if (pool == nullptr) return body();
    try {
      return pool->blocking(std::move(body)).get();
    } catch (const std::future_error& e) {
      return std::unexpected(dc::ModelDownloadError::Stopped{e.what()});
    }
  };
  s.sleep = [](std::chrono::seconds wait) { desktop_recording::commands::sleep_resuming_after_signals(wait); };
  s.attempts_file = base::data_dir() / base::data_files::live_asset_attempts;
  return s;
}

NeedsSetupServices needs_setup_services(const SetupRowServices& services) {
  return {.settings = services.settings,
          .activation = services.state->activation.get(),
          .activation_file = desktop_state::commands::activation_state_path()};
}

namespace {

desktop_setup::commands::SettingsProbes settings_probes() {
  desktop_setup::commands::SettingsProbes probes = desktop_setup::commands::program_settings_probes();
  probes.accessibility_trusted = [] { return platform::accessibility::system_accessibility().trusted(); };
  return probes;
}

}  // namespace

void bind_setup_rows(desktop_dispatch::Rows& rows, const SetupRowServices& services) {
  rows.bind("cmd_download_model",
            desktop_dispatch::command(desktop_dispatch::key<std::string>("model"),
                                      [downloads = model_download_services(services)](const std::string& model) {
                                        return dc::download_model(downloads, model);
                                      }));
  rows.bind("cmd_needs_setup", desktop_dispatch::command([services] {
              return desktop_setup::commands::needs_setup(needs_setup_services(services));
            }));
  rows.bind("cmd_get_settings", desktop_dispatch::command([probes = settings_probes()] {
              return desktop_setup::commands::settings_snapshot(probes);
            }));
}

}  // namespace orvane::desktop_setup::commands
