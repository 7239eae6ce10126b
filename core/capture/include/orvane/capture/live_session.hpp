// The end of a standalone live transcript session: its scratch pair (live WAV and
// JSON-lines transcript) is left in place, preserved under a unique name in
// `live-sessions`, or preserved and processed into a meeting, as `promote_on_stop` says.
// A session without audio keeps its transcript in `live-sessions` too, unless `off`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/live_session_error.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture::live_session {

struct SessionGuard {
  std::optional<storage::PidGuard> pid_guard;
  std::function<void()> end_hook;
};

// No audio was kept: the transcript as preserved, or in the scratch slot with `off`.
struct NoAudio {
  std::filesystem::path transcript;
};
struct Scratch {
  std::filesystem::path wav;
  std::filesystem::path transcript;
};
struct Preserved {
  std::filesystem::path wav;
  std::filesystem::path transcript;
};
struct Promoted {
  std::string result;  // what the processing step reported
  std::filesystem::path wav;
  std::filesystem::path transcript;
};
using LiveSessionOutcome = std::variant<NoAudio, Scratch, Preserved, Promoted>;

// The one-shot processing of a preserved WAV (the pipeline hands it in).
using ProcessStep = std::function<std::expected<std::string, LiveSessionError>(const std::filesystem::path& wav)>;

// Hook points for tests, right before each no-replace rename, where a test can take the
// name first: "preserve.before_wav_rename", "preserve.before_transcript_rename".
struct PreserveSeam {};

// "%Y%m%d-%H%M%S%3f" of a local time.
std::string session_stamp(const base::timefmt::DateTime& at);

std::expected<std::pair<std::filesystem::path, std::filesystem::path>, IoError> preserve_live_artifacts(
    const std::filesystem::path& wav, const std::filesystem::path& transcript, const base::timefmt::DateTime& at);
// The transcript alone under the same unique names (neither the `.wav` nor the `.jsonl`
// of the stem may exist).
std::expected<std::filesystem::path, IoError> preserve_live_transcript_only(const std::filesystem::path& transcript,
                                                                           const base::timefmt::DateTime& at);
// On failure the pid file is released and the guard's end hook is not run.
std::expected<LiveSessionOutcome, LiveSessionError> promote_live_transcript(const config::Config& config,
                                                                            const std::filesystem::path& wav,
                                                                            const std::filesystem::path& transcript,
                                                                            SessionGuard guard, const ProcessStep& process);
std::expected<LiveSessionOutcome, LiveSessionError> keep_live_transcript(const config::Config& config,
                                                                         const std::filesystem::path& wav,
                                                                         const std::filesystem::path& transcript,
                                                                         SessionGuard guard);

}  // namespace orvane::capture::live_session
