// The Recovery Center: every capture that went wrong and is still on disk (an
// unfinished `current.wav`, the meetings folder's `failed-captures`, the watch folders
// and their `failed` folders), listed with a short explanation, and the retries that
// queue them again. A file a watch folder still owns is never claimed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_recording/recovery_error.hpp"
#include "orvane/desktop_recording/watch_root_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

struct RecoveryItem {
  std::string kind;  // stale-recording, preserved-capture, watch-root-preserved, watch-needs-ffmpeg, ...
  std::string title;
  std::string path;
  std::string detail;
  std::string retry_type;   // "meeting", or the watch section's type
  std::string modified_at;  // local RFC 3339

  static const json::Record<RecoveryItem>& json_record();
  bool operator==(const RecoveryItem&) const = default;
};

struct RetryFailure {
  std::string path;
  std::string error;
  static const json::Record<RetryFailure>& json_record();
  bool operator==(const RetryFailure&) const = default;
};

struct RetryAllResult {
  std::uint64_t queued = 0;
  std::vector<RetryFailure> failed;
  static const json::Record<RetryAllResult>& json_record();
  bool operator==(const RetryAllResult&) const = default;
};

// What the inventory asks of this machine and of the recording coordination.
struct InventoryProbes {
  // Whether compressed imports cannot be decoded here (no launchable ffmpeg and no
  // usable decode worker); unset, decided from the machine.
  std::function<bool(const config::Config&)> compressed_undecodable;
  // Whether a recording runs in any process; unset, `recording.pid` is observed.
  std::function<bool()> recording_runs;
};

// The file name without its last extension, each "-" a space, trimmed; `fallback`
// when that is empty or not UTF-8.
std::string path_display_name(const std::filesystem::path& path, std::string_view fallback);
// A ".voice.wav" or ".system.wav" file beside a ".wav" or ".mov" of the same beginning.
bool is_companion_stem(const std::filesystem::path& path);
// Nothing when the file can be decoded here, else the watcher's ffmpeg hint.
std::optional<std::string> import_decode_hint(const std::filesystem::path& path, const config::Config& config);

// Whether a file of a watch folder's `failed` folder is still the watch root's: its
// folder is a watch folder, or it is the same file as one directly in a watch folder.
std::expected<bool, WatchRootError> watch_root_owns_failed_file(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& watch_folders);
// Why the Recovery Center may not claim `path` (of `kind`, when known), or none.
std::optional<std::string> recovery_claim_refusal(const std::filesystem::path& path,
                                                  const std::optional<std::string>& kind,
                                                  const std::vector<std::filesystem::path>& watch_folders);

// The inventory, newest first, without files an active job already holds.
std::expected<std::vector<RecoveryItem>, RecoveryError> scan_recovery_items(const config::Config& config,
                                                                            const InventoryProbes& probes = {});

// ---- The commands behind the Recovery Center ----

struct RecoveryServices {
  // The program's settings, loaded leniently. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  InventoryProbes probes;
  // Processes one file now, outside the queue (the one-call pipeline); the written
  // note, or the failure's text. Stages go to `stage`.
  std::function<std::expected<std::filesystem::path, RecoveryError>(
      const std::filesystem::path& audio, bool memo, const std::function<void(std::string_view stage)>& stage)>
      process_file;
  // Starts the processing follow-up once work was queued; skipped while unset.
  std::function<void()> start_processing_followup;
  // `abandoned-capture`'s path and its reader (commands::read_abandoned_capture_pointer):
  // the capture still waiting, or none (a stale pointer removed).
  std::function<std::filesystem::path()> pointer_path;
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& pointer)> read_pointer;
};

// The one-call pipeline with this build's engines over the settings as each run finds
// them, for RecoveryServices::process_file.
std::function<std::expected<std::filesystem::path, RecoveryError>(
    const std::filesystem::path& audio, bool memo, const std::function<void(std::string_view stage)>& stage)>
one_call_processing(std::shared_ptr<const desktop_state::Settings> settings);

// Processes one listed file now on its own thread; refuses during a recording or
// processing, and for any path the inventory does not list.
std::expected<void, RecoveryError> retry_recovery(const desktop_state::AppState& state,
                                                  const RecoveryServices& services, const std::string& path,
                                                  const std::string& content_type);
std::expected<RetryAllResult, RecoveryError> retry_all_recovery(const desktop_state::AppState& state,
                                                                const RecoveryServices& services);
std::expected<void, RecoveryError> retry_processing_job(const desktop_state::AppState& state,
                                                        const RecoveryServices& services, const std::string& job_id);
std::expected<void, RecoveryError> recover_abandoned_capture(const desktop_state::AppState& state,
                                                             const RecoveryServices& services);

}  // namespace orvane::desktop_recording::commands
