// The Recovery Center's inventory and watch-root ownership.
#include "orvane/desktop_recording/recovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/watch_files.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/ffmpeg.hpp"

namespace orvane::desktop_recording::commands {

namespace fs = std::filesystem;

const json::Record<RecoveryItem>& RecoveryItem::json_record() {
  static const json::Record<RecoveryItem> r{"RecoveryItem",
                                            {
                                                json::required("kind", &RecoveryItem::kind),
                                                json::required("title", &RecoveryItem::title),
                                                json::required("path", &RecoveryItem::path),
                                                json::required("detail", &RecoveryItem::detail),
                                                json::required("retry_type", &RecoveryItem::retry_type),
                                                json::required("modified_at", &RecoveryItem::modified_at),
                                            }};
  return r;
}

const json::Record<RetryFailure>& RetryFailure::json_record() {
  static const json::Record<RetryFailure> r{"RetryFailure",
                                            {
                                                json::required("path", &RetryFailure::path),
                                                json::required("error", &RetryFailure::error),
                                            }};
  return r;
}

const json::Record<RetryAllResult>& RetryAllResult::json_record() {
  static const json::Record<RetryAllResult> r{"RetryAllResult",
                                              {
                                                  json::required("queued", &RetryAllResult::queued),
                                                  json::required("failed", &RetryAllResult::failed),
                                              }};
  return r;
}

namespace {

auto log() { return base::diag::logger("orvane_desktop::recovery"); }

struct Found {
  RecoveryItem item;
  base::timefmt::Clock::time_point modified;
};

// The folder's entries in listing order; a missing folder is empty only when allowed.
std::expected<std::vector<fs::path>, RecoveryError> list_dir_entries(const fs::path& folder, std::string_view label,
                                                                     bool missing_ok) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (missing_ok && ec == std::errc::no_such_file_or_directory) return entries;
    return std::unexpected(
        RecoveryError::FolderUnreadable{std::string(label), folder, IoError::from_errno(ec.value())});
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  if (ec)
    return std::unexpected(RecoveryError::FolderNotListed{std::string(label), folder, IoError::from_errno(ec.value())});
  return entries;
}

// The metadata without following a link; none when the file vanished.
std::expected<std::optional<struct stat>, RecoveryError> lstat_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(RecoveryError::NotInspected{path, IoError::from_errno(errno)});
}

