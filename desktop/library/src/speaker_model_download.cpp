// The settings page's speaker model download: the order of checks around speakers'
// installer, and its steps as `speaker-model-download` events.
#include "orvane/desktop_library/speaker_model_download.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <variant>

#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/speaker_model_download.hpp"

namespace orvane::desktop_library::speaker_setup {

namespace install = speakers::speaker_setup;
using Status = speakers::speaker_setup::SpeakerSetupStatus;

namespace {

constexpr std::chrono::milliseconds progress_interval{200};

std::atomic<bool> download_running{false};

using commands::SpeakerError;

std::unexpected<SpeakerError> fail(std::string_view sentence) {
  return std::unexpected<SpeakerError>(SpeakerError::Message{std::string(sentence)});
}

std::shared_ptr<spdlog::logger> log() { return base::diag::logger("orvane_desktop::speakers"); }

std::expected<config::Config, config::ConfigLoadError> load_settings(const SpeakerDownloadServices& services) {
  return services.settings->load_strict();
}

// One command's download: its services and plan, and the events it sends.
struct Run {
  const SpeakerDownloadServices& services;
  const SpeakerModelPlan& plan;

  void emit(std::string_view status, std::uint64_t done, std::optional<std::uint64_t> total,
            std::string message) const {
    if (services.emit)
      services.emit(
          desktop_main::commands::model_download_progress(plan.model, status, done, total, std::move(message)));
  }
  std::unexpected<SpeakerError> failed(SpeakerError error) const {
    emit("failed", 0, std::nullopt, error.text());
    return std::unexpected(std::move(error));
  }
  std::unexpected<SpeakerError> failed(std::string_view sentence) const {
    return failed(SpeakerError::Message{std::string(sentence)});
  }
};

// The installer's steps as events: "downloading" while a body arrives at most one per
// `progress_interval`, the first once it has been arriving for that long.
std::function<void(const install::SpeakerModelStep&)> events_of(const Run& run) {
  using Kind = install::SpeakerModelStep::Kind;
  return [&run, told = std::optional<std::chrono::steady_clock::time_point>()](
             const install::SpeakerModelStep& step) mutable {
    switch (step.kind) {
      case Kind::present:
        return;
      case Kind::fetching:
        told.reset();
        run.emit("downloading", 0, std::nullopt, fmt::format("Downloading {}", step.file_name));
        return;
      case Kind::receiving: {
        const auto now = std::chrono::steady_clock::now();
        if (told && now - *told < progress_interval) return;
        const bool first = !told;
        told = now;
        if (!first) run.emit("downloading", step.done, step.total, fmt::format("Downloading {}", step.file_name));
        return;
      }
      case Kind::installed:
        run.emit("downloading", step.done, step.total, fmt::format("Installed {}", step.file_name));
        return;
    }
  };
}

// The settings once more: the files must still be the ones they ask for, and ready.
std::expected<Status, SpeakerError> confirm(const Run& run, const SpeakerModelCatalogue& catalogue) {
  auto reloaded = load_settings(run.services);
  if (!reloaded)
    return fail("Models were downloaded, but current speaker settings could not be read. Refresh Settings.");
  auto again = download_plan(reloaded->diarization, std::nullopt, catalogue);
  if (!again || *again != run.plan)
    return run.failed("Speaker settings changed during download. The previous model files were saved; refresh "
                      "Settings before recording.");
  Status status = speakers::speaker_setup::status(reloaded->diarization);
  if (status.status != "ready")
    return run.failed("Model download finished, but speaker prerequisites are still unavailable. Refresh Settings "
                      "and inspect the selected engine.");
  run.emit("complete", 0, std::nullopt,
           "Speaker model files installed. Separation quality is checked when processing a recording.");
  return status;
}

}  // namespace

std::expected<Status, SpeakerError> download_speaker_models(const SpeakerDownloadServices& services,
                                                            std::optional<std::string> model) {
  auto claim = desktop_main::commands::ModelDownloadClaim::take(download_running);
  if (!claim) return fail("A speaker model download is already in progress.");
  auto config = load_settings(services);
  if (!config) {
    log()->warn("speaker settings unreadable: {}", config.error().message());
    return std::unexpected(SpeakerError::SettingsUnreadable{std::move(config.error())});
  }
  if (speakers::speaker_setup::status(config->diarization).status == "build-unavailable")
    return fail("This build does not include native speaker separation. Model files would not enable it.");
  const SpeakerModelCatalogue& catalogue = services.catalogue ? *services.catalogue : install::built_in_catalogue();
  auto plan = download_plan(config->diarization, model, catalogue);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const Run run{services, *plan};
  install::SpeakerModelInstall how{events_of(run), services.allowed_url, services.ca_file};
  auto installed = install::install_speaker_models(*plan, how);
  if (!installed) {
    // Nothing was tried without pins: the page hears the answer, not a failed download.
    if (std::holds_alternative<install::SpeakerModelError::NotPinned>(installed.error().value))
      return std::unexpected(SpeakerError(std::move(installed.error())));
    return run.failed(SpeakerError(std::move(installed.error())));
  }
  return confirm(run, catalogue);
}

}  // namespace orvane::desktop_library::speaker_setup
