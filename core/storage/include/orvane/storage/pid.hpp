// Who owns what across processes: pid files naming the owner of each exclusive
// activity, and the recording state every process shares through the data directory
// (the stop request, the processing status, the recording's metadata and the
// observation that turns `recording.pid` into one token per recording).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::storage {

// What a recording is for; stored as "meeting", "quick-thought", "dictation", "live-transcript".
enum class RecordingMode : std::uint8_t { Meeting, QuickThought, Dictation, LiveTranscript };

std::string_view recording_mode_name(RecordingMode mode);
std::optional<RecordingMode> parse_recording_mode(std::string_view name);

class PidGuard;

namespace pid {
std::expected<PidGuard, PidError> create_pid_guard(const std::filesystem::path& path);
}  // namespace pid

// Ownership of an activity for as long as the guard lives: the pid file's descriptor
// with an exclusive lock on it. Dropping the guard removes the file (if it is still the
// one this guard locked) and releases the lock; the lock also goes when the process dies.
class PidGuard {
 public:
  PidGuard(PidGuard&& other) noexcept;
  PidGuard& operator=(PidGuard&& other) noexcept;
  PidGuard(const PidGuard&) = delete;
  PidGuard& operator=(const PidGuard&) = delete;
  ~PidGuard();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<PidGuard, PidError> storage::pid::create_pid_guard(const std::filesystem::path& path);
  PidGuard(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();

  std::filesystem::path path_;
  int fd_ = -1;
};

// One look at `recording.pid`: the live owner, if any, and the token naming the
// recording this process last saw (kept after the owner is gone, until a reset).
struct RecordingObservation {
  std::optional<std::uint64_t> token;
  std::optional<std::uint32_t> pid;

  bool operator==(const RecordingObservation&) const = default;
};

// `processing-status.json`: what some process is processing now.
struct ProcessingStatus {
  bool processing = false;
  std::optional<std::string> stage;
  std::uint32_t owner_pid = 0;
  std::optional<RecordingMode> mode;
  std::optional<std::string> title;
  std::optional<std::string> job_id;
  std::uint64_t job_count = 0;

  bool operator==(const ProcessingStatus&) const = default;
};

// `recording-meta.json`: what the running recording is for.
struct RecordingMetadata {
  RecordingMode mode = RecordingMode::Meeting;
  std::optional<std::string> context_session_id;

  bool operator==(const RecordingMetadata&) const = default;
};

// A source of a two-source recording that could not be reopened while the other goes on
// recording: "voice" or "system", the device it was, and since when (RFC 3339).
struct MissingSource {
  std::string source;
  std::string device;
  std::string since;

