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

// The identity of a pid file as one claim wrote it: its device and inode, which tell it
// from a newer file put at the same name, and when it was last written, which tells a
// claim that took over a killed owner's file from that owner.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t written = 0;  // nanoseconds of the real-time clock

  bool same_file(const FileId& other) const { return dev == other.dev && ino == other.ino; }
  bool operator==(const FileId&) const = default;
};

// Who holds a pid file: the process that holds its lock, which owns the activity the
// file names for as long as it holds it.
struct Holder {
  // The pid its owner wrote, as the owner numbers it: in another pid namespace it names
  // nobody here, so it is shown, never signalled. 0 while a claim has not written it.
  std::uint32_t pid = 0;
  // This process holds the claim.
  bool ours = false;
  FileId file;

  bool operator==(const Holder&) const = default;
};

// One look at `recording.pid`: its holder, if any, and the token naming the recording
// this process last saw (kept after the holder is gone, until a reset).
struct RecordingObservation {
  std::optional<std::uint64_t> token;
  std::optional<Holder> owner;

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
// Whether an activity runs is one answer: whether some process holds its pid file's
// lock. Every owner takes the lock with its claim and holds it for as long as it owns
// the activity, so the kernel lets it go at the owner's death however that comes, and
// the answer holds across pid namespaces. The digits in a file are what its owner
// wrote; they are shown, never trusted: a file nobody holds names no owner, whatever
// pid, time or text it holds. Readers clean such a file (a file removed, anything else
// at the name set aside) and say what it held; claims take it over. Claims never wait
// on an owner: a file another process holds is refused with AlreadyRecording.

// Who holds `path` now; none when nobody does. Every reader of every pid file asks
// this. Never fails: a file that cannot be looked at names no holder.
std::optional<Holder> holder(const std::filesystem::path& path);

// Whether some process holds the lock of `path`, a lock file its owner keeps for its
// life and that readers leave in place (the desktop program's, the capture relay's).
bool lock_held(const std::filesystem::path& path);

// Claims `path` for this process and keeps it locked while the guard lives.
std::expected<PidGuard, PidError> create_pid_guard(const std::filesystem::path& path);

// Claims `path` for this process until `remove_pid_file` (or the process's end).
std::expected<void, PidError> create_pid_file(const std::filesystem::path& path);

// Consumes a stop request meant for this process, then claims `recording.pid`.
std::expected<void, PidError> create();

// What `path` says of the holder `seen` now, read without changing anything: the file
// is gone or another one stands at the name (Released), it is still held (Held), or it
// is still there with nobody holding it (Abandoned: its owner ended, by a kill or a
// crash, before it let the file go). A stop waits while it is Held, and no longer.
enum class Holding : std::uint8_t { Released, Held, Abandoned };
Holding holding_of(const std::filesystem::path& path, const Holder& seen);

// Removes the file; a file that is not there is success.
std::expected<void, PidError> remove_pid_file(const std::filesystem::path& path);
std::expected<void, PidError> remove();

// --- Processes ---------------------------------------------------------------------

// Whether `pid` names a running process. Ids that no other process can have (0, 1,
// beyond the system's pid range) are never probed and count as not running; a process
// we may not signal (EPERM) is running; a thread (kill() reaches threads by their ids
// too), a kernel thread, and one that ended and waits for its parent to collect it (a
// program killed a moment ago) are not. Never asked of a pid read from a pid file:
// whether an activity runs is its holder's answer.
bool process_alive(std::uint32_t pid);

// Sends SIGTERM to the process that holds the lock of `path`, the file `seen` names,
// wherever it runs: the kernel names it in this process's own numbering, and it must
// run as this user with that very file open. NotFound when the kernel shows no such
// holder here (it may run where this process cannot see; a stop request reaches it
// there); PermissionDenied when it is another user's. Nothing else is ever signalled.
std::expected<void, IoError> terminate_holder(const std::filesystem::path& path, const Holder& seen);

// --- Stop requests -------------------------------------------------------------------

// Replaces `recording.stop` with `content` ("stop-pid:<pid>" aims at one process; any
// other text, in practice "stop", is taken by whichever owner looks first).
std::expected<void, IoError> request_stop_sentinel(std::string_view content);

// True when `recording.stop` asks `pid` (the caller) to stop; the request is then
// removed. A request aimed at another process stays while that process holds the
// recording or the live transcript; one aimed at nobody who does is removed and answered
// false.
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
// The status while a processing worker holds `processing-worker.pid`, else the empty
// status (the file, which then tells of no processing, is removed).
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
