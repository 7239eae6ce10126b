// The recording safety guard: asked once per monitoring pass, it answers with at most
// one action (a notice, a warning or an automatic stop) from the disk, time-limit and
// silence checks; and the extend request that restarts the silence count.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/io_error.hpp"
#include "orvane/config/capture_sections.hpp"

namespace orvane::capture {

enum class AutoStopReason { Silence, TimeCapReached, DiskSpaceLow };
// "Silence", "TimeCapReached", "DiskSpaceLow".
std::string_view reason_name(AutoStopReason reason);

struct SafetyAction {
  enum class Kind { Continue, Notice, Warning, AutoStop };
  Kind kind = Kind::Continue;
  std::string message;
  std::optional<AutoStopReason> reason;  // AutoStop only
  bool operator==(const SafetyAction&) const = default;
};

enum class GuardMode { Standard, CallIntent };

class RecordingSafetyGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

  // The clock and the free-space probe are seams; the defaults are the real ones.
  RecordingSafetyGuard(const config::RecordingConfig& config, std::filesystem::path path, Now now = {},
                       FreeSpace free_space = {});

  SafetyAction check(std::uint32_t level, bool call_active);
  SafetyAction check_time_and_disk();
  // After an extend request or a device reconnection.
  void reset_silence();

  GuardMode mode = GuardMode::Standard;

 private:
  Clock::time_point now() const { return now_(); }
  std::uint64_t secs_since(Clock::time_point then) const;
  std::optional<SafetyAction> check_disk();
  std::optional<SafetyAction> check_time();
  SafetyAction check_silence(std::uint32_t level, bool call_active);

  Now now_;
  FreeSpace free_space_;
  std::optional<std::uint64_t> last_free_mb_;
  std::filesystem::path path_;
  Clock::time_point started_at_;
  Clock::time_point last_disk_check_at_;
  std::optional<Clock::time_point> silence_started_at_;
  std::optional<Clock::time_point> autostop_warned_at_;
  std::uint64_t silence_reminder_secs_;
  std::uint64_t silence_auto_stop_secs_;
  std::uint64_t max_duration_secs_;
  std::uint64_t min_disk_space_mb_;
  std::uint32_t silence_threshold_;
  std::uint32_t reminders_sent_ = 0;
  bool time_warning_sent_ = false;
};

// Free MiB for unprivileged users on the volume of the path (a directory) or of its
// parent; nothing when it cannot be measured.
std::optional<std::uint64_t> available_disk_space_mb(const std::filesystem::path& path);

// "extend.sentinel" in the data directory: written by the extend commands, consumed by
// the running recorder.
std::expected<void, IoError> write_extend_sentinel();
bool check_and_clear_extend_sentinel();

}  // namespace orvane::capture