base::timefmt::Clock::time_point modified_of(const struct stat& info) {
  return base::timefmt::Clock::time_point(std::chrono::duration_cast<base::timefmt::Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

Found found(std::string kind, const fs::path& path, const struct stat& info, std::string_view fallback,
            std::string detail, std::string retry_type) {
  const auto modified = modified_of(info);
  return {RecoveryItem{std::move(kind), path_display_name(path, fallback), path.string(), std::move(detail),
                       std::move(retry_type), base::timefmt::rfc3339_local(modified)},
          modified};
}

bool hidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

bool compressed_undecodable_here(const config::Config& config) {
  return !transcribe::ffmpeg::resolve_launchable_ffmpeg() &&
         !transcribe::audio_decode_worker::bounded_decode_fallback_available(config);
}

bool is_inbox(const fs::path& folder) {
  return base::util::same_path(folder, base::data_dir() / base::data_files::inbox);
}

bool active_job_holds(const std::vector<jobs::ProcessingJob>& active, const fs::path& path) {
  return std::any_of(active.begin(), active.end(),
                     [&](const jobs::ProcessingJob& job) { return base::util::same_path(job.audio_path, path); });
}

std::string watch_root_detail(const std::string& hint) {
  return fmt::format(
      "{} The original audio remains untouched in the watch folder. After installing ffmpeg, restart the watcher.",
      hint);
}

constexpr std::string_view watch_root_text =
    "The original audio remains in the configured watch folder. It may still be pending, or Pellum could not move it "
    "after a processing failure. It is shown here so it cannot become invisible.";

struct Scan {
  const config::Config& config;
  bool undecodable = false;
  std::vector<Found> items;

  bool needs_ffmpeg(const fs::path& path) const {
    return undecodable && jobs::watch::compressed_audio_requires_ffmpeg(path);
  }

  // Each regular, visible entry of `folder` that `take` accepts, with its metadata.
  template <class Take>
  std::expected<void, RecoveryError> each_file(const fs::path& folder, std::string_view label, bool missing_ok,
                                               Take take) {
    auto entries = list_dir_entries(folder, label, missing_ok);
    if (!entries) return std::unexpected(entries.error());
    for (const fs::path& entry : *entries) {
      if (hidden(entry)) continue;
      auto info = lstat_entry(entry);
      if (!info) return std::unexpected(info.error());
      if (!*info || !S_ISREG((*info)->st_mode)) continue;
      if (auto taken = take(entry, **info); !taken) return taken;
    }
    return {};
  }

  std::expected<void, RecoveryError> failed_captures() {
    return each_file(config.output_dir / failed_captures_folder, "failed captures", true,
                     [&](const fs::path& path, const struct stat& info) -> std::expected<void, RecoveryError> {
                       if (is_companion_stem(path) || capture_session::is_recording_record(path)) return {};
                       // A quick thought is retried as one.
                       const auto record = capture_session::record_beside(path);
                       const bool memo = record && record->mode == storage::RecordingMode::QuickThought;
                       items.push_back(found("preserved-capture", path, info, "Preserved capture",
                                             "A live recording was preserved because capture or processing failed.",
                                             memo ? "memo" : "meeting"));
                       return {};
                     });
  }

  std::expected<void, RecoveryError> watch_root(const fs::path& folder) {
    return each_file(folder, "configured watch folder", is_inbox(folder),
                     [&](const fs::path& path, const struct stat& info) -> std::expected<void, RecoveryError> {
                       if (!jobs::watch::has_valid_extension(path, config)) return {};
                       if (needs_ffmpeg(path))
                         items.push_back(found("watch-needs-ffmpeg", path, info, "Compressed import needs ffmpeg",
                                               watch_root_detail(jobs_worker::watch::non_wav_decode_hint()),
                                               config.watch.type));
                       else
                         items.push_back(found("watch-root-preserved", path, info, "Unprocessed watched file",
                                               std::string(watch_root_text), config.watch.type));
                       return {};
                     });
  }

  std::expected<void, RecoveryError> watch_failed(const fs::path& folder) {
    return each_file(
        folder / "failed", "watch failed folder", true,
        [&](const fs::path& path, const struct stat& info) -> std::expected<void, RecoveryError> {
          // The watcher's error notes sit beside the files they explain.
          if (is_companion_stem(path) || base::text::ascii_lower(path.extension().string()) == ".json") return {};
          auto owned = watch_root_owns_failed_file(path, config.watch.paths);
          if (!owned) return std::unexpected(RecoveryError::OwnershipUnproven{path, std::move(owned.error())});
          if (*owned) {
            log()->debug("hiding failed-folder alias still owned by configured watch root path={}", path.string());
            return {};
          }
          if (needs_ffmpeg(path))
            items.push_back(found(
                "watch-failed-needs-ffmpeg", path, info, "Compressed import needs ffmpeg",
                fmt::format("{} This previously failed import remains preserved in the watch folder's failed directory.",
                            jobs_worker::watch::non_wav_decode_hint()),
                config.watch.type));
          else
            items.push_back(found("watch-failed", path, info, "Failed watched file",
                                  "A watched audio file failed to process and is waiting for manual retry.",
                                  config.watch.type));
          return {};
        });
  }
};

bool recording_runs(const InventoryProbes& probes) {
  return probes.recording_runs ? probes.recording_runs() : desktop_main::commands::live_recording_owner();
}

}  // namespace

std::string path_display_name(const fs::path& path, std::string_view fallback) {
  const std::string stem = path.stem().string();
  if (!base::text::valid_utf8(stem)) return std::string(fallback);
  std::string spaced = stem;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string trimmed(base::text::trim(spaced));
  return trimmed.empty() ? std::string(fallback) : trimmed;
}

bool is_companion_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  for (std::string_view ending : {std::string_view(".voice.wav"), std::string_view(".system.wav")}) {
    if (!name.ends_with(ending) || name.size() == ending.size()) continue;
    const std::string beginning = name.substr(0, name.size() - ending.size());
    for (std::string_view main : {".wav", ".mov"})
      if (base::util::exists_no_follow(path.parent_path() / (beginning + std::string(main)))) return true;
  }
  return false;
}

