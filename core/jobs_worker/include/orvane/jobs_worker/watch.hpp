// The folder watcher: audio dropped into watched folders becomes notes, one watcher per
// data directory. On Linux, inotify (one non-recursive watch per folder, read by one
// thread into a bounded queue) says when to look, and a periodic reconciliation sweep
// lists the folders itself, so files are found when notifications are lost and on
// network file systems. The one-shot pipeline comes in through `WatchServices`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/watch_files.hpp"

namespace orvane::jobs_worker::watch {

struct WatchResult {
  std::filesystem::path note;
  std::string title;
  std::uint64_t word_count = 0;
};

struct WatchServices {
  // The one-call road (pipeline::process_capture) for one admitted file.
  std::function<std::expected<WatchResult, OrvaneError>(const jobs::watch::WatchItem&, const config::Config&)> process;
  // Whether a compressed file can be decoded here (ffmpeg, else the decode worker);
  // unset, every file is tried and a decoder failure keeps the file in place.
  std::function<bool(const std::filesystem::path&, const config::Config&)> compressed_decodable;
  jobs::watch::AdmissionProbes probes;
};

// The loop's clock: the longest wait for a notification and the sweep intervals (the
// next part of a pass, and a new pass). Tests shorten them.
struct WatchTiming {
  std::chrono::milliseconds max_wait{500};
  std::chrono::milliseconds sweep_continue{5000};
  std::chrono::milliseconds sweep_pass{30000};
};

inline constexpr std::size_t queue_capacity = 256;

// Runs until `stop` is set; errors only from start-up (another watcher, a folder that
// cannot be made, a watch that cannot be registered).
std::expected<void, WatchError> run_until(const std::optional<std::filesystem::path>& dir, const config::Config& config,
                                          const std::atomic<bool>& stop, const WatchServices& services,
                                          const WatchTiming& timing = {});

// A watcher holds `watch.lock` in the data directory.
bool watcher_running();
std::filesystem::path lock_path();

// One admitted file through the pipeline, then into `processed` or `failed`.
std::expected<void, WatchError> process_file(const jobs::watch::WatchItem& item, const config::Config& config,
                                             const WatchServices& services);

// What the user is told when a non-WAV file cannot be decoded on this machine.
std::string non_wav_decode_hint();

}  // namespace orvane::jobs_worker::watch
