// The speaker model download: the folder and its lock, the installed-file check, one
// file's steps over the model downloader, and the command's order of checks.
#include "orvane/desktop_library/speaker_model_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <type_traits>
#include <variant>

#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/config/config.hpp"
#include "orvane/http/url.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::desktop_library::speaker_setup {

namespace fs = std::filesystem;
namespace models = transcribe::speech_models;
namespace diarize = speakers::diarize;
using Status = speakers::speaker_setup::SpeakerSetupStatus;

namespace {

constexpr char lock_name[] = ".speaker-download.lock";
constexpr std::chrono::seconds connect_limit{20};
// One file's request, its body included.
constexpr std::chrono::seconds file_limit{300};
constexpr long redirect_limit = 5;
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
  bool allowed(std::string_view url) const {
    return services.allowed_url ? services.allowed_url(url) : is_allowed_model_url(url);
  }
};

// What the body brought so far, and when the page last heard of it.
struct Received {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::chrono::steady_clock::time_point> told;
};

// "downloading" events at most one per `progress_interval`, the first once the body
// has been arriving for that long.
models::Progress progress_of(const Run& run, const std::string& file_name, Received& received) {
  return [&run, &file_name, &received](std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    received.done = done;
    received.total = total == 0 ? std::nullopt : std::optional(total);
    if (!received.told) {
      received.told = now;
      return;
    }
    if (now - *received.told < progress_interval) return;
    received.told = now;
    run.emit("downloading", done, received.total, fmt::format("Downloading {}", file_name));
  };
}

models::ModelDownload request_of(const Run& run, const ModelFolder& folder, const PinnedModelFile& file) {
  models::DownloadLimits limits;
  limits.connect = connect_limit;
  limits.total = file_limit;
  limits.https_only = true;
  limits.ca_file = run.services.ca_file;
  limits.max_redirects = redirect_limit;
  limits.allow_redirect = [&run](std::string_view url) { return run.allowed(url); };
  models::ModelDownload request{file.url, file.file_name, std::nullopt,
                                models::Digest{models::DigestKind::Sha256, file.sha256}, std::move(limits)};
  request.accepted = models::SizeRange{diarize::model_file_min_bytes, diarize::model_file_max_bytes};
  request.refuse_pages = true;
  // A whole file that took the name meanwhile stands; anything else there is refused.
  request.keep_destination = [&folder, &file]() -> std::expected<bool, models::DownloadError> {
    auto kept = inspect_installed_model(folder, file.file_name);
    if (!kept) return std::unexpected(models::DownloadError::Destination{kept.error().text()});
    return *kept;
  };
  return request;
}

std::expected<void, SpeakerError> install_file(const Run& run, const ModelFolder& folder, const PinnedModelFile& file) {
  auto installed = inspect_installed_model(folder, file.file_name);
  if (!installed) return std::unexpected(std::move(installed.error()));
  if (*installed) return {};
  if (!http::parse_url(file.url)) return fail("The built-in speaker model catalog has an invalid URL.");
  if (!run.allowed(file.url)) return fail("The built-in speaker model source is unsupported.");
  run.emit("downloading", 0, std::nullopt, fmt::format("Downloading {}", file.file_name));
  log()->info("downloading speaker model {} from {}", file.file_name, file.url);
  Received received;
  auto saved = models::download_into(folder.path, request_of(run, folder, file),
                                     progress_of(run, file.file_name, received));
  if (!saved) {
    log()->warn("speaker model {} was not installed: {}", file.file_name, saved.error().text());
    return std::unexpected(SpeakerError::Download{std::move(saved.error())});
  }
  run.emit("downloading", received.done, received.total, fmt::format("Installed {}", file.file_name));
  return {};
}

// Every file of the plan, under the folder's lock, which goes when this returns.
std::expected<void, SpeakerError> install_plan(const Run& run) {
  auto folder = lock_model_folder(run.plan.model_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  for (const auto& file : run.plan.files)
    if (auto done = install_file(run, *folder, file); !done) return done;
  for (const auto& file : run.plan.files)
    if (auto installed = inspect_installed_model(*folder, file.file_name); !installed || !*installed)
      return fail("Speaker model installation is incomplete. Try again.");
  return {};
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

std::expected<ModelFolder, SpeakerError> lock_model_folder(const fs::path& folder) {
  // Owner-only from the start: the folder holds what the speaker stage loads and runs.
  if (!base::util::make_dirs(folder, 0700)) return fail("Could not create the speaker model folder.");
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fail("Could not resolve the speaker model folder.");
  base::util::UniqueFd dir(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail("Could not safely open the speaker model folder.");
  base::util::UniqueFd lock(
      ::openat(dir.get(), lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock.get() < 0) return fail("Could not lock speaker model installation.");
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return fail("Could not inspect speaker model lock.");
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return std::unexpected(SpeakerError::Busy{});
  if (auto locked = base::util::try_lock(lock.get(), base::util::LockKind::exclusive); !locked || !*locked)
    return std::unexpected(SpeakerError::Busy{});
  // Under the lock nobody else writes here: what a killed download left can go.
  models::remove_leftover_temporaries(resolved);
  return ModelFolder{std::move(resolved), std::move(dir), std::move(lock)};
}

std::expected<bool, SpeakerError> inspect_installed_model(const ModelFolder& folder, std::string_view file_name) {
  if (file_name.find('\0') != std::string_view::npos) return fail("Invalid model filename.");
  const std::string name(file_name);
  base::util::UniqueFd fd(::openat(folder.dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return fail("Speaker model destination could not be opened safely.");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Could not inspect speaker model destination.");
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    return fail("Speaker model destination is linked or not a regular file.");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size >= diarize::model_file_min_bytes && size <= diarize::model_file_max_bytes;
}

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
  const SpeakerModelCatalogue& catalogue = services.catalogue ? *services.catalogue : built_in_catalogue();
  auto plan = download_plan(config->diarization, model, catalogue);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // A file is fetched only with the digest it must match: without one nothing is fetched.
  if (std::ranges::any_of(plan->files, [](const PinnedModelFile& f) { return f.url.empty() || f.sha256.empty(); }))
    return fail(std::string(models_not_pinned));
  const Run run{services, *plan};
  if (auto installed = install_plan(run); !installed) return run.failed(std::move(installed.error()));
  return confirm(run, catalogue);
}

}  // namespace orvane::desktop_library::speaker_setup