std::optional<std::string> import_decode_hint(const fs::path& path, const config::Config& config) {
  if (!jobs::watch::compressed_audio_requires_ffmpeg(path) || !compressed_undecodable_here(config)) return std::nullopt;
  return fmt::format("{} The original file remains preserved at {}.", jobs_worker::watch::non_wav_decode_hint(),
                     path.string());
}

std::expected<bool, WatchRootError> watch_root_owns_failed_file(const fs::path& path,
                                                                const std::vector<fs::path>& watch_folders) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(folder, ec);
  for (const fs::path& root : watch_folders) {
    if (base::util::same_path(folder, root)) return true;
    std::error_code root_ec;
    const fs::path canonical_root = fs::canonical(root, root_ec);
    if (!ec && !root_ec && canonical_folder == canonical_root) return true;
  }
  // A hard link in `failed` to a file still in the watch folder is that file.
  for (const fs::path& root : watch_folders) {
    std::error_code list_ec;
    fs::directory_iterator it(root, list_ec);
    if (list_ec) {
      if (list_ec == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(WatchRootError::RootUnlisted{root, IoError::from_errno(list_ec.value())});
    }
    for (; it != fs::directory_iterator(); it.increment(list_ec)) {
      if (list_ec) break;
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(WatchRootError::EntryUnchecked{root, IoError::from_errno(errno)});
      }
      if (!S_ISREG(info.st_mode)) continue;
      auto same = jobs::watch::same_regular_file_identity(path, it->path());
      if (!same) return std::unexpected(WatchRootError::NotIndependent{path, it->path(), std::move(same.error())});
      if (*same) return true;
    }
    if (list_ec) return std::unexpected(WatchRootError::EntryUnchecked{root, IoError::from_errno(list_ec.value())});
  }
  return false;
}

std::optional<std::string> recovery_claim_refusal(const fs::path& path, const std::optional<std::string>& kind,
                                                  const std::vector<fs::path>& watch_folders) {
  auto owned = watch_root_owns_failed_file(path, watch_folders);
  if (!owned)
    return fmt::format(
        "Recovery Center refused to claim {} because watch-root ownership could not be proven safely: {}",
        path.string(), owned.error().text());
  if (*owned || kind == "watch-root-preserved")
    return fmt::format(
        "This audio is still in the configured watch folder at {}. Finish copying it, then restart the folder "
        "watcher; Recovery Center will not process or move it independently.",
        path.string());
  return std::nullopt;
}

std::expected<std::vector<RecoveryItem>, RecoveryError> scan_recovery_items(const config::Config& config,
                                                                            const InventoryProbes& probes) {
  Scan scan{config, false, {}};
  scan.undecodable =
      probes.compressed_undecodable ? probes.compressed_undecodable(config) : compressed_undecodable_here(config);

  const fs::path current = storage::pid::current_wav_path();
  if (auto info = lstat_entry(current); !info) {
    return std::unexpected(info.error());
  } else if (*info && S_ISREG((*info)->st_mode) && !recording_runs(probes)) {
    Found item = found("stale-recording", current, **info, "Unprocessed live recording",
                       "Pellum found an unfinished live capture that never made it through the pipeline.", "meeting");
    item.item.title = "Unprocessed live recording";
    scan.items.push_back(std::move(item));
  }
  if (auto done = scan.failed_captures(); !done) return std::unexpected(done.error());
  for (const fs::path& folder : config.watch.paths) {
    if (auto done = scan.watch_root(folder); !done) return std::unexpected(done.error());
    if (auto done = scan.watch_failed(folder); !done) return std::unexpected(done.error());
  }

  std::stable_sort(scan.items.begin(), scan.items.end(),
                   [](const Found& a, const Found& b) { return a.modified > b.modified; });
  const auto active = jobs::display_jobs(std::nullopt, false);
  std::vector<RecoveryItem> items;
  for (Found& f : scan.items)
    if (!active_job_holds(active, f.item.path)) items.push_back(std::move(f.item));
  return items;
}

}  // namespace orvane::desktop_recording::commands
