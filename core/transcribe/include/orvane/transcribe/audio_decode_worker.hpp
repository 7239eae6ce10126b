// The compressed-audio decode worker, parent side: which executable to start as the
// worker. The worker is this installation's own `pellum` program started again, so
// that a broken or hostile file can only bring down a throw-away process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/transcribe/decode_worker_error.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::storage {
class PrivateAudio;
}

namespace orvane::transcribe::audio_decode_worker {

// Set in the worker's environment; the worker takes the argument after "--" as its input.
inline constexpr std::string_view worker_marker_variable = "ORVANE_AUDIO_DECODE_WORKER_V1";
// Asks a worker only to start: its decoder loaded and its ceiling in place, it answers 0.
inline constexpr std::string_view worker_check_argument = "--check";

// The chosen worker: a sealed snapshot of the program (what is started) and the path it
// was copied from (what users and logs are shown).
struct WorkerExecutable {
  storage::bounded_child::BoundWorkerExecutable snapshot;
  std::filesystem::path source;
};

// The running program itself when it is one of ours (pellum, orvane, pellum-app,
// orvane-app), else the `pellum` (or `orvane`) program beside it.
std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable();

// The same choice for a program installed at `running_executable`.
std::expected<WorkerExecutable, ResolveWorkerError> resolve_worker_executable_at(
    const std::filesystem::path& running_executable);

// Worker side, called first thing by our programs' main: nothing when this process
// is not a decode worker, else the exit status to end the process with at once.
std::optional<int> maybe_run_audio_decode_worker(int argc, const char* const* argv);

// The worker command for `input`, ready to run: a fresh, verified snapshot, a cleared
// environment (the locale and the marker only), then "--probe-duration" when probing,
// "--" and the path. Runs nothing.
std::expected<storage::bounded_child::BoundedCommand, DecodeWorkerError> spawn_decode_worker(const std::filesystem::path& input,
                                                                                    bool probe);

// Decodes `input` in a worker child whose raw PCM output fills `output`, else says
// why: the worker could not be chosen or started, failed, or rejected the input
// (exit 65) with its last stderr line.
std::expected<void, DecodeWorkerError> decode_with_worker(const std::filesystem::path& input,
                                                          storage::PrivateAudio& output, std::uint64_t output_budget,
                                                          std::chrono::seconds wall_clock);

// The duration the worker reads from the container, or nothing ("unknown", after one
// warning) when it could not be had within `wall_clock`.
std::optional<std::chrono::duration<double>> probe_compressed_duration(const std::filesystem::path& input,
                                                                       std::chrono::nanoseconds wall_clock);

// Whether the worker starts here: bound, started, its decoder loaded, it answers within
// 20 s; else why not (the resolution, the start or its last line on standard error).
std::expected<void, DecodeWorkerError> check_decode_worker();

// Whether the worker can stand in for ffmpeg: the setting allows it and the worker
// starts here (a worker that only binds may not load its libraries).
bool bounded_decode_fallback_available(const config::Config& config);

}  // namespace orvane::transcribe::audio_decode_worker
