#include "orvane/desktop_main/model_downloads.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <variant>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/desktop_main/status_helpers.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"
#include "orvane/http/client.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_models.hpp"

namespace orvane::desktop_main::commands {

namespace fs = std::filesystem;
namespace models = transcribe::speech_models;
using R = ModelDownloadProgress;
using Outcome = std::expected<std::string, ModelDownloadError>;

const json::Record<ModelDownloadProgress>& ModelDownloadProgress::json_record() {
  static const json::Record<ModelDownloadProgress> r{"ModelDownloadProgress",
                                                     {
                                                         json::required("model", &R::model),
                                                         json::required("status", &R::status),
                                                         json::required("downloadedBytes", &R::downloaded_bytes),
                                                         json::optional_defaulted("totalBytes", &R::total_bytes),
                                                         json::optional_defaulted("percent", &R::percent),
                                                         json::optional_defaulted("message", &R::message),
                                                     }};
  return r;
}

namespace {

constexpr std::uint64_t mebibyte = 1'048'576;
constexpr std::string_view pinned_id = "large-v3-turbo-q5_0";

std::atomic<bool> download_running{false};

const models::SpeechModelEntry* pinned_row(std::string_view name) {
  for (const auto& row : models::SPEECH_MODELS)
    if (row.id == name && row.pinned()) return &row;
  return nullptr;
}

std::string hub_of(const ModelDownloadServices& s) { return s.hub ? s.hub() : models::model_hub_base(); }

void emit(const ModelDownloadServices& s, const ModelDownloadProgress& progress) {
  if (s.emit) s.emit(progress);
}

// "downloading" events: the first, the last and at most one every `progress_interval`
// between them, whatever the installer reports.
models::Progress throttled(const ModelDownloadServices& s, std::string name) {
  struct Last {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> sent;
  };
  return [&s, name = std::move(name), last = std::make_shared<Last>()](std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    {
      const std::lock_guard lock(last->mutex);
      const bool whole = total != 0 && done >= total;
      if (last->sent && !whole && now - *last->sent < progress_interval) return;
      last->sent = now;
    }
    emit(s, model_download_progress(name, "downloading", done, total == 0 ? std::nullopt : std::optional(total),
                                    std::nullopt));
  };
}

Outcome run_blocking(const ModelDownloadServices& s, std::function<Outcome()> body) {
  if (s.run_blocking) return s.run_blocking(std::move(body));
  return body();
}

void record_ready(const ModelDownloadServices& s, const fs::path& file) {
  if (s.record_ready) s.record_ready(file);
}

Outcome verified_install(const ModelDownloadServices& s, const fs::path& dir, const models::SpeechModelEntry& row) {
  auto outcome =
      models::install_pinned_model(dir, row, throttled(s, std::string(row.id)), models::whisper_folder_url(hub_of(s)));
  if (!outcome) return std::unexpected(ModelDownloadError::Pinned{std::move(outcome.error())});
  if (const auto* fresh = std::get_if<models::Installed>(&*outcome)) {
    record_ready(s, fresh->path);
    return fmt::format("Downloaded and verified '{}' model ({} MB)", row.id, *row.size_bytes / mebibyte);
  }
  record_ready(s, std::get<models::AlreadyInstalled>(*outcome).path);
  return fmt::format("Model '{}' already downloaded", row.id);
}

// Every other accepted name: checked against the table's SHA-1 before it takes its
// name, then against its minimum size.
Outcome plain_download(const ModelDownloadServices& s, const fs::path& dir, std::string_view name) {
  if (auto made = base::util::make_dirs(dir, 0700); !made)
    return std::unexpected(ModelDownloadError::FolderNotMade{std::move(made.error())});
  const models::WhisperModelFile* model = s.whisper_model ? s.whisper_model(name) : models::find_whisper_model(name);
  if (model == nullptr) return std::unexpected(ModelDownloadError::UnsupportedModel{std::string(name)});
  auto lock = models::ModelsLock::acquire(dir);
  if (!lock) return std::unexpected(ModelDownloadError::Locked{std::move(lock.error())});
  models::WhisperFileSteps steps;
  steps.limits = s.limits;
  steps.progress = throttled(s, std::string(name));
  steps.fetching = [&](const std::string& url, const fs::path&) {
    spdlog::info("[models] Downloading model: {} from {}", name, url);
  };
  auto installed = models::install_whisper_file(*lock, *model, hub_of(s), steps);
  if (!installed) {
    const auto& v = installed.error().value;
    if (const auto* e = std::get_if<models::WhisperInstallError::Download>(&v))
      return std::unexpected(ModelDownloadError::Download{e->error, std::string(name)});
    if (const auto* e = std::get_if<models::WhisperInstallError::Short>(&v))
      return std::unexpected(ModelDownloadError::Short{e->size, std::string(name)});
    if (const auto* e = std::get_if<models::WhisperInstallError::Remove>(&v))
      return std::unexpected(ModelDownloadError::NotRemoved{e->path, e->error});
    return std::unexpected(ModelDownloadError::Install{std::move(installed.error())});
  }
  record_ready(s, installed->path);
  if (installed->already) return fmt::format("Model '{}' already downloaded", name);
  return fmt::format("Downloaded '{}' model ({} MB)", name, installed->size / mebibyte);
}

Outcome install(const ModelDownloadServices& s, std::string_view name) {
  const config::Config config = s.settings->load();
  const fs::path dir = config.transcription.model_path;
  return run_blocking(s, [&s, dir, name = std::string(name)]() -> Outcome {
    try {
      if (const auto* row = pinned_row(name)) return verified_install(s, dir, *row);
      return plain_download(s, dir, name);
    } catch (const std::exception& e) {
      return std::unexpected(ModelDownloadError::Stopped{e.what()});
    }
  });
}

// The pinned live model, under the claim, when there is room for it; false when the
// attempt failed (another download running is no failure of this one).
bool install_live_model(const ModelDownloadServices& s, const fs::path& dir, const models::SpeechModelEntry& row) {
  const auto started = std::chrono::system_clock::now();
  const std::string id(row.id);
  if (!models::has_room_for(dir, *row.size_bytes)) {
    main::install_live_assets(id, started, false, "not enough free disk space");
    return false;
  }
  auto claim = ModelDownloadClaim::take();
  if (!claim) {
    main::install_live_assets(id, started, false, "another model download is running");
    return true;
  }
  auto outcome = models::install_pinned_model(dir, row, throttled(s, id), models::whisper_folder_url(hub_of(s)));
  if (!outcome) {
    main::install_live_assets(id, started, false, outcome.error().text());
    return false;
  }
  const bool already = std::holds_alternative<models::AlreadyInstalled>(*outcome);
  emit(s,
       model_download_progress(id, "complete", 0, std::nullopt, fmt::format("Downloaded and verified '{}' model", id)));
  main::install_live_assets(id, started, true, already ? "already installed" : "installed");
  return true;
}

base::util::StateFile<LiveAssetAttempts> attempts_file(const fs::path& path) {
  return {path, desktop_state::desktop_state_rules()};
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Whether this start may try; said in the step log when it may not.
bool attempt_due(const ModelDownloadServices& s) {
  if (s.attempts_file.empty()) return true;
  const LiveAssetAttempts kept = desktop_state::read_or_default(attempts_file(s.attempts_file), "live assets");
  if (unix_seconds(s.now()) >= kept.next_attempt_at) return true;
  base::logging::log_step("live_asset_install", "", 0,
                          {{"ok", false}, {"detail", "skipped: waiting after earlier failed attempts"},
                           {"failures", kept.failures}});
  return false;
}

void record_attempt(const ModelDownloadServices& s, bool ok) {
  if (s.attempts_file.empty()) return;
  const auto changed = desktop_state::change_state_file(
      attempts_file(s.attempts_file), "live assets", [&](LiveAssetAttempts& kept) {
        kept.failures = ok ? 0 : kept.failures + 1;
        kept.next_attempt_at = ok ? 0 : unix_seconds(s.now()) + live_asset_backoff(kept.failures).count();
      });
  if (!changed) spdlog::warn("[live assets] could not keep the attempt: {}", changed.error().text());
}

}  // namespace

std::expected<void, ModelDownloadError> validate_model_name(std::string_view name) {
  for (std::string_view accepted : downloadable_models)
    if (accepted == name) return {};
  return std::unexpected(ModelDownloadError::UnsupportedModel{std::string(name)});
}

ModelDownloadProgress model_download_progress(std::string_view model, std::string_view status, std::uint64_t downloaded,
                                              std::optional<std::uint64_t> total, std::optional<std::string> message) {
  ModelDownloadProgress p{std::string(model), std::string(status), downloaded, total, std::nullopt, std::move(message)};
  if (total && *total != 0) {
    const unsigned __int128 hundredfold = static_cast<unsigned __int128>(downloaded) * 100;
    const unsigned __int128 share = hundredfold / *total;
    p.percent = share > 100 ? 100 : static_cast<std::uint64_t>(share);
  }
  return p;
}

std::optional<ModelDownloadClaim> ModelDownloadClaim::take() { return take(download_running); }

std::optional<ModelDownloadClaim> ModelDownloadClaim::take(std::atomic<bool>& running) {
  bool expected = false;
  if (!running.compare_exchange_strong(expected, true)) return std::nullopt;
  return ModelDownloadClaim(running);
}

ModelDownloadClaim::~ModelDownloadClaim() {
  if (running_ != nullptr) running_->store(false);
}

std::expected<std::string, ModelDownloadError> download_model(const ModelDownloadServices& services,
                                                              std::string_view name) {
  if (auto valid = validate_model_name(name); !valid) return std::unexpected(std::move(valid.error()));
  auto claim = ModelDownloadClaim::take();
  if (!claim) return std::unexpected(ModelDownloadError::Busy{});
  Outcome outcome = install(services, name);
  emit(services, model_download_progress(name, outcome ? "complete" : "failed", 0, std::nullopt,
                                         outcome ? *outcome : outcome.error().text()));
  return outcome;
}

const json::Record<LiveAssetAttempts>& LiveAssetAttempts::json_record() {
  static const json::Record<LiveAssetAttempts> r{
      "LiveAssetAttempts",
      {json::required("failures", &LiveAssetAttempts::failures),
       json::required("nextAttemptAt", &LiveAssetAttempts::next_attempt_at)}};
  return r;
}

std::chrono::seconds live_asset_backoff(std::int64_t failures) {
  constexpr std::chrono::seconds hour{3600}, day{86400};
  if (failures <= 0) return std::chrono::seconds(0);
  if (failures > 5) return day;
  return std::min<std::chrono::seconds>(hour * (std::int64_t{1} << (failures - 1)), day);
}

void live_asset_install_worker(const ModelDownloadServices& services) {
  if (services.sleep) services.sleep(std::chrono::seconds(20));
  const config::Config config = services.settings->load();
  // In a home whose recordings have no speech model yet, nobody has chosen one: what
  // the live transcript needs waits for that choice rather than downloading unasked.
  const auto& t = config.transcription;
  if (!transcribe::find_model_file(models::effective_model(t.model, t.model_path).effective, config)) return;
  const models::LiveAssetsPlan plan = models::live_assets_plan(config);
  if (!plan.silero_vad_missing && !plan.model) return;
  if (!attempt_due(services)) return;
  const fs::path dir = config.transcription.model_path;
  bool ok = true;
  if (plan.silero_vad_missing) {
    const auto started = std::chrono::system_clock::now();
    auto installed = models::install_silero_vad(dir, models::vad_folder_url(hub_of(services)));
    main::install_live_assets("silero-vad", started, installed.has_value(),
                              installed ? std::string("installed") : installed.error().text());
    ok = installed.has_value();
  }
  if (plan.model) ok = install_live_model(services, dir, *plan.model) && ok;
  record_attempt(services, ok);
}

}  // namespace orvane::desktop_main::commands
