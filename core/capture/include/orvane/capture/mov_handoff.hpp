// The late `.mov` of a native call: a marker in `jobs/` records each pending `.mov`; a
// follower attaches it once the helper is done, a start-up pass recovers what a
// previous run left, and discarding a recording deletes its `.mov` when it arrives.
// Every step holds the marker's exclusive lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/capture/pending_mov.hpp"
#include "orvane/capture/stop_handoff.hpp"

namespace orvane::capture::mov_handoff {

struct NotPending {};
struct Deferred {};
struct Attached {
  std::filesystem::path destination;
};
struct Resolved {
  std::string reason;
};
using AttachOutcome = std::variant<NotPending, Deferred, Attached, Resolved>;
// "not_pending", "helper_running", "attached" or the resolved reason.
std::string outcome_word(const AttachOutcome& outcome);

// What the job code answers about a job; handed in by the jobs subsystem.
struct JobFacts {
  std::string audio_path;
  std::string state;  // kebab-case job state
};
struct JobServices {
  std::function<std::optional<JobFacts>(const std::string& job_id)> load_job;
  std::function<void(const std::string& job_id, const std::string& warning)> add_warning;
};
JobServices& job_services();

std::filesystem::path marker_path(const std::string& job_id);
std::expected<void, IoError> write_marker(const PendingMov& marker);
void remove_marker(const std::string& job_id);

// How long a marker step waits for another holder of the job's marker lock before it
// goes on without it.
inline constexpr std::chrono::milliseconds marker_lock_wait{5000};

// The job's marker lock, held for as long as the value lives. The lock is on a stable
// file beside the job locks ("jobs/.locks/<id>.mov.lock"), never on the marker, which
// is replaced by rename and removed: every holder locks the same file.
class LockedMarker {
 public:
  LockedMarker(base::util::FileLock lock, std::string job_id) : lock_(std::move(lock)), job_id_(std::move(job_id)) {}
  const std::string& job_id() const { return job_id_; }

 private:
  base::util::FileLock lock_;
  std::string job_id_;
};
std::filesystem::path marker_lock_path(const std::string& job_id);
// Nothing when the job has no marker, its id cannot name one, or the lock stays busy
// past `wait` (the caller then goes on unlocked, as without a marker).
std::optional<LockedMarker> lock_marker(const std::string& job_id,
                                        std::chrono::milliseconds wait = marker_lock_wait);
// The marker as it is on disk now, read by path under the lock.
std::optional<PendingMov> read_marker(const LockedMarker& marker);

bool helper_alive(const PendingMov& marker);
AttachOutcome attach_pending_mov(const std::string& job_id, const std::optional<std::string>& failure, bool defer);
void discard_pending(const std::string& job_id);

std::expected<std::thread, stop_handoff::HelperError> spawn_follower(
    std::shared_ptr<stop_handoff::HelperProcess> helper, std::shared_ptr<stop_handoff::HelperStopProgress> progress,
    std::string job_id, stop_handoff::FinalizeLimits limits);

std::vector<std::pair<std::string, AttachOutcome>> recover_pending_movs();
void recover_pending_movs_until_settled(std::chrono::milliseconds max_wait, std::chrono::milliseconds interval);

inline constexpr std::string_view placeholder_text = "pellum native-call mov pending\n";
inline constexpr std::string_view stem_anchor_text = "orvane native-call stem anchor";

}  // namespace orvane::capture::mov_handoff