  bool operator==(const MissingSource&) const = default;
};

namespace pid {

// --- Pid files -------------------------------------------------------------------
// A pid file holds the owner's id in decimal digits and nothing else. Claims never
// wait: a file another process holds is refused at once with AlreadyRecording. Every
// claim keeps the file's lock until its owner lets go of the file, so the kernel lets go
// at the owner's death. A pid names the file's owner only while that same process lives:
// this process only while it holds the claim (never at a new start, when a killed run
// left the same pid), another only while it is a process (not a thread, a kernel thread
// or a zombie) that started before the file was written or still holds its lock.

// Claims `path` for this process and keeps it locked while the guard lives.
std::expected<PidGuard, PidError> create_pid_guard(const std::filesystem::path& path);

// For a file only guards claim: removes it when no process holds its lock. A guard
// holds the lock for as long as its owner runs, so an unheld file is a dead owner's,
// whatever process its pid names now (the system may have given it to another program,
// which a claim would take for the owner). True when it went and a claim may try again.
bool clear_unheld_guard_file(const std::filesystem::path& path);
// Claims `path`, writes this process's id and lets go of the lock again; ownership then
// rests on the content and on the owner being alive.
std::expected<void, PidError> create_pid_file(const std::filesystem::path& path);

// Consumes a stop request meant for this process, then claims `recording.pid`, where only
// a live Pellum process counts as an owner.
std::expected<void, PidError> create();

// The live owner named by `path`, if any. A file naming a dead process is removed; one
// that holds no number (empty included) is StalePid with pid 0.
std::expected<std::optional<std::uint32_t>, PidError> check_pid_file(const std::filesystem::path& path);

// The live owner named by `path`, if any; never fails. Only a dead owner's file is removed.
std::optional<std::uint32_t> inspect_pid_file(const std::filesystem::path& path);

// What `path` says of `pid` now, read without changing anything: it is gone or names
// another process (Released), `pid` still lives and owns it (Held), or it still names
// `pid` though that process is gone (Abandoned: ended, by a kill or a crash, before it let
// the file go). A stop waits while it is Held, and no longer.
enum class Holding : std::uint8_t { Released, Held, Abandoned };
Holding holding_of(const std::filesystem::path& path, std::uint32_t pid);

// Removes the file; a file that is not there is success.
std::expected<void, PidError> remove_pid_file(const std::filesystem::path& path);
std::expected<void, PidError> remove();

// --- Processes ---------------------------------------------------------------------

// Whether `pid` names a running process. Ids that no other process can have (0, 1,
// beyond the system's pid range) are never probed and count as not running; a process
// we may not signal (EPERM) is running; a thread (kill() reaches threads by their ids
// too), a kernel thread, and one that ended and waits for its parent to collect it (a
// program killed a moment ago) are not. A pid read from a pid file names its owner only
// under the stricter test of the readers above, which also know when it was written.
bool process_alive(std::uint32_t pid);

// Whether `pid` is a running Pellum process: this process, or one that `process_alive`
// accepts whose executable name contains "pellum" or "orvane" (one whose name cannot be
// read is not).
bool recording_owner_alive(std::uint32_t pid);

// Sends SIGTERM to `pid` only after checking again that it is a running process of this
// user whose executable is Pellum's; anything else is refused without a signal.
std::expected<void, IoError> terminate_recording_owner(std::uint32_t pid);

// --- Stop requests -------------------------------------------------------------------

// Replaces `recording.stop` with `content` ("stop-pid:<pid>" aims at one process; any
// other text, in practice "stop", is taken by whichever owner looks first).
std::expected<void, IoError> request_stop_sentinel(std::string_view content);

// True when `recording.stop` asks `pid` (the caller) to stop; the request is then
// removed. A request aimed at another live process stays; one aimed at a gone process is
// removed and answered false.
bool check_and_clear_sentinel_for(std::uint32_t pid);

// --- Recording observation -------------------------------------------------------------

std::expected<RecordingObservation, PidError> check_recording_observed();
void accept_recording_stop(const RecordingObservation& observation);
// Whether the recording of `observation` has ended after this process accepted its stop.
bool recording_stop_accepted(const RecordingObservation& observation);
void invalidate_recording_observation();

// --- Status files ------------------------------------------------------------------------

std::expected<void, IoError> set_processing_status(std::optional<std::string> stage,
                                                   std::optional<RecordingMode> mode,
                                                   std::optional<std::string> title,
                                                   std::optional<std::string> job_id, std::uint64_t job_count);
// The status of a live writer, else the empty status (a dead writer's file is removed).
ProcessingStatus read_processing_status();
std::expected<void, IoError> clear_processing_status();

std::expected<void, IoError> write_recording_metadata_with_context(RecordingMode mode,
                                                                   std::optional<std::string> context_session_id);
std::optional<RecordingMetadata> read_recording_metadata();
std::expected<void, IoError> clear_recording_metadata();

// "recording-sources.json": the source the running recording is missing, if any.
std::expected<void, IoError> write_missing_source(const MissingSource& missing);
std::optional<MissingSource> read_missing_source();
std::expected<void, IoError> clear_missing_source();

// --- Paths -------------------------------------------------------------------------------

std::filesystem::path recording_pid_path();
std::filesystem::path stop_sentinel_path();
std::filesystem::path processing_status_path();
std::filesystem::path recording_metadata_path();
std::filesystem::path missing_source_path();
std::filesystem::path current_wav_path();
std::filesystem::path live_transcript_wav_path();

}  // namespace pid

}  // namespace orvane::storage
